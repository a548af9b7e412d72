#include <vyr_types/ConfigData.h>

#include <QCoreApplication>

#include <algorithm>
#include <numeric>
#include <vector>

namespace vyr
{

namespace
{

    // A number from the variant-map form; 0 when the key is missing or the value does not convert.
    quint32 toUInt32(const QVariant &value)
    {
        if (value.type() == QVariant::UInt)
            return value.toUInt();
        QVariant converted = value;
        if (!converted.convert(QMetaType::UInt))
            return 0;
        return converted.toUInt();
    }

} // namespace

ConfigData::ConfigData()
    : m_offset_limit(0)
    , m_correction_step_milliseconds(25)
{
}

bool ConfigData::isValid() const { return m_correction_step_milliseconds <= 500; }

void ConfigData::clear()
{
    m_offset_limit = 0;
    m_correction_step_milliseconds = 4294967295u;
    m_server_list.clear();
    m_gps_serial_port = QString();
}

QStringList ConfigData::description() const
{
    QStringList lines;
    if (!m_gps_serial_port.isEmpty())
        lines << QCoreApplication::translate("QObject", "GPS port: %1").arg(m_gps_serial_port);
    else
        lines << QCoreApplication::translate("QObject", "GPS port is not set");

    if (!m_server_list.isEmpty()) {
        QStringList servers;
        for (const NetAddressData &server : m_server_list)
            servers << server.toString();
        lines << QCoreApplication::translate("QObject", "Servers: %1")
                     .arg(servers.join(QStringLiteral(", ")));
    } else {
        lines << QCoreApplication::translate("QObject", "Servers are not set");
    }

    lines << QCoreApplication::translate("QObject", "Corr. limit: %1").arg(m_offset_limit);
    lines << QCoreApplication::translate("QObject", "Max. Corr. step: %1")
                 .arg(m_correction_step_milliseconds);
    return lines;
}

bool ConfigData::operator==(const ConfigData &other) const
{
    if (m_offset_limit != other.m_offset_limit)
        return false;
    if (m_correction_step_milliseconds != other.m_correction_step_milliseconds)
        return false;
    if (m_gps_serial_port != other.m_gps_serial_port)
        return false;
    if (m_server_list.size() != other.m_server_list.size())
        return false;
    for (int i = 0; i < m_server_list.size(); ++i) {
        if (m_server_list.at(i) != other.m_server_list.at(i))
            return false;
    }
    return true;
}

bool ConfigData::operator!=(const ConfigData &other) const { return !(*this == other); }

bool ConfigData::isStandalone() const
{
    return m_gps_serial_port.isEmpty() && m_server_list.isEmpty();
}

QString ConfigData::gpsSerialPort() const { return m_gps_serial_port; }

void ConfigData::setGpsSerialPort(const QString &value) { m_gps_serial_port = value; }

NetAddressDataList ConfigData::serverList() const { return m_server_list; }

void ConfigData::setServerList(const NetAddressDataList &value)
{
    // Of each group of equal addresses only the last stays, and what stays keeps its order. The
    // list comes from the service's message, which may carry a hundred thousand servers, so the
    // groups are found by sorting the positions by address, equal addresses in position order,
    // and not by comparing every entry with every other.
    const int count = value.size();
    std::vector<int> order(value.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&value](int left, int right) {
        const NetAddressData &a = value.at(left);
        const NetAddressData &b = value.at(right);
        // Case-sensitive, and 0 for a null and an empty host, as the record's equality has it.
        const int hosts = QString::compare(a.host(), b.host(), Qt::CaseSensitive);
        if (hosts != 0)
            return hosts < 0;
        if (a.port() != b.port())
            return a.port() < b.port();
        return left < right;
    });
    // The last position of each group in that order is the one that stays.
    std::vector<bool> kept(value.size(), false);
    for (int i = 0; i < count; ++i)
        kept[order[i]] = i + 1 == count || !(value.at(order[i]) == value.at(order[i + 1]));

    NetAddressDataList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (kept[i])
            list.append(value.at(i));
    }
    m_server_list = list;
}

quint32 ConfigData::offsetLimit() const { return m_offset_limit; }

void ConfigData::setOffsetLimit(quint32 value) { m_offset_limit = value; }

quint32 ConfigData::correctionStep() const { return m_correction_step_milliseconds; }

void ConfigData::setCorrectionStep(quint32 value) { m_correction_step_milliseconds = value; }

QVariantMap ConfigData::toVariantMap() const
{
    QVariantMap vm;
    vm.insert(config::OFFSET_LIMIT_MS, QVariant::fromValue<uint>(m_offset_limit));
    vm.insert(
        config::CORRECTION_STEP_MS, QVariant::fromValue<uint>(m_correction_step_milliseconds));
    QStringList servers;
    for (const NetAddressData &server : m_server_list)
        servers << server.toString();
    vm.insert(config::NTP_SERVERS, servers);
    vm.insert(config::GNSS_SERIAL_PORT_NAME, m_gps_serial_port);
    return vm;
}

ConfigData ConfigData::fromVariantMap(const QVariantMap &vm)
{
    ConfigData result;
    result.m_offset_limit = toUInt32(vm.value(config::OFFSET_LIMIT_MS));
    result.m_correction_step_milliseconds = toUInt32(vm.value(config::CORRECTION_STEP_MS));
    const QStringList servers = vm.value(config::NTP_SERVERS).toStringList();
    for (const QString &text : servers)
        result.m_server_list.append(
            NetAddressData::fromString(text, NetAddressData::NTP_DEFAULT_PORT));
    result.m_gps_serial_port = vm.value(config::GNSS_SERIAL_PORT_NAME).toString();
    return result;
}

} // namespace vyr
