/*
 * Checks vyr::closeRunningCopyOrRecordSelf against a pid file, each test in a fresh temporary
 * directory. When the file names a running vyr_clock, the step ends it with SIGTERM, reports that
 * on standard output and returns true; otherwise it returns false and writes this process's pid
 * into the file. A number in the pid range that it cannot close is reported as tried, other
 * content is passed over silently, and a missing directory is reported by path. runStep catches
 * the step's output by putting a temporary file in place of descriptor 1 around the call.
 */
#include "ChildProcess.h"
#include "PidFile.h"

#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace
{

struct StepResult {
    bool closed = false;
    QByteArray output;
};

// Runs the step with standard output caught, since its messages are plain lines there.
StepResult runStep(const QString &path)
{
    QTemporaryFile capture;
    if (!capture.open())
        qFatal("can't open a file to catch standard output");
    // Flushed first so lines the test has already buffered go to the real output, not into the
    // capture.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    StepResult result;
    result.closed = vyr::closeRunningCopyOrRecordSelf(path);
    // Flushed again before restoring, or the step's buffered lines would reach the real output
    // later.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Descriptor 1 shared the file's offset, which the step's writes left at the end.
    capture.seek(0);
    result.output = capture.readAll();
    return result;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that can't be read compares as "<missing>", which differs from every expected
    // content, empty included.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// What every step that records itself must leave in the file: this process's pid in decimal, with
// no newline.
const QByteArray own_pid = QByteArray::number(QCoreApplication::applicationPid());

} // namespace

class tst_PidFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void content_data();
    void content();
    void deadProcess();
    void otherProgramIsNotSignalled();
    void runningClockIsClosed();
    void directoryMissing();

private:
    // Replaced in init before each test, which deletes the previous directory together with its
    // files.
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_path;
};

void tst_PidFile::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("vyr_clock.pid"));
}

// Whatever the file held, this copy records itself and runs; only a number in the pid range is
// tried, and 2000000000 and above lie beyond any pid the kernel hands out.
void tst_PidFile::content_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("output");

    const QByteArray tried = "can't close vyr_clock by pid ";
    QTest::newRow("missing file") << false << QByteArray() << QByteArray();
    QTest::newRow("empty file") << true << QByteArray() << QByteArray();
    QTest::newRow("number") << true << QByteArray("2000000000") << tried + "2000000000\n";
    QTest::newRow("number with newline")
        << true << QByteArray("2000000000\n") << tried + "2000000000\n";
    QTest::newRow("number with blanks")
        << true << QByteArray(" \t2000000000  \n") << tried + "2000000000\n";
    QTest::newRow("largest pid") << true << QByteArray("2147483647") << tried + "2147483647\n";
    // Zero, negative, out-of-range and non-numeric content is not tried and prints nothing.
    QTest::newRow("zero") << true << QByteArray("0") << QByteArray();
    QTest::newRow("negative") << true << QByteArray("-42") << QByteArray();
    QTest::newRow("past largest pid") << true << QByteArray("2147483648") << QByteArray();
    QTest::newRow("past 64 bits") << true << QByteArray("99999999999999999999") << QByteArray();
    QTest::newRow("text") << true << QByteArray("vyr_clock") << QByteArray();
    QTest::newRow("number then text") << true << QByteArray("12 ab") << QByteArray();
}

void tst_PidFile::content()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, output);

    if (present)
        writeFile(m_path, content);
    const StepResult result = runStep(m_path);
    QVERIFY(!result.closed);
    QCOMPARE(result.output, output);
    QCOMPARE(readFile(m_path), own_pid);
}

// A process that has already exited and been reaped: its pid is tried, the attempt is reported as
// failed, and this copy records itself.
void tst_PidFile::deadProcess()
{
    ChildProcess gone;
    gone.start(QStringLiteral("true"), {});
    QVERIFY(gone.waitForStarted());
    const QByteArray pid = QByteArray::number(gone.processId());
    QVERIFY(gone.waitForFinished());

    writeFile(m_path, pid);
    const StepResult result = runStep(m_path);
    QVERIFY(!result.closed);
    QCOMPARE(result.output, "can't close vyr_clock by pid " + pid + "\n");
    QCOMPARE(readFile(m_path), own_pid);
}

// The pid may have passed to another program since the clock that wrote it ended.
void tst_PidFile::otherProgramIsNotSignalled()
{
    ChildProcess other;
    other.start(QStringLiteral("sleep"), { QStringLiteral("30") });
    QVERIFY(other.waitForStarted());
    const QByteArray pid = QByteArray::number(other.processId());

    writeFile(m_path, pid);
    const StepResult result = runStep(m_path);
    QVERIFY(!result.closed);
    QCOMPARE(result.output, "can't close vyr_clock by pid " + pid + "\n");
    QCOMPARE(readFile(m_path), own_pid);
    // Still alive 300 ms later, so it was not signalled; it is killed here rather than left for
    // its 30 s.
    QVERIFY2(!other.waitForFinished(300), "the other program was ended");
    other.kill();
    other.waitForFinished();
}

// The second of two starts: the first clock recorded itself, the second ends it and writes nothing.
void tst_PidFile::runningClockIsClosed()
{
    ChildProcess clock;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->path());
    clock.setProcessEnvironment(env);
    clock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clock.start(QStringLiteral(VYR_CLOCK_PATH), {});
    QVERIFY(clock.waitForStarted());
    const QByteArray pid = QByteArray::number(clock.processId());

    writeFile(m_path, pid);
    const StepResult result = runStep(m_path);
    QVERIFY(result.closed);
    QCOMPARE(result.output, "closed vyr_clock by pid " + pid + "\n");
    // Afterwards no file exists at the path, so nothing recorded this process.
    QVERIFY2(!QFile::exists(m_path), "the pid file was written anew");
    QVERIFY(clock.waitForFinished(5000));
    // Ended by SIGTERM: QProcess reports a crash exit and gives the signal number as the exit
    // code.
    QCOMPARE(clock.exitStatus(), QProcess::CrashExit);
    QCOMPARE(clock.exitCode(), int(SIGTERM));
}

void tst_PidFile::directoryMissing()
{
    // The parent directory is absent, so the file cannot be created.
    const QString path = m_dir->filePath(QStringLiteral("missing/vyr_clock.pid"));
    const StepResult result = runStep(path);
    QVERIFY(!result.closed);
    QCOMPARE(result.output, "can't open to write file " + path.toLatin1() + "\n");
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(tst_PidFile)
#include "tst_pidfile.moc"
