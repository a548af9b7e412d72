// The two texts of the clock window for an instant: the time line, its format followed by " L"
// for local time or " U" for UTC, and the date line. Formatting allocates, and the window asks
// for the texts every 20 ms, so the texts are formatted again only when they can differ from the
// last ones.
#pragma once

#include <QDateTime>
#include <QString>

namespace vyr
{

class ClockTexts
{
public:
    // Brings the texts up to `now`. They are formatted anew when the second of `now` in its own
    // time spec, that time spec, `local` or either format differs from the last call, and on
    // every call while a format holds a sub-second field ('z'); otherwise the texts stay as they
    // are, which is what formatting would give. True when they were formatted anew.
    bool update(
        const QDateTime &now, const QString &time_format, const QString &date_format, bool local);

    // Empty before the first update.
    const QString &timeText() const { return m_time_text; }
    const QString &dateText() const { return m_date_text; }

private:
    QString m_time_text;
    QString m_date_text;
    // What the texts were formatted from.
    bool m_valid = false;
    qint64 m_second = 0;
    Qt::TimeSpec m_spec = Qt::UTC;
    bool m_local = false;
    bool m_sub_second = false;
    QString m_time_format;
    QString m_date_format;
};

} // namespace vyr
