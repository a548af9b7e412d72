/*
 * Holds one snapshot of the time service's state and converts it to and from a QVariantMap. Most
 * fields have plain accessors. The two offsets are stored both in milliseconds and in seconds, and
 * each setter refreshes the other form. m_errors packs several status fields into one bit word,
 * which the flag accessors read and write through the masks below. toVM() writes seconds, text
 * timestamps and nested satellite and position maps. fromVM() reads the same keys back, turns
 * missing or unreadable values into zero through QVariant's defaults, and records in initValues()
 * which optional keys were present.
 */
#include <vyr_types/StateData.h>

#include <QDateTime>
#include <QVariantList>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vyr
{

namespace
{

    // Bit layout of m_errors: bits 0-1 hold the time-corrector state; bits 2, 3 and 4 are set when
    // the matching port is not bound; bits 5-7 hold the GPS state. For example, 0x6C has bits 2,
    // 3, 5 and 6 set, so both NTP ports are unbound and gpsState() is 3.
    const qint32 WATCHMAKER_ERROR_MASK = 3;
    const qint32 NTP_PRIMARY_PORT_ERROR_MASK = 4;
    const qint32 NTP_SECONDARY_PORT_ERROR_MASK = 8;
    const qint32 DOVANE_PORT_ERROR_MASK = 16;
    const qint32 GPS_ERROR_MASK = 0xE0;
    const qint32 GPS_ERROR_OFFSET = 5;

    // Returned for an offset text that is absent or unreadable, instead of 0, so that a real
    // offset of zero (UTC itself) stays distinguishable.
    const qint32 NO_OFFSET = std::numeric_limits<qint32>::max();

    // The form of timeISO8601_utc written by toVM(); utcTextToMs() reads the same form back in two
    // pieces split at the T.
    const QString TIME_FORMAT = QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz");
    const QString KEY_OFFSET_TEXT = QStringLiteral("timeISO8601_offset");

    // Seconds to milliseconds, truncated toward zero. A plain cast is undefined for a NaN or a
    // value outside qint64, and such values do arrive through the setters and the variant map: a
    // NaN gives 0, anything beyond the range gives its nearest end.
    qint64 secToMs(double sec)
    {
        if (std::isnan(sec))
            return 0;
        // Truncation example: 1.2345 s gives 1234.5 ms and so 1234; -0.0015 s gives -1.5 and so
        // -1.
        const double ms = sec * 1000.0;
        // 2^63 is exact as a double; every double below it converts without overflow.
        if (ms >= 9223372036854775808.0)
            return std::numeric_limits<qint64>::max();
        // -2^63 is itself a qint64 value, so returning min for equality gives the same number a
        // cast would.
        if (ms <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(ms);
    }

    QString offsetISO8601()
    {
        // Uses this machine's zone at the moment of the call, not the stored system time. Example:
        // offsetFromUtc() of -12600 s is -210 minutes, printed as -03:30; leftover seconds are
        // dropped by the integer division.
        const int totalMinutes = QDateTime::currentDateTime().offsetFromUtc() / 60;
        const char sign = totalMinutes < 0 ? '-' : '+';
        const int magnitude = std::abs(totalMinutes);
        return QString::asprintf("%c%02d:%02d", sign, magnitude / 60, magnitude % 60);
    }

    // Seconds east of UTC from "[+-]hh[:mm[:ss]]"; NO_OFFSET when the text is none, or when its
    // value does not fit 32 bits (it could not be told from a real offset after wrapping).
    qint32 fromOffsetISO8601(const QString &value)
    {
        // Worked example: "-05:30" splits into "-05" and "30". The first part reads as -5, and the
        // next is subtracted because the sign applies to the whole text, giving -330 minutes; the
        // padding loop below turns this into -19800 seconds. An empty text gives one empty part,
        // which fails toInt and so yields NO_OFFSET.
        const QStringList parts = value.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        const bool negative = parts.first().startsWith(QLatin1Char('-'));
        // Each part is a 32-bit number and there are at most three, so 64 bits cannot overflow.
        qint64 seconds = 0;
        for (int i = 0; i < parts.size(); ++i) {
            bool ok = false;
            const qint64 part = parts.at(i).toInt(&ok, 10);
            if (!ok)
                return NO_OFFSET;
            if (i > 3)
                return NO_OFFSET;
            if (i == 0 || !negative)
                seconds = seconds * 60 + part;
            else
                seconds = seconds * 60 - part;
        }
        if (parts.size() > 3)
            return NO_OFFSET;
        // Missing minutes or seconds count as zero: "+03" leaves the loop as 3, and two
        // multiplications make 10800.
        for (int i = parts.size(); i < 3; ++i)
            seconds *= 60;
        if (seconds < std::numeric_limits<qint32>::min()
            || seconds > std::numeric_limits<qint32>::max())
            return NO_OFFSET;
        return static_cast<qint32>(seconds);
    }

    // Milliseconds since the epoch of a "yyyy-MM-ddThh:mm:ss.zzz" UTC text, 0 when it does not
    // match.
    // Date and clock time are parsed apart and joined as UTC: QDateTime::fromString() would read
    // them as local time first and reject a moment that falls into this machine's daylight-saving
    // gap.
    qint64 utcTextToMs(const QString &text)
    {
        // Without a T separator the text cannot match, so the time stays 0, which isValid()
        // rejects.
        const int t = text.indexOf(QLatin1Char('T'));
        if (t < 0)
            return 0;
        const QDate date = QDate::fromString(text.left(t), QStringLiteral("yyyy-MM-dd"));
        const QTime time = QTime::fromString(text.mid(t + 1), QStringLiteral("hh:mm:ss.zzz"));
        if (!date.isValid() || !time.isValid())
            return 0;
        return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    }

    // One element of the gnss_satellites list; fromVM() reads these same keys back and picks the
    // target fields by the name value.
    QVariantMap satelliteEntry(const QString &name, int used, int visible)
    {
        QVariantMap entry;
        entry.insert(QStringLiteral("name"), name);
        entry.insert(QStringLiteral("used_cnt"), used);
        entry.insert(QStringLiteral("visible_cnt"), visible);
        return entry;
    }

} // namespace

// Everything starts at zero and the strings start empty, so a default object fails isValid(), and
// satellite counts stay zero when fromVM() finds no matching entry.
StateData::StateData()
    : m_uptime_ms(0)
    , m_system_time(0)
    , m_local_time_offset(0)
    , m_last_sync_uptime_ms(0)
    , m_correction_sum_ms(0)
    , m_last_offset_ms(0)
    , m_last_offset_sec(0.0)
    , m_peak_offset_ms(0)
    , m_peak_offset_sec(0.0)
    , m_errors(0)
    , m_gps_satellite_count(0)
    , m_glonass_satellite_count(0)
    , m_gps_visible_satellite_count(0)
    , m_glonass_visible_satellite_count(0)
    , m_stratum(0)
    , m_gps_latitude(0.0)
    , m_gps_longitude(0.0)
{
}

StateData::StateData(const StateData &other) = default;

StateData &StateData::operator=(const StateData &other) = default;

qint64 StateData::uptime() const { return m_uptime_ms; }

void StateData::setUptime(qint64 value) { m_uptime_ms = value; }

qint64 StateData::systemTime() const { return m_system_time; }

void StateData::setSystemTime(qint64 value) { m_system_time = value; }

qint32 StateData::localTimeOffset() const { return m_local_time_offset; }

qint64 StateData::lastSyncUptime() const { return m_last_sync_uptime_ms; }

void StateData::setLastSyncUptime(qint64 value) { m_last_sync_uptime_ms = value; }

qint64 StateData::correctionSum() const { return m_correction_sum_ms; }

void StateData::setCorrectionSum(qint64 value) { m_correction_sum_ms = value; }

qint64 StateData::lastOffsetMs() const { return m_last_offset_ms; }

// The millisecond and second forms of each offset are kept in step by whichever setter runs last;
// 1500 ms stores 1.5 s.
void StateData::setLastOffsetMs(qint64 value)
{
    m_last_offset_ms = value;
    m_last_offset_sec = static_cast<double>(value) / 1000.0;
}

double StateData::lastOffsetSec() const { return m_last_offset_sec; }

// This direction truncates: 0.0019 s stores 1 ms while the seconds keep the exact value, so the
// two forms can differ below a millisecond.
void StateData::setLastOffsetSec(double val)
{
    m_last_offset_sec = val;
    m_last_offset_ms = secToMs(val);
}

qint64 StateData::peakOffsetMs() const { return m_peak_offset_ms; }

void StateData::setPeakOffsetMs(qint64 value)
{
    m_peak_offset_ms = value;
    m_peak_offset_sec = static_cast<double>(value) / 1000.0;
}

double StateData::peakOffsetSec() const { return m_peak_offset_sec; }

void StateData::setPeakOffsetSec(double val)
{
    m_peak_offset_sec = val;
    m_peak_offset_ms = secToMs(val);
}

qint32 StateData::errorFlags() const { return m_errors; }

void StateData::setErrorFlags(qint32 value) { m_errors = value; }

int StateData::gpsSatelliteCount() const { return m_gps_satellite_count; }

void StateData::setGpsSatelliteCount(int value) { m_gps_satellite_count = value; }

int StateData::gpsGlonassSatelliteCount() const { return m_glonass_satellite_count; }

void StateData::setGpsGlonassSatelliteCount(int value) { m_glonass_satellite_count = value; }

int StateData::gpsVisibleSatelliteCount() const { return m_gps_visible_satellite_count; }

void StateData::setGpsVisibleSatelliteCount(int value) { m_gps_visible_satellite_count = value; }

int StateData::gpsGlonassVisibleSatelliteCount() const { return m_glonass_visible_satellite_count; }

void StateData::setGpsGlonassVisibleSatelliteCount(int value)
{
    m_glonass_visible_satellite_count = value;
}

qint32 StateData::stratum() const { return m_stratum; }

void StateData::setStratum(qint32 value) { m_stratum = value; }

double StateData::gpsLatitude() const { return m_gps_latitude; }

void StateData::setGpsLatitude(double value) { m_gps_latitude = value; }

double StateData::gpsLongitude() const { return m_gps_longitude; }

void StateData::setGpsLongitude(double value) { m_gps_longitude = value; }

QString StateData::currentSource() const { return m_current_source; }

void StateData::setCurrentSource(const QString &value) { m_current_source = value; }

QString StateData::version() const { return m_version; }

void StateData::setVersion(const QString &value) { m_version = value; }

QStringList StateData::initValues() const { return m_init_values; }

// Reads only bits 0-1, so the result is always 0 to 3.
int StateData::timeCorrectorState() const { return m_errors & WATCHMAKER_ERROR_MASK; }

void StateData::setTimeKeeperState(int value) { m_errors |= (value & WATCHMAKER_ERROR_MASK); }

// A set bit means the port is not bound, so a cleared bit, as after construction, reads as bound.
bool StateData::isNtpPrimaryPortBound() const
{
    return (m_errors & NTP_PRIMARY_PORT_ERROR_MASK) == 0;
}

void StateData::setNtpPrimaryPortBound(bool value)
{
    if (value)
        m_errors &= ~NTP_PRIMARY_PORT_ERROR_MASK;
    else
        m_errors |= NTP_PRIMARY_PORT_ERROR_MASK;
}

bool StateData::isNtpAdditionalPortBound() const
{
    return (m_errors & NTP_SECONDARY_PORT_ERROR_MASK) == 0;
}

void StateData::setNtpAdditionalPortBound(bool value)
{
    if (value)
        m_errors &= ~NTP_SECONDARY_PORT_ERROR_MASK;
    else
        m_errors |= NTP_SECONDARY_PORT_ERROR_MASK;
}

bool StateData::isDovanePortBound() const { return (m_errors & DOVANE_PORT_ERROR_MASK) == 0; }

void StateData::setDovanePortBound(bool value)
{
    if (value)
        m_errors &= ~DOVANE_PORT_ERROR_MASK;
    else
        m_errors |= DOVANE_PORT_ERROR_MASK;
}

// Masks before shifting, so the result is 0 to 7 even when m_errors is negative.
int StateData::gpsState() const { return (m_errors & GPS_ERROR_MASK) >> GPS_ERROR_OFFSET; }

void StateData::setGpsState(int value)
{
    // Cut to the field before shifting, so a large or negative value cannot shift into the sign.
    m_errors |= ((value & (GPS_ERROR_MASK >> GPS_ERROR_OFFSET)) << GPS_ERROR_OFFSET);
}

// Both uptimes come from the service as they are, so the difference may not fit: it stops at
// the nearer end of the range instead of wrapping.
qint64 StateData::syncAge() const
{
    qint64 age = 0;
    // When the subtraction overflows, the sign of the last sync picks the end. Uptime near the
    // qint64 maximum minus a negative last sync overflows upward and gives max. A positive last
    // sync can only overflow downward and gives min.
    if (!__builtin_sub_overflow(m_uptime_ms, m_last_sync_uptime_ms, &age))
        return age;
    return m_last_sync_uptime_ms < 0 ? std::numeric_limits<qint64>::max()
                                     : std::numeric_limits<qint64>::min();
}

bool StateData::isValid() const
{
    // Needs a positive uptime, a last sync no later than that uptime, a positive system time and a
    // version text. A map read by fromVM() whose time text failed to parse therefore yields an
    // invalid object.
    return m_uptime_ms > 0 && m_uptime_ms >= m_last_sync_uptime_ms && m_system_time > 0
        && !m_version.isEmpty();
}

// Replacing the whole object also empties initValues() and resets the local time offset.
void StateData::clear() { *this = StateData(); }

bool StateData::operator==(const StateData &other) const
{
    // Doubles go through qFuzzyCompare, a relative comparison, while the millisecond forms of the
    // offsets must match exactly.
    if (&other == this)
        return true;
    return m_uptime_ms == other.m_uptime_ms && m_system_time == other.m_system_time
        && m_last_sync_uptime_ms == other.m_last_sync_uptime_ms
        && m_correction_sum_ms == other.m_correction_sum_ms
        && m_last_offset_ms == other.m_last_offset_ms
        && qFuzzyCompare(m_last_offset_sec, other.m_last_offset_sec)
        && m_peak_offset_ms == other.m_peak_offset_ms
        && qFuzzyCompare(m_peak_offset_sec, other.m_peak_offset_sec) && m_errors == other.m_errors
        && m_gps_satellite_count == other.m_gps_satellite_count
        && m_glonass_satellite_count == other.m_glonass_satellite_count
        && m_gps_visible_satellite_count == other.m_gps_visible_satellite_count
        && m_glonass_visible_satellite_count == other.m_glonass_visible_satellite_count
        && m_stratum == other.m_stratum && qFuzzyCompare(m_gps_latitude, other.m_gps_latitude)
        && qFuzzyCompare(m_gps_longitude, other.m_gps_longitude)
        && m_current_source == other.m_current_source && m_version == other.m_version;
}

bool StateData::operator!=(const StateData &other) const { return !(*this == other); }

QVariantMap StateData::toVM() const
{
    QVariantMap vm;
    vm.insert(QStringLiteral("stratum"), m_stratum);
    vm.insert(QStringLiteral("version"), m_version);
    // Milliseconds are sent as fractional seconds; fromVM() turns them back through secToMs(),
    // which truncates.
    vm.insert(QStringLiteral("uptime_sec"), static_cast<double>(m_uptime_ms) / 1000.0);
    vm.insert(QStringLiteral("last_sync_uptime_sec"),
        static_cast<double>(m_last_sync_uptime_ms) / 1000.0);
    vm.insert(QStringLiteral("timeISO8601_utc"),
        QDateTime::fromMSecsSinceEpoch(m_system_time, Qt::UTC).toString(TIME_FORMAT));
    // The offset text describes the zone of the machine running toVM(), not m_local_time_offset.
    vm.insert(KEY_OFFSET_TEXT, offsetISO8601());
    vm.insert(
        QStringLiteral("correction_sum_sec"), static_cast<double>(m_correction_sum_ms) / 1000.0);
    vm.insert(QStringLiteral("last_offset_sec"), m_last_offset_sec);
    vm.insert(QStringLiteral("peak_offset_sec"), m_peak_offset_sec);
    vm.insert(QStringLiteral("current_source"), m_current_source);
    vm.insert(QStringLiteral("errors"), m_errors);
    const QVariantList satellites {
        satelliteEntry(QStringLiteral("gps"), m_gps_satellite_count, m_gps_visible_satellite_count),
        satelliteEntry(QStringLiteral("glonass"), m_glonass_satellite_count,
            m_glonass_visible_satellite_count),
    };
    vm.insert(QStringLiteral("gnss_satellites"), satellites);
    QVariantMap position;
    position.insert(QStringLiteral("latitude"), m_gps_latitude);
    position.insert(QStringLiteral("longitude"), m_gps_longitude);
    vm.insert(QStringLiteral("gnss"), position);
    return vm;
}

StateData StateData::fromVM(const QVariantMap &vm)
{
    StateData result;
    // Only keys listed here are recorded. This lets a caller tell an absent offset text from one
    // that was sent but unreadable, since both give NO_OFFSET.
    const QStringList optionalKeys { KEY_OFFSET_TEXT };
    for (const QString &key : optionalKeys) {
        if (vm.contains(key))
            result.m_init_values.append(key);
    }

    // Missing or unconvertible values become 0 or an empty string through QVariant's defaults.
    result.m_stratum = vm.value(QStringLiteral("stratum")).toInt();
    result.m_version = vm.value(QStringLiteral("version")).toString();
    result.m_uptime_ms = secToMs(vm.value(QStringLiteral("uptime_sec")).toDouble());
    result.m_last_sync_uptime_ms
        = secToMs(vm.value(QStringLiteral("last_sync_uptime_sec")).toDouble());
    result.m_correction_sum_ms = secToMs(vm.value(QStringLiteral("correction_sum_sec")).toDouble());
    // The setters fill both the seconds and the millisecond form of each offset, clamping through
    // secToMs().
    result.setLastOffsetSec(vm.value(QStringLiteral("last_offset_sec")).toDouble());
    result.setPeakOffsetSec(vm.value(QStringLiteral("peak_offset_sec")).toDouble());
    result.m_current_source = vm.value(QStringLiteral("current_source")).toString();
    result.m_errors = vm.value(QStringLiteral("errors")).toInt();

    // An absent or malformed time text gives 0.
    result.m_system_time = utcTextToMs(vm.value(QStringLiteral("timeISO8601_utc")).toString());

    result.m_local_time_offset = fromOffsetISO8601(vm.value(KEY_OFFSET_TEXT).toString());

    const QVariantList satellites = vm.value(QStringLiteral("gnss_satellites")).toList();
    // Entries with other names are skipped; if a name repeats, the later entry wins.
    for (const QVariant &element : satellites) {
        const QVariantMap entry = element.toMap();
        const QString name = entry.value(QStringLiteral("name")).toString();
        const int used = entry.value(QStringLiteral("used_cnt")).toInt();
        const int visible = entry.value(QStringLiteral("visible_cnt")).toInt();
        if (name == QLatin1String("gps")) {
            result.m_gps_satellite_count = used;
            result.m_gps_visible_satellite_count = visible;
        } else if (name == QLatin1String("glonass")) {
            result.m_glonass_satellite_count = used;
            result.m_glonass_visible_satellite_count = visible;
        }
    }

    // A missing or non-map gnss value leaves both coordinates at 0.0.
    const QVariantMap position = vm.value(QStringLiteral("gnss")).toMap();
    result.m_gps_latitude = position.value(QStringLiteral("latitude")).toDouble();
    result.m_gps_longitude = position.value(QStringLiteral("longitude")).toDouble();
    return result;
}

} // namespace vyr
