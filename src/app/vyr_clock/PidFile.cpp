#include "PidFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

namespace vyr
{

namespace
{

    // The pid file outlives the clock that wrote it, and its number may since have been given to
    // another process: only a live process running a program named vyr_clock counts as a copy.
    bool isOtherRunningClock(pid_t pid)
    {
        if (pid == static_cast<pid_t>(QCoreApplication::applicationPid()))
            return false;
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        char target[PATH_MAX];
        const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
        if (length <= 0)
            return false;
        QString path = QString::fromLocal8Bit(target, static_cast<int>(length));
        // A clock whose binary was rebuilt while it runs still is a clock.
        const QString deleted = QStringLiteral(" (deleted)");
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        return QFileInfo(path).fileName() == QLatin1String("vyr_clock");
    }

    // A plain line on standard output, flushed at once: the process may end right after it.
    void printLine(const QByteArray &line)
    {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

} // namespace

bool closeRunningCopyOrRecordSelf(const QString &path)
{
    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        bool is_number = false;
        const qulonglong number = file.readAll().trimmed().toULongLong(&is_number);
        file.close();
        file.remove();
        if (is_number && number >= 1 && number <= INT_MAX) {
            const auto pid = static_cast<pid_t>(number);
            if (isOtherRunningClock(pid) && ::kill(pid, SIGTERM) == 0) {
                printLine("closed vyr_clock by pid " + QByteArray::number(pid));
                return true;
            }
            printLine("can't close vyr_clock by pid " + QByteArray::number(pid));
        }
    }

    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        printLine("can't open to write file " + path.toLatin1());
        return false;
    }
    if (file.write(QByteArray::number(QCoreApplication::applicationPid())) == -1)
        printLine("can't write to file " + path.toLatin1());
    file.close();
    return false;
}

} // namespace vyr
