/*
 * Implements the server address record. isValid() is the only place that checks anything: it runs
 * two anchored patterns over the host text and a range check over the port. fromString() splits a
 * text on colons without validating the result. The free operators define equality on host and
 * port, and an ordering that compares whole text forms.
 */
#include <vyr_types/NetAddressData.h>

#include <QRegExp>
#include <QStringList>

namespace vyr
{

namespace
{

    bool isValidHost(const QString &host)
    {
        if (host.isEmpty())
            return false;
        QRegExp ipv4(QStringLiteral(R"(^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.){3})"
                                    R"(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$)"));
        if (ipv4.exactMatch(host))
            return true;
        QRegExp hostName(
            QStringLiteral(R"(^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])\.)*)"
                           R"(([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\-]*[A-Za-z0-9])$)"));
        return hostName.exactMatch(host);
    }

    // Port 0, which fromString() gives for "host:abc", fails this check.
    bool isValidPort(int port) { return port >= 1 && port <= 65535; }

} // namespace

NetAddressData::NetAddressData()
    : m_port(0)
    , m_padding(0)
{
}

NetAddressData::NetAddressData(const NetAddressData &other)
    : m_host(other.m_host)
    , m_port(other.m_port)
    , m_padding(other.m_padding)
{
}

NetAddressData &NetAddressData::operator=(const NetAddressData &other)
{
    m_host = other.m_host;
    m_port = other.m_port;
    m_padding = other.m_padding;
    return *this;
}

bool NetAddressData::isValid() const { return isValidHost(m_host) && isValidPort(m_port); }

void NetAddressData::clear()
{
    m_host = QString();
    m_port = 0;
}

QString NetAddressData::host() const { return m_host; }

void NetAddressData::setHost(const QString &value) { m_host = value; }

int NetAddressData::port() const { return m_port; }

void NetAddressData::setPort(int value) { m_port = value; }

// One arg() call for both values: chained calls would read a "%2" inside the host text as the
// port's placeholder.
QString NetAddressData::toString() const
{
    return QStringLiteral("%1:%2").arg(m_host, QString::number(m_port));
}

NetAddressData NetAddressData::fromString(const QString &text, int default_port)
{
    NetAddressData result;
    // Empty parts are kept: "pool:" gives two parts and port 0, and "a:b:c" gives three parts and
    // so the default-built record. For example, "pool:123" gives host "pool" and port 123, while "
    // pool" keeps its leading space and gets default_port.
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() == 1) {
        result.m_host = text;
        result.m_port = default_port;
    } else if (parts.size() == 2) {
        result.m_host = parts.at(0).trimmed();
        result.m_port = parts.at(1).toUShort(nullptr, 10); // 0 when it does not convert
    }
    return result;
}

} // namespace vyr

bool operator==(const vyr::NetAddressData &left, const vyr::NetAddressData &right)
{
    // A record always equals itself, even when compared with the very same object, without
    // comparing its host text.
    if (&left == &right)
        return true;
    return left.host() == right.host() && left.port() == right.port();
}

bool operator!=(const vyr::NetAddressData &left, const vyr::NetAddressData &right)
{
    return !(left == right);
}

bool operator<(const vyr::NetAddressData &left, const vyr::NetAddressData &right)
{
    if (&left == &right)
        return false;
    return left.toString() < right.toString();
}

bool operator>(const vyr::NetAddressData &left, const vyr::NetAddressData &right)
{
    if (&left == &right)
        return false;
    return right.toString() < left.toString();
}
