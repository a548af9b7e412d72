// One time-server address: a host text (dotted IPv4 or host name) and a port.
//
// Any host text and any port can be stored; isValid() is the only check. The text form is
// "host:port" with the port in decimal.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace vyr
{

class NetAddressData
{
public:
    static constexpr quint16 NTP_DEFAULT_PORT = 123;

    // Null host, port 0.
    NetAddressData();
    NetAddressData(const NetAddressData &other);
    NetAddressData &operator=(const NetAddressData &other);

    // True when the host is a dotted IPv4 address or a host name (ASCII letters, digits and
    // inner hyphens, labels joined by single dots) and the port lies from 1 to 65535. False says
    // the record cannot be used as a server address.
    bool isValid() const;
    // Null host, port 0.
    void clear();

    QString host() const;
    void setHost(const QString &value);

    int port() const;
    void setPort(int value);

    // "host:port", the host as stored, the port as a signed decimal number.
    QString toString() const;
    // Parses "host" (port default_port, host untrimmed) or "host:port" (host trimmed; a port that
    // is not a decimal number from 0 to 65535 gives 0). A text with two or more colons (an IPv6
    // literal, say) gives a default-built record. The result is not validated.
    static NetAddressData fromString(const QString &text, int default_port);

private:
    QString m_host;
    int m_port;
    int m_padding; // reserved: never read, compared or sent; copies carry it
};

typedef QList<NetAddressData> NetAddressDataList;

} // namespace vyr

Q_DECLARE_METATYPE(vyr::NetAddressData)

// Equal when the host texts (case-sensitive; null equals empty) and the ports are equal.
bool operator==(const vyr::NetAddressData &left, const vyr::NetAddressData &right);
bool operator!=(const vyr::NetAddressData &left, const vyr::NetAddressData &right);
// The order of the text forms, ports included as text: a:1000 sorts before a:123.
bool operator<(const vyr::NetAddressData &left, const vyr::NetAddressData &right);
bool operator>(const vyr::NetAddressData &left, const vyr::NetAddressData &right);
