// The clock leaves Qt's xcb OpenGL integration out unless the user asks for one: the built
// vyr_clock on the X server of DISPLAY, its mapped libraries read once its window is mapped.
#include <QtTest>

#include "ChildProcess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace
{

// Xlib's default handler ends the test on any error. Another client's window may be gone by the
// time the test reads its property: that BadWindow is expected, and the window is skipped; any
// other error is the test's own fault, kept for the test to report.
unsigned char unexpected_error = Success;

int onXError(Display *, XErrorEvent *error)
{
    if (error->error_code != BadWindow && unexpected_error == Success)
        unexpected_error = error->error_code;
    return 0;
}

// The process that says it owns the window, 0 when it says nothing or the window is gone.
qint64 windowPid(Display *display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    qint64 pid = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
            XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && type == XA_CARDINAL && format == 32 && count == 1)
        pid = qint64(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

} // namespace

class tst_GlIntegration : public QObject
{
    Q_OBJECT

private slots:
    void loadedOnlyWhenAsked_data();
    void loadedOnlyWhenAsked();
};

void tst_GlIntegration::loadedOnlyWhenAsked_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("churn");

    QTest::newRow("not set") << QByteArray() << false << false;
    QTest::newRow("set by the user") << QByteArray("xcb_glx") << true << false;
    QTest::newRow("other windows come and go") << QByteArray() << false << true;
}

void tst_GlIntegration::loadedOnlyWhenAsked()
{
    QFETCH(QByteArray, setting);
    QFETCH(bool, loaded);
    QFETCH(bool, churn);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server in DISPLAY");

    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    if (!setting.isEmpty())
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QString::fromLatin1(setting));

    ChildProcess clock;
    clock.setProcessEnvironment(env);
    clock.setStandardErrorFile(QProcess::nullDevice());

    // Top-level windows are children of the root window; watch ours being mapped (other tests
    // may map theirs on the same server meanwhile).
    const std::unique_ptr<Display, int (*)(Display *)> display(
        XOpenDisplay(nullptr), XCloseDisplay);
    QVERIFY2(display, "cannot open the display");
    const Window root = DefaultRootWindow(display.get());
    XSetErrorHandler(onXError);
    unexpected_error = Success;
    XSelectInput(display.get(), root, SubstructureNotifyMask);
    XSync(display.get(), False);
    // Another client whose windows are gone by the time their MapNotify is read: each one is
    // mapped and destroyed, and the server has done both, before the watch looks at its events.
    std::unique_ptr<Display, int (*)(Display *)> other(nullptr, XCloseDisplay);
    if (churn) {
        other.reset(XOpenDisplay(nullptr));
        QVERIFY2(other, "cannot open the display a second time");
    }
    int churned = 0;
    const auto churnOnce = [&] {
        if (!other)
            return;
        const Window window = XCreateSimpleWindow(
            other.get(), DefaultRootWindow(other.get()), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(other.get(), window);
        XDestroyWindow(other.get(), window);
        XSync(other.get(), False);
        ++churned;
    };
    // QTRY_VERIFY asks more than once, so the answer sticks once the map was seen.
    bool mapped_once = false;
    const auto windowMapped = [&] {
        churnOnce();
        while (!mapped_once && XPending(display.get())) {
            XEvent event;
            XNextEvent(display.get(), &event);
            if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect
                && windowPid(display.get(), event.xmap.window) == clock.processId())
                mapped_once = true;
        }
        return mapped_once;
    };

    clock.start(QStringLiteral(VYR_CLOCK_PATH), QStringList());
    QVERIFY2(clock.waitForStarted(), qPrintable(clock.errorString()));

    // The integration is loaded when the window is first shown, before it is mapped.
    QTRY_VERIFY_WITH_TIMEOUT(windowMapped(), 15000);

    QFile maps(QStringLiteral("/proc/%1/maps").arg(clock.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    clock.kill();
    clock.waitForFinished();
    QVERIFY2(unexpected_error == Success,
        qPrintable(QStringLiteral("X error %1 while watching").arg(unexpected_error)));
    QVERIFY2(!churn || churned > 0, "no other window came and went");
    QVERIFY2(mapped.contains("libqxcb.so"), "the clock runs on the xcb platform");
    QVERIFY2(mapped.contains("xcbglintegrations/") == loaded,
        loaded ? "the user's choice of integration was not loaded"
               : "an OpenGL integration was loaded without being asked for");
}

QTEST_GUILESS_MAIN(tst_GlIntegration)
#include "tst_glintegration.moc"
