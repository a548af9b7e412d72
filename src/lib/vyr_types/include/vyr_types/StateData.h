// One snapshot of the local VYR service's state, as a plain copyable value.
//
// Units: durations, uptimes, the correction sum and the *Ms offsets are milliseconds; the system
// time is milliseconds since the Unix epoch, UTC; the *Sec offsets are seconds; localTimeOffset()
// is seconds east of UTC. Setters store what they are given, without range checks; the only
// judgement of plausibility is isValid().
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>

namespace vyr
{

class StateData
{
public:
    // Every number 0, both texts null, no init values.
    StateData();
    StateData(const StateData &other);
    StateData &operator=(const StateData &other);

    qint64 uptime() const;
    void setUptime(qint64 value);

    // Milliseconds since the Unix epoch, UTC.
    qint64 systemTime() const;
    void setSystemTime(qint64 value);

    // Seconds east of UTC of the machine that built the variant map this record came from;
    // 2147483647 when that map held no readable offset, 0 for a record not built by fromVM().
    qint32 localTimeOffset() const;

    qint64 lastSyncUptime() const;
    void setLastSyncUptime(qint64 value);

    qint64 correctionSum() const;
    void setCorrectionSum(qint64 value);

    // Each offset is held in milliseconds and in seconds; each setter writes both halves. A value
    // set in seconds keeps its seconds exactly and its milliseconds truncated toward zero
    // (1.005 s gives 1004 ms). A NaN gives 0 ms; beyond the qint64 range the milliseconds saturate.
    qint64 lastOffsetMs() const;
    void setLastOffsetMs(qint64 value);
    double lastOffsetSec() const;
    void setLastOffsetSec(double val);

    qint64 peakOffsetMs() const;
    void setPeakOffsetMs(qint64 value);
    double peakOffsetSec() const;
    void setPeakOffsetSec(double val);

    // The whole status word; bits 8-31 have no accessor and are carried unchanged.
    qint32 errorFlags() const;
    void setErrorFlags(qint32 value);

    int gpsSatelliteCount() const;
    void setGpsSatelliteCount(int value);

    int gpsGlonassSatelliteCount() const;
    void setGpsGlonassSatelliteCount(int value);

    int gpsVisibleSatelliteCount() const;
    void setGpsVisibleSatelliteCount(int value);

    int gpsGlonassVisibleSatelliteCount() const;
    void setGpsGlonassVisibleSatelliteCount(int value);

    qint32 stratum() const;
    void setStratum(qint32 value);

    // In the units the service reports.
    double gpsLatitude() const;
    void setGpsLatitude(double value);

    double gpsLongitude() const;
    void setGpsLongitude(double value);

    QString currentSource() const;
    void setCurrentSource(const QString &value);

    QString version() const;
    void setVersion(const QString &value);

    // Names of the optional variant-map keys that fromVM() found present.
    QStringList initValues() const;

    // Status word fields. The two state setters only add bits to their field (cut to its width)
    // and never remove any; rewrite the word with setErrorFlags() or clear() to lower a state.
    int timeCorrectorState() const; // 0 to 3
    void setTimeKeeperState(int value);
    // A port is bound when its bit is clear.
    bool isNtpPrimaryPortBound() const;
    void setNtpPrimaryPortBound(bool value);
    bool isNtpAdditionalPortBound() const;
    void setNtpAdditionalPortBound(bool value);
    bool isDovanePortBound() const;
    void setDovanePortBound(bool value);
    int gpsState() const; // 0 to 7
    void setGpsState(int value);

    // Uptime minus last-sync uptime, in ms; negative when the last sync lies "in the future".
    // A difference beyond qint64 gives the nearer end of its range.
    qint64 syncAge() const;
    // True when uptime > 0, uptime >= last-sync uptime, system time > 0 and the version is not
    // empty.
    bool isValid() const;
    // Back to the default-built values, localTimeOffset() and initValues() included.
    void clear();

    // Compares every member but localTimeOffset() and initValues(); the four doubles compare with
    // qFuzzyCompare, so 0 equals only 0 and a NaN is unequal even to itself (unless compared with
    // the very same object).
    bool operator==(const StateData &other) const;
    bool operator!=(const StateData &other) const;

    // Variant-map form: durations and offsets in seconds, the system time as a UTC text and the
    // current UTC offset of this machine. fromVM() never fails: whatever the map lacks or holds
    // in an unusable form stays at its default (0, empty; 2147483647 for the offset).
    // Seconds become milliseconds as in setLastOffsetSec(): truncated, NaN 0, saturated at the
    // ends.
    QVariantMap toVM() const;
    static StateData fromVM(const QVariantMap &vm);

private:
    qint64 m_uptime_ms;
    qint64 m_system_time;
    qint32 m_local_time_offset;
    qint64 m_last_sync_uptime_ms;
    qint64 m_correction_sum_ms;
    qint64 m_last_offset_ms;
    double m_last_offset_sec;
    qint64 m_peak_offset_ms;
    double m_peak_offset_sec;
    qint32 m_errors;
    qint32 m_gps_satellite_count;
    qint32 m_glonass_satellite_count;
    qint32 m_gps_visible_satellite_count;
    qint32 m_glonass_visible_satellite_count;
    qint32 m_stratum;
    double m_gps_latitude;
    double m_gps_longitude;
    QString m_current_source;
    QString m_version;
    QStringList m_init_values;
};

} // namespace vyr
