// Runs crashlogger_helper, which fails on purpose, and checks the report it leaves on standard
// error: once written to a file (plain) and once to a pseudo-terminal (coloured). Where the
// report is meant to block, standard error is a pipe that is read only after the helper ended.
#include "ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString helperPath = QStringLiteral(CRASHLOGGER_HELPER);
const QString helperSource = QStringLiteral("crashlogger_helper.cpp");
const QByteArray closingLine = "\n > the process will be aborted (core dump)\n\n";
const int finishWithinMs = 5000;

struct Frame {
    int number = -1;
    QString name;
    QString file; // empty when the line has no location
    int line = 0;
};

struct Run {
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = 0;
    qint64 pid = 0;
    QByteArray output;
};

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // In the sanitizer build: leave the fatal signals to the crash logger and keep the alternate
    // stack's frames real; the normal build ignores these.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
        QStringLiteral("handle_segv=0:handle_abort=0:handle_sigfpe=0:"
                       "detect_stack_use_after_return=0"));
    return env;
}

// Where the helper's standard error goes.
enum class Sink {
    File,
    Terminal, // a pseudo-terminal, under `script`
    UnreadPipe, // a named pipe, read once the helper has ended
};

struct ClosesOnExit {
    int fd = -1;
    ~ClosesOnExit()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

Run runHelper(const QString &helperCase, Sink sink)
{
    Run run;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return run;
    }
    const QString reportFile = dir.filePath(QStringLiteral("report"));
    const bool onTerminal = sink == Sink::Terminal;

    // The read end is open before the helper starts, so opening the write end does not wait.
    ClosesOnExit pipeReader;
    if (sink == Sink::UnreadPipe) {
        const QByteArray fifo = QFile::encodeName(reportFile);
        if (mkfifo(fifo.constData(), 0600) != 0) {
            return run;
        }
        pipeReader.fd = open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipeReader.fd < 0) {
            return run;
        }
    }

    ChildProcess process;
    process.setProcessEnvironment(childEnvironment());
    if (onTerminal) {
        // exec: whatever shell `script` starts must not add a notice of its own to the output.
        const QString command = QStringLiteral("exec '%1' %2").arg(helperPath, helperCase);
        process.start(QStringLiteral("script"),
            { QStringLiteral("-qec"), command, QStringLiteral("/dev/null") });
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(reportFile);
        process.start(helperPath, { helperCase });
    }

    QElapsedTimer timer;
    timer.start();
    if (!process.waitForStarted()) {
        return run;
    }
    run.pid = process.processId();
    const qint64 left = finishWithinMs - timer.elapsed();
    run.finished = left > 0 && process.waitForFinished(int(left));
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    if (onTerminal) {
        run.output = process.readAllStandardOutput();
        run.output.replace("\r\n", "\n");
    } else if (sink == Sink::UnreadPipe) {
        char chunk[4096];
        ssize_t length = 0;
        while ((length = read(pipeReader.fd, chunk, sizeof chunk)) > 0) {
            run.output.append(chunk, int(length));
        }
    } else {
        QFile file(reportFile);
        if (file.open(QIODevice::ReadOnly)) {
            run.output = file.readAll();
        }
    }
    return run;
}

// The helper ended through SIGABRT's default action: directly, or as `script` reports it.
bool endedByAbort(const Run &run, bool onTerminal)
{
    if (onTerminal) {
        return run.exitStatus == QProcess::NormalExit && run.exitCode == 128 + SIGABRT;
    }
    return run.exitStatus == QProcess::CrashExit && run.exitCode == SIGABRT;
}

// Splits a report into its reason and its frames; false, with the reason in *error, when any
// line is out of place or not in the form the output's kind (plain or colour) asks for.
bool parseReport(const QByteArray &output, bool colour, QString *path, qint64 *pid, QString *why,
    QVector<Frame> *frames, QString *error)
{
    static const QRegularExpression layout(
        QStringLiteral("^\\n\\*\\*\\* process (.*) \\((\\d+)\\) crashed \\*\\*\\*\\n\\n"
                       " > why: (.*)\\n\\n > backtrace:\\n((?:.*\\n)*)"
                       "\\n > the process will be aborted \\(core dump\\)\\n\\n$"));
    static const QRegularExpression plainFrame(
        QStringLiteral("^ ([ \\d]{2}\\d): (.*) \\[[0-9a-f]+\\](?: in (.*):(\\d+))?$"));
    static const QRegularExpression colourFrame(
        QStringLiteral("^ ([ \\d]{2}\\d): \\x1b\\[1m(.*)\\x1b\\[0m \\[\\x1b\\[36m[0-9a-f]+"
                       "\\x1b\\[0m\\](?: in \\x1b\\[35m(.*)\\x1b\\[0m:\\x1b\\[35;1m(\\d+)"
                       "\\x1b\\[0m)?$"));

    const QRegularExpressionMatch match = layout.match(QString::fromUtf8(output));
    if (!match.hasMatch()) {
        *error = QStringLiteral("not a report: ") + QString::fromUtf8(output.left(2000));
        return false;
    }
    *path = match.captured(1);
    *pid = match.captured(2).toLongLong();
    *why = match.captured(3);
    const QStringList lines = match.captured(4).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QRegularExpressionMatch frameMatch = (colour ? colourFrame : plainFrame).match(line);
        if (!frameMatch.hasMatch()) {
            *error = QStringLiteral("not a frame line: ") + line;
            return false;
        }
        Frame frame;
        frame.number = frameMatch.captured(1).trimmed().toInt();
        frame.name = frameMatch.captured(2);
        frame.file = frameMatch.captured(3);
        frame.line = frameMatch.captured(4).toInt();
        frames->append(frame);
    }
    return true;
}

} // namespace

class tst_CrashLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void report_data();
    void report();
    void blockedReportStillEnds_data();
    void blockedReportStillEnds();
};

void tst_CrashLogger::initTestCase()
{
    QVERIFY2(QFileInfo(helperPath).isExecutable(), qPrintable(helperPath));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty(),
        "util-linux's script is needed for the terminal runs");
}

void tst_CrashLogger::report_data()
{
    QTest::addColumn<QString>("helperCase");
    QTest::addColumn<QString>("reason");
    // Prefixes of the helper's functions, to be found in this order among frames 0 to lastFrame,
    // each with the helper's source file and a line.
    QTest::addColumn<QStringList>("ownFrames");
    QTest::addColumn<int>("lastFrame");
    QTest::addColumn<bool>("deeperThanLimit");
    // Exact names of frames 0, 1, ...: where the walk must begin once the handlers' own frames
    // are skipped. After a throw that nothing catches, frame 0 is the runtime's __cxa_throw.
    QTest::addColumn<QStringList>("leadingFrames");

    const QString segv = QStringLiteral("uncaught signal 11 (Segmentation fault)");
    const QString fpe = QStringLiteral("uncaught signal 8 (Floating point exception)");
    QTest::newRow("null write") << "null-write" << segv << QStringList { "crashNullWrite", "main" }
                                << 1 << false << QStringList();
    QTest::newRow("integer division by zero")
        << "divide-by-zero" << fpe << QStringList { "crashDivideByZero", "main" } << 1 << false
        << QStringList();
    QTest::newRow("abort") << "abort"
                           << "uncaught signal 6 (Aborted)" << QStringList { "crashAbort", "main" }
                           << 6 << false << QStringList();
    // The kernel kills a process whose fault signal is blocked, without running any handler.
    QTest::newRow("null write, signals blocked from the start")
        << "blocked-null-write" << segv << QStringList { "crashNullWrite", "main" } << 1 << false
        << QStringList();
    QTest::newRow("integer division by zero, signals blocked from the start")
        << "blocked-divide-by-zero" << fpe << QStringList { "crashDivideByZero", "main" } << 1
        << false << QStringList();
    QTest::newRow("uncaught namespaced std::exception")
        << "std-exception"
        << "uncaught exception of type probe::ProbeError (probe failed)"
        << QStringList { "crashThrowStdException", "main" } << 3 << false
        << QStringList { "__cxa_throw", "crashThrowStdException" };
    QTest::newRow("uncaught int") << "int-exception"
                                  << "uncaught exception of type int"
                                  << QStringList { "crashThrowInt", "main" } << 3 << false
                                  << QStringList { "__cxa_throw", "crashThrowInt" };
    // The reason is cut to 1023 bytes, the terminating null filling its buffer of 1024.
    const QString longText = QStringLiteral("uncaught exception of type std::runtime_error (%1)")
                                 .arg(QString(2000, QLatin1Char('x')))
                                 .left(1023);
    QTest::newRow("exception text past the reason's buffer")
        << "long-exception-text" << longText << QStringList { "crashThrowLongText", "main" } << 3
        << false << QStringList { "__cxa_throw", "crashThrowLongText" };
    QTest::newRow("terminate without exception")
        << "terminate"
        << "terminate was called although no exception was thrown"
        << QStringList { "crashTerminate", "main" } << 3 << false << QStringList();
    QTest::newRow("recursion deeper than the frame limit")
        << "deep-recursion" << segv << QStringList { "crashNullWrite", "recurseThenFault" } << 1
        << true << QStringList();
    QTest::newRow("stack overflow on the main thread")
        << "stack-overflow" << segv << QStringList { "overflowStack", "overflowStack" } << 1 << true
        << QStringList();
    // The report parser rejects a second header or interleaved lines.
    QTest::newRow("two threads failing at once")
        << "two-threads" << segv << QStringList { "crashNullWrite" } << 0 << false << QStringList();
    QTest::newRow("exception escaping a worker thread")
        << "thread-exception"
        << "uncaught exception of type std::runtime_error (worker failed)"
        << QStringList { "workerThrows" } << 3 << false
        << QStringList { "__cxa_throw", "workerThrows" };

    // Printed whole, and the next name is still right after the shared buffer has grown.
    QString longName = QStringLiteral("probe::crashWithLongName(");
    const char *const counts[] = { "One", "Two", "Three", "Four", "Five", "Six" };
    for (const char *count : counts) {
        longName += QStringLiteral("probe::AParameterTypeWhoseNameIsLongEnoughToMakeTheDemangled"
                                   "FrameNameGrowPastTheBuffer")
            + QLatin1String(count) + QStringLiteral(", ");
    }
    longName.chop(2);
    longName += QLatin1Char(')');
    QVERIFY(longName.size() > 511);
    QTest::newRow("demangled name past 511 characters")
        << "long-name" << segv << QStringList { longName, "callWithLongName", "main" } << 2 << false
        << QStringList();

    // Both lines of one program counter carry frame number 0.
    QTest::newRow("inlined frame")
        << "inlined-frame" << segv << QStringList { "inlinedFault", "crashInInlinedFrame" } << 0
        << false << QStringList();
}

void tst_CrashLogger::report()
{
    QFETCH(QString, helperCase);
    QFETCH(QString, reason);
    QFETCH(QStringList, ownFrames);
    QFETCH(int, lastFrame);
    QFETCH(bool, deeperThanLimit);
    QFETCH(QStringList, leadingFrames);

    for (Sink sink : { Sink::File, Sink::Terminal }) {
        const bool onTerminal = sink == Sink::Terminal;
        const char *where = onTerminal ? "terminal" : "file";
        const Run run = runHelper(helperCase, sink);
        QVERIFY2(run.finished, where);
        QVERIFY2(endedByAbort(run, onTerminal),
            qPrintable(QStringLiteral("%1: exit status %2, code %3")
                           .arg(where)
                           .arg(run.exitStatus)
                           .arg(run.exitCode)));
        // Colour only on a terminal, and there only inside the frame lines.
        QCOMPARE(run.output.contains('\033'), onTerminal);

        QString path;
        qint64 pid = 0;
        QString why;
        QVector<Frame> frames;
        QString error;
        QVERIFY2(parseReport(run.output, onTerminal, &path, &pid, &why, &frames, &error),
            qPrintable(QStringLiteral("%1: %2").arg(where, error)));
        QCOMPARE(path, QFileInfo(helperPath).canonicalFilePath());
        if (!onTerminal) {
            QCOMPARE(pid, run.pid);
        }
        QCOMPARE(why, reason);

        QVERIFY2(!frames.isEmpty(), where);
        QCOMPARE(frames.first().number, 0);
        for (int i = 1; i < frames.size(); ++i) {
            const int step = frames[i].number - frames[i - 1].number;
            QVERIFY2(step == 0 || step == 1, qPrintable(frames[i].name));
        }
        QVERIFY2(frames.last().number <= 100, qPrintable(QString::number(frames.last().number)));
        if (deeperThanLimit) {
            QCOMPARE(frames.last().number, 100);
        }
        // One line each: none of these frames is inlined.
        for (int i = 0; i < leadingFrames.size(); ++i) {
            QVERIFY2(
                i < frames.size() && frames[i].number == i && frames[i].name == leadingFrames[i],
                qPrintable(QStringLiteral("%1: frame %2 is not %3:\n%4")
                               .arg(where)
                               .arg(i)
                               .arg(leadingFrames[i], QString::fromUtf8(run.output))));
        }

        int next = 0;
        for (const Frame &frame : frames) {
            if (next < ownFrames.size() && frame.number <= lastFrame
                && frame.name.startsWith(ownFrames[next])) {
                QVERIFY2(QFileInfo(frame.file).fileName() == helperSource && frame.line > 0,
                    qPrintable(QStringLiteral("%1: %2 at %3:%4")
                                   .arg(where, frame.name, frame.file)
                                   .arg(frame.line)));
                ++next;
            }
        }
        QVERIFY2(next == ownFrames.size(),
            qPrintable(QStringLiteral("%1: %2 not among frames 0 to %3:\n%4")
                           .arg(where, ownFrames.value(next))
                           .arg(lastFrame)
                           .arg(QString::fromUtf8(run.output))));
    }
}

void tst_CrashLogger::blockedReportStillEnds_data()
{
    QTest::addColumn<QString>("helperCase");
    QTest::addColumn<bool>("unreadPipe");
    // What reached standard error after the dots the helper wrote to fill its pipe.
    QTest::addColumn<QByteArray>("output");

    // The closing line is written past the lock.
    QTest::newRow("standard error locked by another thread")
        << "stderr-locked" << false << closingLine;
    // Not even the closing line fits, and the watchdog must not wait for room.
    QTest::newRow("standard error pipe full") << "stderr-full" << true << QByteArray();
}

// The report cannot write a line, and the watchdog still ends the process through SIGABRT.
void tst_CrashLogger::blockedReportStillEnds()
{
    QFETCH(QString, helperCase);
    QFETCH(bool, unreadPipe);
    QFETCH(QByteArray, output);

    const Run run = runHelper(helperCase, unreadPipe ? Sink::UnreadPipe : Sink::File);
    QVERIFY(run.finished);
    QVERIFY(endedByAbort(run, false));
    int dots = 0;
    while (dots < run.output.size() && run.output[dots] == '.') {
        ++dots;
    }
    QCOMPARE(dots > 0, unreadPipe);
    QCOMPARE(run.output.mid(dots), output);
}

QTEST_GUILESS_MAIN(tst_CrashLogger)
#include "tst_crashlogger.moc"
