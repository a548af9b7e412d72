// The local VYR service's configuration as a client sees it, as a plain copyable value, and the
// keys of its variant-map form.
#pragma once

#include <vyr_types/NetAddressData.h>

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>

namespace vyr
{
namespace config
{
    // Keys of the variant-map form of ConfigData.
    const QString OFFSET_LIMIT_MS = QStringLiteral("offset limit");
    const QString CORRECTION_STEP_MS = QStringLiteral("correction step ms");
    const QString NTP_SERVERS = QStringLiteral("servers");
    const QString GNSS_SERIAL_PORT_NAME = QStringLiteral("gps serial port");
    // Settings of the service that ConfigData does not hold.
    const QString GNSS_SERIAL_PORT_BAUD_RATE = QStringLiteral("gps serial port baud rate");
    const QString GNSS_SERIAL_PORT_PPS_PINOUT = QStringLiteral("gps serial port pps pinout");
    const QString GNSS_SENDER_SERIAL_PORT_NAME = QStringLiteral("gps sender serial port");
    const QString GNSS_SENDER_SERIAL_PORT_BAUD_RATE
        = QStringLiteral("gps sender serial port baud rate");
    const QString DEBUG_LOGGING = QStringLiteral("debug logging");
    const QString ADJTIMEX_TUNING = QStringLiteral("adjtimex tuning");
} // namespace config

class ConfigData
{
public:
    // Offset limit 0, correction step 25 ms, no servers, no GPS port: valid and standalone.
    ConfigData();

    // False when the correction step exceeds 500 ms.
    bool isValid() const;
    // Offset limit 0, correction step 4294967295 (so no longer valid), no servers, no GPS port.
    void clear();
    // Four display lines: GPS port, servers, correction limit, maximal correction step.
    QStringList description() const;

    // All four members; the servers compare in order.
    bool operator==(const ConfigData &other) const;
    bool operator!=(const ConfigData &other) const;

    // True when neither a GPS port nor any server is configured.
    bool isStandalone() const;

    // Empty or null: no GPS port.
    QString gpsSerialPort() const;
    void setGpsSerialPort(const QString &value);

    // Stores the list without duplicates: of equal addresses only the last occurrence stays.
    NetAddressDataList serverList() const;
    void setServerList(const NetAddressDataList &value);

    // Milliseconds.
    quint32 offsetLimit() const;
    void setOffsetLimit(quint32 value);

    // Milliseconds.
    quint32 correctionStep() const;
    void setCorrectionStep(quint32 value);

    // Keyed by the first four vyr::config keys. fromVariantMap() never fails: a missing or
    // unconvertible number gives 0 (the step too), servers are parsed with port 123 as default and
    // kept as parsed, unvalidated and with duplicates.
    QVariantMap toVariantMap() const;
    static ConfigData fromVariantMap(const QVariantMap &vm);

private:
    quint32 m_offset_limit;
    quint32 m_correction_step_milliseconds;
    NetAddressDataList m_server_list;
    QString m_gps_serial_port;
};

} // namespace vyr

Q_DECLARE_METATYPE(vyr::ConfigData)
