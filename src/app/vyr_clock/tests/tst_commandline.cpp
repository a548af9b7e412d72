// The built vyr_clock's command line: what the parser answers and ends the program with.
#include <QtTest>

#include "ChildProcess.h"

// Each case runs the built vyr_clock as a child and judges only what the parser does before a
// window exists.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsInParser_data();
    void endsInParser();
    void helpListsOptionsInOrder();

private:
    // Passed to every child as XDG_CONFIG_HOME and shared by all rows, so a settings file left by
    // one run fails that row and each later one.
    QTemporaryDir m_config;
};

namespace
{

// exit_code stays -1 on a timeout or a crash, a value no row expects.
struct Outcome {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

Outcome runClock(const QStringList &args, const QString &config)
{
    ChildProcess clock;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every case ends before a window exists; no X server needed.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    clock.setProcessEnvironment(env);
    clock.start(QStringLiteral(VYR_CLOCK_PATH), args);
    Outcome outcome;
    // After ten seconds the child is killed and reaped, so a clock that keeps running fails the
    // checks instead of hanging the test.
    if (!clock.waitForFinished(10000)) {
        clock.kill();
        clock.waitForFinished();
        return outcome;
    }
    if (clock.exitStatus() == QProcess::NormalExit)
        outcome.exit_code = clock.exitCode();
    outcome.out = clock.readAllStandardOutput();
    outcome.err = clock.readAllStandardError();
    return outcome;
}

// With version 1.2.3 and build 45 this reads "VYR Clock 1.2.3 [#45]" followed by a newline.
const QByteArray version_line
    = QByteArray("VYR Clock " VYR_CLOCK_VERSION " [#" VYR_CLOCK_BUILD_NUMBER "]\n");

} // namespace

void tst_CommandLine::initTestCase()
{
    QVERIFY(m_config.isValid());
    // The version needs three dot-separated parts and the build must read as an unsigned number; a
    // failure shows the macro's text.
    QVERIFY2(QByteArray(VYR_CLOCK_VERSION).count('.') == 2, VYR_CLOCK_VERSION);
    bool is_number = false;
    QByteArray(VYR_CLOCK_BUILD_NUMBER).toUInt(&is_number);
    QVERIFY2(is_number, VYR_CLOCK_BUILD_NUMBER);
}

void tst_CommandLine::endsInParser_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("version") << QStringList { "--version" } << 0 << version_line << QByteArray();
    QTest::newRow("version, short") << QStringList { "-v" } << 0 << version_line << QByteArray();
    QTest::newRow("combined flags")
        << QStringList { "-frc", "-v" } << 0 << version_line << QByteArray();
    // A v inside a cluster of flags still prints the version and exits 0.
    QTest::newRow("combined with version")
        << QStringList { "-fcv" } << 0 << version_line << QByteArray();
    QTest::newRow("positional arguments ignored") << QStringList { "extra", "--exitifopened",
        "--version" } << 0 << version_line << QByteArray();
    QTest::newRow("unknown option")
        << QStringList { "--bogus" } << 1 << QByteArray() << QByteArray("Unknown option 'bogus'.");
    QTest::newRow("unknown letter among flags") << QStringList { "-fxc",
        "--version" } << 1 << QByteArray() << QByteArray("Unknown option 'x'.");
    // One dash makes the word a cluster of single letters; err is matched by containment, so only
    // this run of letters must appear.
    QTest::newRow("exitifopened with one dash")
        << QStringList { "-exitifopened" } << 1 << QByteArray()
        << QByteArray("Unknown options: e, x, i, t");
}

void tst_CommandLine::endsInParser()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const Outcome outcome = runClock(args, m_config.path());
    QCOMPARE(outcome.exit_code, exit_code);
    QCOMPARE(outcome.out, out);
    // Containment means rows expecting an empty err accept any standard error.
    QVERIFY2(outcome.err.contains(err), outcome.err.constData());
    // A settings file would mean the program got past the parser and built a window.
    QVERIFY2(!QFile::exists(m_config.filePath(QStringLiteral("Huvo/VYR Clock.conf"))),
        "a window was built");
}

void tst_CommandLine::helpListsOptionsInOrder()
{
    const Outcome outcome = runClock({ QStringLiteral("--help") }, m_config.path());
    QCOMPARE(outcome.exit_code, 0);
    const QByteArray lines[] = {
        "vyr_clock: GUI for displaying current system time.",
        "-h, --help        Displays this help.",
        "-v, --version     Displays version information.",
        "-f, --fullscreen  run application in FullScreen mode",
        "-r, --resizeable  make GUI resizeable",
        "-c, --cursor      cursor visible on fullscreen (default: not visible)",
        "--exitifopened    close the application if another copy is runnig",
    };
    // Each line is searched for from the end of the previous match, so a line that only appears
    // earlier fails as out of order.
    int from = 0;
    for (const QByteArray &line : lines) {
        const int at = outcome.out.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable("missing or out of order: " + line + "\n" + outcome.out));
        from = at + line.size();
    }
    QVERIFY2(!outcome.out.contains("--help-all"), outcome.out.constData());
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
