/*
 * Checks the clock window against stored settings, its context menu, translation contexts,
 * geometry saving and restoring, full screen, window flags and dragging. Before each test, init
 * clears QSettings, so every widget starts as on a first start; each widget is built against one
 * shared, unconnected Clock client. The tests read and call the widget's members directly: they
 * check formats and flags, run a refresh through timerEvent, and give saveGeometryIfSettled chosen
 * elapsed times instead of waiting. Settings that one widget writes are read back by the next
 * widget built in the same test.
 */
#include "Clock.h"
#include "ClockWidget.h"
#include "WidgetTestMain.h"

#include <QtTest>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopWidget>
#include <QLCDNumber>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTranslator>

#include <cmath>
#include <memory>

namespace
{

// Records the context of every text the window asks to have translated, and translates nothing.
class RecordingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // Keyed by source text, so each text keeps one context, and a later call for the same text
        // overwrites the earlier one.
        contexts.insert(QString::fromLatin1(source), QString::fromLatin1(context));
        // An empty translation leaves the source text in place, so menu texts stay the same as
        // without a translator.
        return QString();
    }
    // Mutable because translate is const.
    mutable QHash<QString, QString> contexts;
};

// Collects the entry texts. Separators without a label give "", which menuEntries expects at index
// 9.
QStringList texts(const QList<QAction *> &actions)
{
    QStringList result;
    for (const QAction *action : actions)
        result << action->text();
    return result;
}

// The process's peak resident memory in KiB, from /proc/self/status.
qint64 peakResidentKib()
{
    // Returns -1 when the file cannot be read or has no VmHWM line, and the memory check then
    // fails on peak_kib > 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class tst_ClockWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstStartWritesDefaults();
    void storedSettings_data();
    void storedSettings();
    void opacityAtStart_data();
    void opacityAtStart();

    void menuEntries();
    void menuEffects();
    void menuShowsBesidePointer();
    void textsTranslatedInOwnContext();

    void geometrySave_data();
    void geometrySave();
    void geometryRestoredAtNextStart();
    void oversizedGeometryKeptWithinDesktop();
    void fullScreenCoversDesktop();
    void frame_data();
    void frame();
    void drag_data();
    void drag();

private:
    std::unique_ptr<vyr::ClockWidget> makeWidget() const
    {
        return std::make_unique<vyr::ClockWidget>(m_client.get());
    }
    // Returns the first QMenu among the widget's children, which these tests take as its context
    // menu.
    static QMenu *menuOf(vyr::ClockWidget *widget) { return widget->findChild<QMenu *>(); }
    static QAction *entry(vyr::ClockWidget *widget, const QString &text)
    {
        // Returns nullptr when no entry has this text, and callers use the result without
        // checking.
        for (QAction *action : menuOf(widget)->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
    // Runs the refresh once the wall clock has moved past the instant of the last one, and tells
    // whether it read a new instant. A refresh that reads the instant of the last one, to the
    // millisecond, leaves the window as it is, and two calls in a row often fall into the same
    // millisecond, or into one step of a coarse clock. No events are handled meanwhile, so the
    // window's own timer cannot take the new instant first.
    static bool refreshAtNewInstant(vyr::ClockWidget *widget)
    {
        const QDateTime last = widget->last_dt_display;
        const QDeadlineTimer deadline(1000);
        // QDateTime equality is to the millisecond. The loop polls every 100 µs and gives up after
        // one second if the clock has not moved.
        while (last.isValid() && QDateTime::currentDateTimeUtc() == last) {
            if (deadline.hasExpired())
                return false;
            QThread::usleep(100);
        }
        // The event goes to timerEvent directly, not through the event loop.
        QTimerEvent tick(0);
        widget->timerEvent(&tick);
        return widget->last_dt_display != last;
    }

    // Nothing listens on the service port here: the client stays unconnected.
    std::unique_ptr<vyr::Clock> m_client;
};

void tst_ClockWidget::initTestCase()
{
#ifdef VYR_COARSE_WALL_CLOCK_STEP_MS
    // This build is for a wall clock that moves in steps: check that it does, or it adds nothing.
    for (int i = 0; i < 20; ++i) {
        // Reads both UTC and local time, because either may come from the coarse clock.
        for (const QDateTime &now :
            { QDateTime::currentDateTimeUtc(), QDateTime::currentDateTime() }) {
            const qint64 ms = now.toMSecsSinceEpoch();
            // With a 10 ms step, a reading ending in 13 ms fails here.
            QVERIFY2(ms % VYR_COARSE_WALL_CLOCK_STEP_MS == 0,
                qPrintable(QStringLiteral("the wall clock reads %1 ms").arg(ms)));
        }
        // Apart, so that the readings span several milliseconds, not only a multiple of the step.
        QThread::usleep(300);
    }
#endif
    m_client = std::make_unique<vyr::Clock>();
}

void tst_ClockWidget::init()
{
    QSettings settings;
    settings.clear();
    // Writes the cleared state to storage before the next widget reads it.
    settings.sync();
}

void tst_ClockWidget::firstStartWritesDefaults()
{
    const auto widget = makeWidget();
    QCOMPARE(widget->m_time_format, QStringLiteral("hh:mm:ss"));
    QCOMPARE(widget->m_date_format, QStringLiteral("yyyy-MM-dd"));

    const QSettings settings;
    QCOMPARE(settings.value("time_format").toString(), QStringLiteral("hh:mm:ss"));
    QCOMPARE(settings.value("date_format").toString(), QStringLiteral("yyyy-MM-dd"));
    // A stored bool read through toString gives "false", so this checks that the value was
    // written, not only that it was read.
    QCOMPARE(settings.value("hide_date").toString(), QStringLiteral("false"));
    QCOMPARE(settings.value("show_local_time").toString(), QStringLiteral("false"));
    QCOMPARE(settings.value("opacity").toDouble(), 1.0);
    // contains is true only for a key that has been written, so the default stored for opacity
    // alone would fail this.
    QVERIFY2(!settings.contains("geometry"), "geometry is saved only by the geometry check");
}

void tst_ClockWidget::storedSettings_data()
{
    QTest::addColumn<QString>("time_format");
    QTest::addColumn<QString>("date_format");
    // One value drives both hide_date and show_local_time, so each row sets both the same way.
    QTest::addColumn<bool>("flags");
    QTest::addColumn<QString>("expected_time_format");
    QTest::addColumn<QString>("expected_date_format");

    QTest::newRow("own formats and flags") << "hh:mm"
                                           << "dd.MM.yy" << true << "hh:mm"
                                           << "dd.MM.yy";
    // Empty formats are replaced by the defaults, which are also written back to storage.
    QTest::newRow("empty formats fall back") << ""
                                             << "" << false << "hh:mm:ss"
                                             << "yyyy-MM-dd";
}

void tst_ClockWidget::storedSettings()
{
    QFETCH(QString, time_format);
    QFETCH(QString, date_format);
    QFETCH(bool, flags);
    QFETCH(QString, expected_time_format);
    QFETCH(QString, expected_date_format);
    {
        QSettings settings;
        settings.setValue("time_format", time_format);
        settings.setValue("date_format", date_format);
        settings.setValue("hide_date", flags);
        settings.setValue("show_local_time", flags);
    }

    const auto widget = makeWidget();
    QCOMPARE(widget->m_time_format, expected_time_format);
    QCOMPARE(widget->m_date_format, expected_date_format);
    QCOMPARE(widget->hide_date, flags);
    QCOMPARE(widget->show_local_time, flags);

    const QSettings settings;
    QCOMPARE(settings.value("time_format").toString(), expected_time_format);
    QCOMPARE(settings.value("date_format").toString(), expected_date_format);
    QCOMPARE(settings.value("hide_date").toBool(), flags);
    QCOMPARE(settings.value("show_local_time").toBool(), flags);
}

// An entry starts checked when the stored opacity lies within 0.19 of its value, tested entry by
// entry, so two entries or none can start checked.
void tst_ClockWidget::opacityAtStart_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<qreal>("opacity");
    QTest::addColumn<QStringList>("checked");

    QTest::newRow("absent") << QVariant() << 1.0 << QStringList { "100%" };
    // 0.7 lies 0.1 from both 0.8 and 0.6, inside 0.19 of each, so both entries start checked.
    QTest::newRow("0.7 between two levels") << QVariant(0.7) << 0.7 << QStringList { "80%", "60%" };
    QTest::newRow("0.2") << QVariant(0.2) << 0.2 << QStringList { "20%" };
    // 0.05 is above 0, so it is kept; it lies 0.15 from 0.2, so "20%" starts checked.
    QTest::newRow("0.05 kept") << QVariant(0.05) << 0.05 << QStringList { "20%" };
    // 1.5 lies 0.5 from the nearest entry, so none starts checked, while the window's opacity is
    // bounded to 1.
    QTest::newRow("1.5 kept") << QVariant(1.5) << 1.5 << QStringList {};
    // Not above 0: the window would be invisible, on top of everything.
    QTest::newRow("0.0 falls back") << QVariant(0.0) << 1.0 << QStringList { "100%" };
    QTest::newRow("negative falls back") << QVariant(-0.5) << 1.0 << QStringList { "100%" };
    QTest::newRow("text falls back") << QVariant("half") << 1.0 << QStringList { "100%" };
    QTest::newRow("nan falls back") << QVariant("nan") << 1.0 << QStringList { "100%" };
}

void tst_ClockWidget::opacityAtStart()
{
    QFETCH(QVariant, stored);
    QFETCH(qreal, opacity);
    QFETCH(QStringList, checked);
    if (stored.isValid())
        QSettings().setValue("opacity", stored);

    const auto widget = makeWidget();
    QCOMPARE(widget->opacity, opacity);
    // The window system keeps the opacity in steps of 1/255.
    QVERIFY2(std::abs(widget->windowOpacity() - qBound(0.0, opacity, 1.0)) < 0.004,
        qPrintable(QString::number(widget->windowOpacity())));
    // The fallback value is written back to storage in place of the bad stored one.
    QCOMPARE(QSettings().value("opacity").toDouble(), opacity);
    QStringList checked_now;
    for (QAction *action : menuOf(widget.get())->actions())
        if (action->isChecked())
            checked_now << action->text();
    QCOMPARE(checked_now, checked);
}

void tst_ClockWidget::menuEntries()
{
    const auto widget = makeWidget();
    QCOMPARE(widget->contextMenuPolicy(), Qt::CustomContextMenu);
    const QList<QAction *> actions = menuOf(widget.get())->actions();
    // Entries 0, 3 and 9 are separators, the first two with section labels; entries 4 to 8 are the
    // opacity levels.
    QCOMPARE(texts(actions),
        QStringList({ "View", "Show/hide date", "UTC/local time", "Opacity", "100%", "80%", "60%",
            "40%", "20%", "", "Close" }));

    const QList<int> separators { 0, 3, 9 };
    // The group is taken from the "100%" entry; the loop then requires all five opacity entries,
    // and only them, to share it.
    QActionGroup *group = actions.at(4)->actionGroup();
    QVERIFY(group);
    QVERIFY(group->isExclusive());
    for (int i = 0; i < actions.size(); ++i) {
        QAction *action = actions.at(i);
        const bool is_opacity = i >= 4 && i <= 8;
        QVERIFY2(action->isSeparator() == separators.contains(i), qPrintable(action->text()));
        QVERIFY2(action->isCheckable() == is_opacity, qPrintable(action->text()));
        QVERIFY2((action->actionGroup() == group) == is_opacity, qPrintable(action->text()));
        QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->text()));
    }
}

void tst_ClockWidget::menuEffects()
{
    const auto widget = makeWidget();
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));

    entry(widget.get(), "Show/hide date")->trigger();
    QCOMPARE(QSettings().value("hide_date").toBool(), true);
    // The setting changes at once, but the date line follows only at the next refresh.
    QVERIFY2(!widget->m_date_line->isHidden(), "the date line changes at the next refresh");
    QVERIFY(refreshAtNewInstant(widget.get()));
    QVERIFY(widget->m_date_line->isHidden());
    entry(widget.get(), "Show/hide date")->trigger();
    QCOMPARE(QSettings().value("hide_date").toBool(), false);
    QVERIFY(refreshAtNewInstant(widget.get()));
    QVERIFY(widget->m_date_line->isVisible());

    QVERIFY(refreshAtNewInstant(widget.get()));
    // Without a stored setting the refresh reads UTC.
    QCOMPARE(widget->last_dt_display.timeSpec(), Qt::UTC);
    entry(widget.get(), "UTC/local time")->trigger();
    QCOMPARE(QSettings().value("show_local_time").toBool(), true);
    QVERIFY(refreshAtNewInstant(widget.get()));
    QCOMPARE(widget->last_dt_display.timeSpec(), Qt::LocalTime);

    QAction *forty = entry(widget.get(), "40%");
    forty->trigger();
    QVERIFY(std::abs(widget->windowOpacity() - 0.4) < 0.004);
    QCOMPARE(QSettings().value("opacity").toDouble(), 0.4);
    // Triggering the entry also checks it within the exclusive group.
    QCOMPARE(forty->actionGroup()->checkedAction(), forty);
    QVERIFY2(!entry(widget.get(), "100%")->isChecked(), "the opacity entries are exclusive");

    entry(widget.get(), "Close")->trigger();
    QVERIFY(!widget->isVisible());
}

void tst_ClockWidget::menuShowsBesidePointer()
{
    const auto widget = makeWidget();
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    const QPoint pointer(300, 240);
    QCursor::setPos(pointer);
    // Waits until the window system reports the pointer at the new position.
    QTRY_COMPARE(QCursor::pos(), pointer);

    emit widget->customContextMenuRequested(QPoint(5, 5));
    QMenu *menu = menuOf(widget.get());
    QVERIFY(menu->isVisible());
    // The menu opens 2 px right of and below the pointer, not at the requested point (5, 5).
    QCOMPARE(menu->pos(), pointer + QPoint(2, 2));
    menu->hide();
}

void tst_ClockWidget::textsTranslatedInOwnContext()
{
    RecordingTranslator translator;
    // Only texts translated while the widget is being constructed are recorded.
    QCoreApplication::installTranslator(&translator);
    const auto widget = makeWidget();
    QCoreApplication::removeTranslator(&translator);

    for (const char *text :
        { "VYR Clock", "View", "Show/hide date", "UTC/local time", "Opacity", "Close" })
        QCOMPARE(translator.contexts.value(text), QStringLiteral("vyr::ClockWidget"));
    // The opacity labels never pass through translation.
    for (const char *text : { "100%", "80%", "60%", "40%", "20%" })
        QVERIFY2(!translator.contexts.contains(text), text);
}

// The 1000 ms check saves only when the last move or resize lies 1001 to 1999 ms back, so exactly
// one check after the window came to rest saves it; never in full screen.
void tst_ClockWidget::geometrySave_data()
{
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<qint64>("since_change_ms");
    QTest::addColumn<bool>("saved");

    QTest::newRow("at 1000 ms") << false << qint64(1000) << false;
    QTest::newRow("at 1001 ms") << false << qint64(1001) << true;
    QTest::newRow("at 1999 ms") << false << qint64(1999) << true;
    QTest::newRow("at 2000 ms") << false << qint64(2000) << false;
    QTest::newRow("full screen at 1500 ms") << true << qint64(1500) << false;
}

// Right after construction nothing has moved, so checkAndSaveGeometry saves nothing. The chosen
// elapsed time then decides alone, as in the rows.
void tst_ClockWidget::geometrySave()
{
    QFETCH(bool, fullscreen);
    QFETCH(qint64, since_change_ms);
    QFETCH(bool, saved);

    const auto widget = makeWidget();
    widget->setFullScreen(fullscreen);
    widget->checkAndSaveGeometry();
    QVERIFY2(!QSettings().contains("geometry"), "saved before any move or resize");
    widget->saveGeometryIfSettled(since_change_ms);
    QCOMPARE(QSettings().contains("geometry"), saved);
}

void tst_ClockWidget::geometryRestoredAtNextStart()
{
    const QPoint where(140, 110);
    {
        const auto widget = makeWidget();
        widget->move(where);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
        // Waits for the window's own check to save once the window is at rest; 4000 ms leaves room
        // for the 1001 to 1999 ms window plus startup.
        QTRY_VERIFY_WITH_TIMEOUT(QSettings().contains("geometry"), 4000);
    }
    const auto widget = makeWidget();
    // The new widget applies the stored geometry at construction, before it is shown.
    QCOMPARE(widget->pos(), where);
}

// A window as large as a stored 30000 by 30000 geometry would take about 3.5 GB of backing store.
void tst_ClockWidget::oversizedGeometryKeptWithinDesktop()
{
    {
        // A widget that is never shown, used only to produce saved-geometry bytes for a 30000 by
        // 30000 rectangle at (40, 30).
        QWidget huge;
        huge.move(40, 30);
        huge.resize(30000, 30000);
        QSettings().setValue("geometry", huge.saveGeometry());
    }

    const auto widget = makeWidget();
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    // Read after the window is exposed, so the peak includes whatever backing store the window
    // got.
    const qint64 peak_kib = peakResidentKib();
    QVERIFY(peak_kib > 0);
    // Far above what this process needs, sanitizers included; far below 3.5 GB.
    QVERIFY2(peak_kib < 1024 * 1024, qPrintable(QString::number(peak_kib) + " KiB"));

    // Compares the frame size with the space available on the whole virtual desktop, not on one
    // screen.
    const QSize available = widget->screen()->availableVirtualSize();
    const QSize size = widget->frameGeometry().size();
    QVERIFY2(size.width() <= available.width() && size.height() <= available.height(),
        qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
}

void tst_ClockWidget::fullScreenCoversDesktop()
{
    // The first widget stores its geometry at (60, 70), because 1500 ms lies within the 1001 to
    // 1999 ms range. It is destroyed when the lambda returns.
    const QByteArray stored = [this] {
        const auto widget = makeWidget();
        widget->move(60, 70);
        widget->saveGeometryIfSettled(1500);
        return QSettings().value("geometry").toByteArray();
    }();

    const auto widget = makeWidget();
    widget->setFullScreen(true);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    const QDesktopWidget *desktop = QApplication::desktop();
    QTRY_COMPARE(widget->geometry(), QRect(0, 0, desktop->width(), desktop->height()));
    QVERIFY(widget->windowState() & Qt::WindowFullScreen);
    // A check in full screen leaves the stored geometry byte for byte as the first widget saved
    // it.
    widget->checkAndSaveGeometry();
    QCOMPARE(QSettings().value("geometry").toByteArray(), stored);
}

void tst_ClockWidget::frame_data()
{
    QTest::addColumn<bool>("resizeable");
    QTest::newRow("frameless") << false;
    QTest::newRow("resizeable") << true;
}

void tst_ClockWidget::frame()
{
    QFETCH(bool, resizeable);
    const auto widget = makeWidget();
    // Frameless by default; setResizeable(true) removes only that hint, while the Dialog type and
    // staying on top remain.
    QVERIFY(widget->windowFlags() & Qt::FramelessWindowHint);
    widget->setResizeable(resizeable);
    const Qt::WindowFlags flags = widget->windowFlags();
    QCOMPARE(bool(flags & Qt::FramelessWindowHint), !resizeable);
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
}

void tst_ClockWidget::drag_data()
{
    QTest::addColumn<int>("button_value");
    QTest::addColumn<bool>("on_time_line");
    QTest::addColumn<bool>("moves");

    QTest::newRow("left button") << int(Qt::LeftButton) << false << true;
    QTest::newRow("left button on the time line") << int(Qt::LeftButton) << true << true;
    QTest::newRow("right button") << int(Qt::RightButton) << false << false;
    QTest::newRow("middle button") << int(Qt::MiddleButton) << false << false;
}

// The handlers read the pointer from QCursor::pos(), so the test moves the real pointer and sends
// the events that go with it.
void tst_ClockWidget::drag()
{
    QFETCH(int, button_value);
    QFETCH(bool, on_time_line);
    QFETCH(bool, moves);
    // The row stores the button as an int and converts it back here.
    const auto button = Qt::MouseButton(button_value);

    const auto widget = makeWidget();
    const QPoint origin(200, 150);
    widget->move(origin);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    QCOMPARE(widget->pos(), origin);

    // A press on the child LCD line must also drag the whole window.
    QWidget *target = on_time_line ? static_cast<QWidget *>(widget->m_time_line) : widget.get();
    const QPoint local = target->rect().center();
    const auto pointerAt = [&](QPoint global) {
        QCursor::setPos(global);
        QTRY_COMPARE(QCursor::pos(), global);
    };
    const QPoint start = target->mapToGlobal(local);
    const QPoint delta(30, 20);

    pointerAt(start);
    // The press records where the drag starts. The move then carries the same button among the
    // held buttons.
    QMouseEvent press(QEvent::MouseButtonPress, local, start, button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    pointerAt(start + delta);
    QMouseEvent move(
        QEvent::MouseMove, local + delta, start + delta, Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(target, &move);

    // The window moves by the pointer's delta, (30, 20), only for the left button.
    QCOMPARE(widget->pos(), moves ? origin + delta : origin);
}

int main(int argc, char **argv) { return runWidgetTest<tst_ClockWidget>(argc, argv); }

#include "tst_clockwidget.moc"
