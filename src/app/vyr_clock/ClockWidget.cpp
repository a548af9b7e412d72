/*
 * Runs the clock window. Construction reads the view choices from QSettings, repairs them, writes
 * them back and builds the context menu. After that, three timers drive the window. The 20 ms
 * refresh formats the machine's clock through ClockTexts and hands only changed text to the two
 * LCD lines, realigning its own phase through refreshRealignDelay(). The 500 ms check polls the
 * client and paints the background from statusVerdict(). The 1000 ms check saves the geometry once
 * moves and resizes have settled. Menu actions flip the same fields that refresh() reads each tick
 * and store them at once.
 */
#include "ClockWidget.h"

#include "Clock.h"
#include "RefreshPhase.h"
#include "StatusColor.h"

#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QIcon>
#include <QKeySequence>
#include <QLCDNumber>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vyr
{

namespace
{
    const QString time_format_key = QStringLiteral("time_format");
    const QString date_format_key = QStringLiteral("date_format");
    const QString hide_date_key = QStringLiteral("hide_date");
    const QString show_local_time_key = QStringLiteral("show_local_time");
    const QString opacity_key = QStringLiteral("opacity");
    const QString geometry_key = QStringLiteral("geometry");
    const QString default_time_format = QStringLiteral("hh:mm:ss");
    const QString default_date_format = QStringLiteral("yyyy-MM-dd");

    constexpr int refresh_interval_ms = 20;
    constexpr int status_interval_ms = 500;
    // Also the settle span of saveGeometryIfSettled(): a change must lie more than one and less
    // than two of these intervals back.
    constexpr int geometry_interval_ms = 1000;
    // An opacity entry starts checked when the stored opacity lies this close to its value.
    constexpr qreal opacity_match = 0.19;
} // namespace

ClockWidget::ClockWidget(vyr::Clock *client, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_time_line(new QLCDNumber(this))
    , m_date_line(new QLCDNumber(this))
{
    setWindowTitle(tr("VYR Clock"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/vyr-clock.png")));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_time_line);
    layout->addWidget(m_date_line);
    for (QLCDNumber *line : { m_time_line, m_date_line }) {
        line->setDigitCount(10);
        line->setSegmentStyle(QLCDNumber::Flat);
    }

    // Both calls come before any show(). With m_fullscreen still false, the second one restores
    // the stored geometry; main() may call both again with the command-line choices.
    setResizeable(false);
    setFullScreen(m_fullscreen);

    {
        QSettings settings;
        m_time_format = settings.value(time_format_key, default_time_format).toString();
        m_date_format = settings.value(date_format_key, default_date_format).toString();
        hide_date = settings.value(hide_date_key, false).toBool();
        show_local_time = settings.value(show_local_time_key, false).toBool();
        // A stored opacity that is not a number, or not above 0, would make an invisible window
        // that stays on top, with no entry of the menu checked: take the default instead, and
        // store it below.
        bool is_number = false;
        opacity = settings.value(opacity_key, 1.0).toReal(&is_number);
        if (!is_number || !std::isfinite(opacity) || opacity <= 0.0)
            opacity = 1.0;
        if (m_time_format.isEmpty())
            m_time_format = default_time_format;
        if (m_date_format.isEmpty())
            m_date_format = default_date_format;

        // Every key is written back, so a missing, empty or unusable value is replaced by its
        // default in the store too.
        settings.setValue(time_format_key, m_time_format);
        settings.setValue(date_format_key, m_date_format);
        settings.setValue(hide_date_key, hide_date);
        settings.setValue(show_local_time_key, show_local_time);
        settings.setValue(opacity_key, opacity);
    }
    setWindowOpacity(opacity);

    buildContextMenu();

    // The id is kept so that alignRefresh() can kill and restart this timer.
    m_refresh_timer = startTimer(refresh_interval_ms, Qt::CoarseTimer);
    auto *status_timer = new QTimer(this);
    connect(status_timer, &QTimer::timeout, this, &ClockWidget::checkTimestamps);
    status_timer->start(status_interval_ms);
    auto *geometry_timer = new QTimer(this);
    connect(geometry_timer, &QTimer::timeout, this, &ClockWidget::checkAndSaveGeometry);
    geometry_timer->start(geometry_interval_ms);
    // Started here so that the 10 s grace of statusVerdict() counts from construction: a window
    // that never sees a healthy service stays uncoloured for its first 10 s.
    timer_state_nored.start();
}

ClockWidget::~ClockWidget() = default;

void ClockWidget::buildContextMenu()
{
    auto *menu = new QMenu(this);

    menu->addSection(tr("View"));
    QAction *date_action = menu->addAction(tr("Show/hide date"));
    date_action->setShortcut(QKeySequence());
    // Takes effect at the next refresh, which reads hide_date every tick.
    connect(date_action, &QAction::triggered, this, [this] {
        hide_date = !hide_date;
        QSettings().setValue(hide_date_key, hide_date);
    });
    QAction *time_action = menu->addAction(tr("UTC/local time"));
    time_action->setShortcut(QKeySequence());
    connect(time_action, &QAction::triggered, this, [this] {
        // The next refresh then asks for the other clock, and ClockTexts formats anew because
        // `local` and the time spec differ.
        show_local_time = !show_local_time;
        QSettings().setValue(show_local_time_key, show_local_time);
    });

    menu->addSection(tr("Opacity"));
    auto *opacity_group = new QActionGroup(this);
    // Levels lie 0.2 apart and the match is 0.19, so a stored value equal to a level checks only
    // that level: for 0.6, its neighbours differ by 0.2 and fail the test.
    const std::pair<const char *, qreal> levels[] = {
        { "100%", 1.0 },
        { "80%", 0.8 },
        { "60%", 0.6 },
        { "40%", 0.4 },
        { "20%", 0.2 },
    };
    for (const auto &[label, value] : levels) {
        QAction *action = menu->addAction(QString::fromLatin1(label));
        action->setShortcut(QKeySequence());
        // A structured binding cannot be captured directly before C++20, so the init-capture
        // copies it.
        connect(action, &QAction::triggered, this, [this, value = value] {
            setWindowOpacity(value);
            opacity = value;
            QSettings().setValue(opacity_key, opacity);
        });
        action->setCheckable(true);
        // Checked before joining the group, so a stored value between two levels checks both.
        action->setChecked(std::abs(opacity - value) < opacity_match);
        opacity_group->addAction(action);
    }

    menu->addSeparator();
    QAction *close_action = menu->addAction(tr("Close"));
    close_action->setShortcut(QKeySequence());
    connect(close_action, &QAction::triggered, this, &QWidget::close);

    setContextMenuPolicy(Qt::CustomContextMenu);
    // The requested position is ignored; the menu opens 2 px right of and below the pointer's
    // global position.
    connect(this, &QWidget::customContextMenuRequested, menu, [menu] {
        menu->show();
        menu->move(QCursor::pos() + QPoint(2, 2));
    });
}

void ClockWidget::setResizeable(bool val)
{
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, !val);
    setWindowFlags(flags);
}

void ClockWidget::setFullScreen(bool val)
{
    // Recorded even when no desktop is found, since saveGeometryIfSettled() reads it to keep
    // full-screen geometry out of the store.
    m_fullscreen = val;
    if (val) {
        // QApplication::desktop() itself is not deprecated in Qt 5.15, only parts of the
        // desktop widget; its own size is the size of the whole desktop.
        if (const QDesktopWidget *desktop = QApplication::desktop()) {
            setWindowState(windowState() | Qt::WindowFullScreen);
            // Spans the whole desktop, which may cover several screens.
            setGeometry(0, 0, desktop->width(), desktop->height());
        }
        return;
    }
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    const QSettings settings;
    // With nothing stored, the window keeps the size its layout gives it.
    if (!settings.contains(geometry_key))
        return;
    restoreGeometry(settings.value(geometry_key).toByteArray());
    // Qt restores a stored size as it is, however large, and a window larger than the desktop
    // costs its size in backing store memory: keep it within the desktop.
    if (const QScreen *desktop = screen()) {
        // For example, a stored 3000x2000 on an available area of 1920x1040 becomes 1920x1040. The
        // resize restarts the geometry stopwatch, so the bounded size is what gets saved later.
        const QSize bounded = size().boundedTo(desktop->availableVirtualSize());
        if (bounded != size())
            resize(bounded);
    }
}

void ClockWidget::timerEvent(QTimerEvent *) { refresh(); }

void ClockWidget::refresh()
{
    // Local time carries the LocalTime spec and UTC the UTC spec; ClockTexts keys its cache on
    // that spec.
    const QDateTime now
        = show_local_time ? QDateTime::currentDateTime() : QDateTime::currentDateTimeUtc();
    // Two refreshes within the same millisecond give equal instants; the second one does nothing.
    if (last_dt_display.isValid() && last_dt_display == now)
        return;
    last_dt_display = now;
    alignRefresh(now.time().msec());

    // The result is not needed: the comparisons below catch every change of text.
    m_texts.update(now, m_time_format, m_date_format, show_local_time);
    // An LCD line given the text it already holds does nothing; skipping it saves the allocations.
    if (m_texts.timeText() != m_time_line_text) {
        m_time_line_text = m_texts.timeText();
        m_time_line->display(m_time_line_text);
    }
    // While hidden, the date line keeps its old text; the comparison below brings it up to date
    // once it is shown again.
    if (hide_date) {
        if (!m_date_line->isHidden())
            m_date_line->hide();
        return;
    }
    if (m_date_line->isHidden())
        m_date_line->show();
    if (m_texts.dateText() != m_date_line_text) {
        m_date_line_text = m_texts.dateText();
        m_date_line->display(m_date_line_text);
    }
}

void ClockWidget::alignRefresh(int ms_of_second)
{
    // Once per 2 s at most, so that a timer that cannot be placed still ticks.
    if (m_refresh_aligned.isValid() && m_refresh_aligned.elapsed() < 2000)
        return;
    // With a 20 ms interval, a tick at ms 517 has phase 17, outside 1 to 6, so the delay is (3 −
    // 17 + 20) % 20 = 6 and the restart falls at ms 523. A tick at ms 503 has phase 3, gives −1
    // and is left alone.
    const int delay_ms = refreshRealignDelay(ms_of_second, refresh_interval_ms);
    if (delay_ms < 0)
        return;
    // Stamped before the restart, so the 2 s guard also covers the pending single shot.
    m_refresh_aligned.start();
    if (m_refresh_timer != 0)
        killTimer(m_refresh_timer);
    m_refresh_timer = 0;
    // A precise one-shot lands the restart on its target millisecond; the repeating timer stays
    // coarse.
    QTimer::singleShot(delay_ms, Qt::PreciseTimer, this, [this] {
        m_refresh_timer = startTimer(refresh_interval_ms, Qt::CoarseTimer);
        // in place of the tick that the restart left out
        refresh();
    });
}

void ClockWidget::checkTimestamps()
{
    const vyr::StateData state = m_client->state();
    QPalette pal = palette();
    const StatusVerdict verdict = statusVerdict(m_client->isConnected(), state.syncAge(),
        state.stratum(), timer_state_nored.elapsed(), m_show_red);
    // Only a healthy check restarts the stopwatch, so the grace counts from the last healthy
    // moment.
    if (verdict.healthy)
        timer_state_nored.start();
    m_show_red = verdict.show_red;
    // Without a colour, the palette is set back unchanged: during the grace, the background keeps
    // its last colour.
    if (verdict.color)
        pal.setBrush(QPalette::All, QPalette::Window, QBrush(*verdict.color, Qt::SolidPattern));
    setPalette(pal);
}

void ClockWidget::checkAndSaveGeometry()
{
    // Invalid until the first move or resize, which showing the window delivers.
    if (m_geometry_changed_etimer.isValid())
        saveGeometryIfSettled(m_geometry_changed_etimer.elapsed());
}

void ClockWidget::saveGeometryIfSettled(qint64 since_change_ms)
{
    // Once the change lies 2 s or more back, later checks do nothing, so a window that stays put
    // is saved only once.
    if (m_fullscreen || since_change_ms <= geometry_interval_ms
        || since_change_ms >= 2 * geometry_interval_ms)
        return;
    QSettings().setValue(geometry_key, saveGeometry());
}

void ClockWidget::mousePressEvent(QMouseEvent *event)
{
    // Global coordinates: the window's own moves would shift a position taken relative to the
    // widget.
    if (event->button() == Qt::LeftButton)
        m_first_event_pos = QCursor::pos();
}

void ClockWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint pointer = QCursor::pos();
    if (pointer == m_first_event_pos)
        return;
    // Moves by the pointer's travel since the last event, and takes the new position as the next
    // reference.
    move(pos() + pointer - m_first_event_pos);
    m_first_event_pos = QCursor::pos();
}

void ClockWidget::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Every move, whether from a drag, restoreGeometry() or the system, restarts the stopwatch, so
    // saving waits until the window has kept still.
    m_geometry_changed_etimer.start();
}

void ClockWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_geometry_changed_etimer.start();
}

} // namespace vyr
