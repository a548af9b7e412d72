#include "Clock.h"
#include "ClockWidget.h"
#include "PidFile.h"

#include <crashlogger.h>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCursor>

int main(int argc, char **argv)
{
    initCrashlogger();
    // The window paints with the raster engine alone; without this, Qt's xcb platform loads its
    // OpenGL integration and the GL libraries behind it, which triples the resident memory and
    // slows the start. A value that the user has set is left as it is.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Huvo"));
    QCoreApplication::setApplicationName(QStringLiteral("VYR Clock"));
    QGuiApplication::setQuitOnLastWindowClosed(true);
    // Both values come from the build: the project version and the commit count at configure
    // time (0 where the count is unknown).
    QCoreApplication::setApplicationVersion(
        QStringLiteral("%1 [#%2]")
            .arg(QStringLiteral(VYR_CLOCK_VERSION), QStringLiteral(VYR_CLOCK_BUILD_NUMBER)));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("vyr_clock: GUI for displaying current system time."));
    // Qt's help option as the clock has always described it; from Qt 5.12 on addHelpOption()
    // words it differently and adds --help-all.
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
        QCoreApplication::translate("QCommandLineParser", "Displays this help."));
    parser.addOption(help);
    parser.addVersionOption();
    const QCommandLineOption fullscreen({ QStringLiteral("f"), QStringLiteral("fullscreen") },
        QStringLiteral("run application in FullScreen mode"));
    const QCommandLineOption resizeable({ QStringLiteral("r"), QStringLiteral("resizeable") },
        QStringLiteral("make GUI resizeable"));
    const QCommandLineOption cursor({ QStringLiteral("c"), QStringLiteral("cursor") },
        QStringLiteral("cursor visible on fullscreen (default: not visible)"));
    const QCommandLineOption exitifopened(QStringLiteral("exitifopened"),
        QStringLiteral("close the application if another copy is runnig"));
    parser.addOption(fullscreen);
    parser.addOption(resizeable);
    parser.addOption(cursor);
    parser.addOption(exitifopened);
    parser.process(QCoreApplication::arguments());
    if (parser.isSet(help))
        parser.showHelp(0);

    if (parser.isSet(exitifopened)
        && vyr::closeRunningCopyOrRecordSelf(QStringLiteral("/var/run/vyr/vyr_clock.pid")))
        return 0;

    vyr::Clock client;
    vyr::ClockWidget window(&client);
    window.setResizeable(parser.isSet(resizeable));
    window.setFullScreen(parser.isSet(fullscreen));
    if (parser.isSet(fullscreen) && !parser.isSet(cursor)) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        QGuiApplication::changeOverrideCursor(QCursor(Qt::BlankCursor));
    }
    window.show();
    return QApplication::exec();
}
