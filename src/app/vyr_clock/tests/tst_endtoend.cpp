// The built vyr_clock against the stand-in service, judged by screenshots of its window taken
// from the X server, as a user would see it.
#include <QtTest>

#include "ChildProcess.h"

#include <QApplication>
#include <QImage>
#include <QSettings>
#include <QWidget>

namespace
{

const QColor light_gray(Qt::lightGray);
const QColor yellow(Qt::yellow);
const QColor red(Qt::red);
const QColor dark_red(Qt::darkRed);

QString name(const QColor &color)
{
    if (color == light_gray)
        return QStringLiteral("light gray");
    if (color == yellow)
        return QStringLiteral("yellow");
    if (color == red)
        return QStringLiteral("red");
    if (color == dark_red)
        return QStringLiteral("dark red");
    return color.isValid() ? color.name() : QStringLiteral("no window");
}

QByteArray run(const QString &program, const QStringList &args)
{
    ChildProcess process;
    process.start(program, args);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void coloursFollowTheService();

private:
    bool startStub();
    void stopStub();
    QString findClockWindow() const;
    QColor background();
    // Takes screenshots until one shows `color` or `timeout_ms` have passed; returns the colour of
    // the last one.
    QColor waitFor(const QColor &color, int timeout_ms);

    QTemporaryDir m_config;
    ChildProcess m_stub;
    ChildProcess m_clock;
    QString m_window;
};

void tst_EndToEnd::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Away from the top-left corner, where other windows of the display open: a screenshot of a
    // window shows whatever covers it.
    QWidget placed;
    placed.setGeometry(700, 520, 160, 90);
    QSettings settings(
        m_config.filePath(QStringLiteral("Huvo/VYR Clock.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("geometry"), placed.saveGeometry());
}

void tst_EndToEnd::cleanupTestCase()
{
    for (QProcess *process : { &m_clock, &m_stub }) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
}

// The service port may still be held for a moment by another test's server; wait for it.
bool tst_EndToEnd::startStub()
{
    QDeadlineTimer deadline(30000);
    do {
        // One line per request it gets: too much for the test's output.
        m_stub.setStandardOutputFile(QProcess::nullDevice());
        m_stub.setStandardErrorFile(QProcess::nullDevice());
        m_stub.start(QStringLiteral(VYR_SERVICE_STUB_PATH),
            { QStringLiteral("--stratum"), QStringLiteral("1") });
        if (!m_stub.waitForStarted())
            return false;
        if (!m_stub.waitForFinished(700))
            return true;
    } while (!deadline.hasExpired());
    return false;
}

void tst_EndToEnd::stopStub()
{
    m_stub.write("quit\n");
    if (!m_stub.waitForFinished(3000)) {
        m_stub.kill();
        m_stub.waitForFinished();
    }
}

// The clock's top-level window, by the pid that Qt sets on it, so that another clock on the same
// display is never taken for it.
QString tst_EndToEnd::findClockWindow() const
{
    const QByteArray tree
        = run(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-children") });
    const QByteArray pid = QByteArray::number(m_clock.processId());
    for (const QByteArray &line : tree.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("0x") || !trimmed.contains("\"VYR Clock\""))
            continue;
        const QString id = QString::fromLatin1(trimmed.left(trimmed.indexOf(' ')));
        const QByteArray prop = run(
            QStringLiteral("xprop"), { QStringLiteral("-id"), id, QStringLiteral("_NET_WM_PID") });
        if (prop.trimmed().endsWith("= " + pid))
            return id;
    }
    return QString();
}

QColor tst_EndToEnd::background()
{
    if (m_window.isEmpty())
        m_window = findClockWindow();
    if (m_window.isEmpty())
        return QColor();
    const QImage shot
        = QImage::fromData(run(QStringLiteral("import"),
                               { QStringLiteral("-window"), m_window, QStringLiteral("png:-") }),
            "PNG");
    // The layout's margin: nothing but the window's background there.
    return shot.isNull() ? QColor() : shot.pixelColor(2, 2);
}

QColor tst_EndToEnd::waitFor(const QColor &color, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    QColor seen;
    do {
        seen = background();
        if (seen == color)
            break;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return seen;
}

void tst_EndToEnd::coloursFollowTheService()
{
    QVERIFY2(startStub(), "the stand-in service did not start listening");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Connection events only, not a line for every failed attempt while the service is away.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=false"));
    m_clock.setProcessEnvironment(env);
    m_clock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_clock.start(QStringLiteral(VYR_CLOCK_PATH), {});
    QVERIFY(m_clock.waitForStarted());

    // Connected within about a second, the first state half a second later.
    QColor seen = waitFor(light_gray, 8000);
    QVERIFY2(seen == light_gray, qPrintable("healthy service, background " + name(seen)));

    QElapsedTimer since;
    m_stub.write("stratum 6\n");
    since.start();
    seen = waitFor(yellow, 1500);
    QVERIFY2(seen == yellow, qPrintable("stratum 6 after 1.5 s, background " + name(seen)));

    // The service gone: the last colour stays for 10 s, then red and dark red alternate.
    stopStub();
    since.restart();
    QStringList steps;
    while (since.elapsed() < 14000) {
        const QColor now = background();
        const QString step = name(now);
        if (steps.isEmpty() || steps.last() != step) {
            if (now == red || now == dark_red)
                QVERIFY2(since.elapsed() > 9000,
                    qPrintable(QStringLiteral("%1 after %2 ms").arg(step).arg(since.elapsed())));
            steps << step;
        }
        QTest::qWait(100);
    }
    QVERIFY2(steps.size() >= 3 && steps.at(0) == "yellow" && steps.at(1) == "red"
            && steps.at(2) == "dark red",
        qPrintable(steps.join(QStringLiteral(", "))));
    for (int i = 1; i < steps.size(); ++i)
        QVERIFY2(steps.at(i) == (i % 2 ? "red" : "dark red"), qPrintable(steps.join(", ")));

    QVERIFY2(startStub(), "the stand-in service did not start again");
    seen = waitFor(light_gray, 5000);
    QVERIFY2(seen == light_gray, qPrintable("service back, background " + name(seen)));
    stopStub();
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
