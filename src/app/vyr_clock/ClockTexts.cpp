#include "ClockTexts.h"

namespace vyr
{

namespace
{
    // The second that `dt` shows, counted in its own spec: for local time this follows the local
    // wall clock, so a change of the UTC offset, which always comes with a jump of the local
    // time, starts another second as well.
    qint64 shownSecond(const QDateTime &dt)
    {
        return dt.date().toJulianDay() * 86400 + dt.time().msecsSinceStartOfDay() / 1000;
    }

    bool hasSubSecondField(const QString &format)
    {
        // Quoted text is not told apart: a quoted 'z' only costs a needless formatting.
        return format.contains(QLatin1Char('z'));
    }
} // namespace

bool ClockTexts::update(
    const QDateTime &now, const QString &time_format, const QString &date_format, bool local)
{
    const Qt::TimeSpec spec = now.timeSpec();
    // Only UTC and local time are keyed by their second; any other spec formats every time.
    const bool keyed = spec == Qt::UTC || spec == Qt::LocalTime;
    const qint64 second = shownSecond(now);
    if (m_valid && keyed && !m_sub_second && second == m_second && spec == m_spec
        && local == m_local && time_format == m_time_format && date_format == m_date_format)
        return false;

    m_time_text = now.toString(time_format) + (local ? QLatin1String(" L") : QLatin1String(" U"));
    m_date_text = now.toString(date_format);
    m_valid = true;
    m_second = second;
    m_spec = spec;
    m_local = local;
    m_time_format = time_format;
    m_date_format = date_format;
    m_sub_second = hasSubSecondField(time_format) || hasSubSecondField(date_format);
    return true;
}

} // namespace vyr
