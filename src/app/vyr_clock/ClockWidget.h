// The clock's only window: an always-on-top dialog window, frameless unless made resizeable, with
// two seven-segment lines, the time above and the date below, from the machine's own clock in
// UTC or local time. The background tells the synchronisation health that the client last
// received (see statusVerdict()); the digits never come from the service.
//
// A context menu hides or shows the date, switches between UTC and local time, sets the opacity
// and closes the window; the left button drags it. The view choices live in the application's
// default QSettings under "time_format", "date_format", "hide_date", "show_local_time" and
// "opacity", all written back at every construction, and the window geometry under "geometry",
// saved once the window has kept still for a second, never in full screen.
//
// Timers, on the GUI thread: a 20 ms display refresh, a 500 ms status check, a 1000 ms geometry
// check.
#pragma once

#include "ClockTexts.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <QWidget>

class QLCDNumber;
class tst_ClockDisplay;
class tst_ClockWidget;

namespace vyr
{

class Clock;

class ClockWidget : public QWidget
{
    Q_OBJECT

public:
    // `client` is polled every 500 ms; it is not owned and must outlive the window.
    explicit ClockWidget(vyr::Clock *client, QWidget *parent = nullptr);
    ~ClockWidget() override;

    // With a frame that can be resized when true, frameless when false. Changing the flags of a
    // shown window hides it, so call this before show().
    void setResizeable(bool val);
    // True covers the whole desktop from (0, 0); false leaves full screen and restores the stored
    // geometry, if there is one, at most as large as the desktop's available area.
    void setFullScreen(bool val);

private slots:
    void checkTimestamps();
    void checkAndSaveGeometry();

private:
    friend class ::tst_ClockDisplay;
    friend class ::tst_ClockWidget;

    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    void buildContextMenu();
    // The display refresh; timerEvent runs it.
    void refresh();
    // Restarts the refresh timer so that it ticks just after the wall clock's second turns, when
    // the tick at `ms_of_second` lies elsewhere; at most once per 2 s.
    void alignRefresh(int ms_of_second);
    // Saves the geometry when the last move or resize lies 1001 to 1999 ms back and the window is
    // not in full screen; one of the 1000 ms checks falls into that span.
    void saveGeometryIfSettled(qint64 since_change_ms);

    vyr::Clock *const m_client;
    QLCDNumber *const m_time_line;
    QLCDNumber *const m_date_line;
    QDateTime last_dt_display;
    QPoint m_first_event_pos;
    bool m_show_red = false;
    QElapsedTimer m_geometry_changed_etimer;
    bool m_fullscreen = false;
    QElapsedTimer timer_state_nored;
    QString m_time_format;
    QString m_date_format;
    bool hide_date = false;
    bool show_local_time = false;
    qreal opacity = 1.0;

    // The refresh formats only when the texts can change, and hands an LCD line a text only when
    // it differs from the one the line holds: both allocate, and the refresh runs every 20 ms.
    ClockTexts m_texts;
    QString m_time_line_text;
    QString m_date_line_text;
    // The 20 ms refresh timer (0 while it is being restarted) and the time of its last restart.
    int m_refresh_timer = 0;
    QElapsedTimer m_refresh_aligned;
};

} // namespace vyr
