/*
 * Tests vyr::NetAddressData, a host-and-port record. It covers which host texts and ports isValid
 * accepts, what the default and cleared records hold, the "host:port" text that toString writes
 * and fromString reads, and the equality and ordering operators. Each test builds records with
 * address() from table rows of host, port and expected outcome. The rows pin edge cases such as
 * null against empty hosts, blanks kept or trimmed, and ports outside 1 to 65535.
 */
#include "Address.h"

#include <vyr_types/NetAddressData.h>

#include <QTest>

using vyr::NetAddressData;

class tst_NetAddressData : public QObject
{
    Q_OBJECT

private slots:
    void isValid_data();
    void isValid();
    void defaultAndCleared();
    void toString_data();
    void toString();
    void fromString_data();
    void fromString();
    void equality_data();
    void equality();
    void ordering_data();
    void ordering();
    void sameObject();
};

void tst_NetAddressData::isValid_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("valid");

    // Ports are valid from 1 to 65535 inclusive, and the host must have at least one character.
    QTest::newRow("ipv4 default port") << "127.0.0.1" << 123 << true;
    QTest::newRow("port 1") << "127.0.0.1" << 1 << true;
    QTest::newRow("port 65535") << "127.0.0.1" << 65535 << true;
    QTest::newRow("port 0") << "127.0.0.1" << 0 << false;
    QTest::newRow("port 65536") << "127.0.0.1" << 65536 << false;
    QTest::newRow("port -1") << "127.0.0.1" << -1 << false;
    QTest::newRow("empty host") << "" << 123 << false;
    QTest::newRow("null host") << QString() << 123 << false;

    // Dotted digits outside the IPv4 range still pass as host names.
    QTest::newRow("999.1.1.1") << "999.1.1.1" << 123 << true;
    QTest::newRow("256.0.0.1") << "256.0.0.1" << 123 << true;
    QTest::newRow("leading zero 01.2.3.4") << "01.2.3.4" << 123 << true;
    QTest::newRow("three groups 1.2.3") << "1.2.3" << 123 << true;
    QTest::newRow("five groups 1.2.3.4.5") << "1.2.3.4.5" << 123 << true;
    QTest::newRow("single letter") << "a" << 123 << true;
    QTest::newRow("inner hyphen a-b.c") << "a-b.c" << 123 << true;
    QTest::newRow("mixed case Ab.C") << "Ab.C" << 123 << true;
    // No length limit applies: a single 300-character label still passes.
    QTest::newRow("long label") << QString(300, QLatin1Char('x')) << 123 << true;

    // Each dot-separated label must be non-empty and must not start or end with a hyphen.
    // Underscores, blanks, colons, brackets and a non-ASCII letter fail as well, so an IPv6
    // literal is never valid.
    QTest::newRow("leading hyphen -a.b") << "-a.b" << 123 << false;
    QTest::newRow("trailing hyphen a-.b") << "a-.b" << 123 << false;
    QTest::newRow("empty label a..b") << "a..b" << 123 << false;
    QTest::newRow("trailing dot a.b.") << "a.b." << 123 << false;
    QTest::newRow("leading dot .a") << ".a" << 123 << false;
    QTest::newRow("underscore a_b") << "a_b" << 123 << false;
    QTest::newRow("ipv6 ::1") << "::1" << 123 << false;
    QTest::newRow("leading blank") << " a.b" << 123 << false;
    QTest::newRow("trailing blank") << "a.b " << 123 << false;
    QTest::newRow("colon in host") << "a.b:123" << 123 << false;
    QTest::newRow("bracketed") << "[a]" << 123 << false;
    QTest::newRow("non-ascii letter") << QString::fromUtf8("m\xc3\xbcnchen.de") << 123 << false;
}

void tst_NetAddressData::isValid()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, valid);
    QCOMPARE(address(host, port).isValid(), valid);
}

void tst_NetAddressData::defaultAndCleared()
{
    const NetAddressData fresh;
    // A default record has a null host and port 0, so it is invalid.
    QVERIFY(fresh.host().isNull());
    QCOMPARE(fresh.port(), 0);
    QVERIFY(!fresh.isValid());

    NetAddressData cleared = address("10.0.0.1", 123);
    QVERIFY(cleared.isValid());
    cleared.clear();
    QVERIFY(cleared.host().isNull());
    QCOMPARE(cleared.port(), 0);
    QVERIFY(!cleared.isValid());
    // A cleared record prints as ":0", which is the empty host followed by the colon and the port.
    QCOMPARE(cleared.toString(), QStringLiteral(":0"));

    // The default NTP port is pinned at 123 as a quint16.
    QCOMPARE(NetAddressData::NTP_DEFAULT_PORT, quint16(123));
    // The record travels in a QVariant.
    const QVariant carried = QVariant::fromValue(address("a", 7));
    QCOMPARE(carried.value<NetAddressData>().toString(), QStringLiteral("a:7"));
}

void tst_NetAddressData::toString_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");

    // toString joins host and port with a colon and validates neither: a negative port prints with
    // its sign, and blanks in the host stay.
    QTest::newRow("ipv4") << "10.0.0.1" << 123 << "10.0.0.1:123";
    QTest::newRow("host name") << "a-b.c" << 4123 << "a-b.c:4123";
    QTest::newRow("negative port") << "a-b.c" << -5 << "a-b.c:-5";
    QTest::newRow("host kept as stored") << " x " << 1 << " x :1";
    // A "%2" in the host must come out verbatim; the port must not be substituted into it.
    QTest::newRow("placeholder in host") << "j%2" << 7 << "j%2:7";
}

void tst_NetAddressData::toString()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);
    QCOMPARE(address(host, port).toString(), text);
}

void tst_NetAddressData::fromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("defaultPort");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("hostNull");
    QTest::addColumn<int>("port");

    QTest::newRow("host only") << "10.0.0.1" << 123 << "10.0.0.1" << false << 123;
    QTest::newRow("host and port") << "10.0.0.1:4123" << 123 << "10.0.0.1" << false << 4123;
    QTest::newRow("colon at the end") << "10.0.0.1:" << 123 << "10.0.0.1" << false << 0;
    QTest::newRow("colon at the start") << ":4123" << 123 << "" << false << 4123;
    QTest::newRow("port past 65535") << "10.0.0.1:70000" << 123 << "10.0.0.1" << false << 0;
    QTest::newRow("negative port") << "10.0.0.1:-1" << 123 << "10.0.0.1" << false << 0;
    QTest::newRow("hex port") << "10.0.0.1:0x10" << 123 << "10.0.0.1" << false << 0;
    QTest::newRow("port 65535") << "h:65535" << 123 << "h" << false << 65535;
    // More than one colon gives a null host and port 0, so an IPv6 literal cannot be read in this
    // form.
    QTest::newRow("two colons") << "a:b:c" << 123 << "" << true << 0;
    QTest::newRow("ipv6 literal") << "::1" << 123 << "" << true << 0;
    // An empty text gives an empty, non-null host with the default port.
    QTest::newRow("empty text") << "" << 123 << "" << false << 123;
    QTest::newRow("blanks kept without colon") << "  h.x " << 123 << "  h.x " << false << 123;
    QTest::newRow("blanks trimmed with colon") << "  h.x :4123" << 123 << "h.x" << false << 4123;
    // The default port is stored as given, even outside the port range or below zero.
    QTest::newRow("default port stored unchecked") << "h" << 70000 << "h" << false << 70000;
    QTest::newRow("negative default port") << "h" << -3 << "h" << false << -3;
}

void tst_NetAddressData::fromString()
{
    QFETCH(QString, text);
    QFETCH(int, defaultPort);
    QFETCH(QString, host);
    QFETCH(bool, hostNull);
    QFETCH(int, port);

    const NetAddressData parsed = NetAddressData::fromString(text, defaultPort);
    QCOMPARE(parsed.host(), host);
    // Null-ness is checked apart from the text, because QCOMPARE treats a null and an empty
    // QString as equal.
    QCOMPARE(parsed.host().isNull(), hostNull);
    QCOMPARE(parsed.port(), port);
}

void tst_NetAddressData::equality_data()
{
    QTest::addColumn<QString>("leftHost");
    QTest::addColumn<int>("leftPort");
    QTest::addColumn<QString>("rightHost");
    QTest::addColumn<int>("rightPort");
    QTest::addColumn<bool>("equal");

    // Hosts compare case-sensitively, and a null host equals an empty one when the ports match.
    QTest::newRow("same host and port") << "a-b.c" << 123 << "a-b.c" << 123 << true;
    QTest::newRow("host letter case") << "a-b.c" << 123 << "A-B.c" << 123 << false;
    QTest::newRow("port differs") << "a-b.c" << 123 << "a-b.c" << 124 << false;
    QTest::newRow("null and empty host") << QString() << 5 << "" << 5 << true;
}

void tst_NetAddressData::equality()
{
    QFETCH(QString, leftHost);
    QFETCH(int, leftPort);
    QFETCH(QString, rightHost);
    QFETCH(int, rightPort);
    QFETCH(bool, equal);

    const NetAddressData left = address(leftHost, leftPort);
    const NetAddressData right = address(rightHost, rightPort);
    // Both argument orders are checked, so == must be symmetric.
    QCOMPARE(left == right, equal);
    QCOMPARE(right == left, equal);
    QCOMPARE(left != right, !equal);
}

void tst_NetAddressData::ordering_data()
{
    QTest::addColumn<QString>("leftHost");
    QTest::addColumn<int>("leftPort");
    QTest::addColumn<QString>("rightHost");
    QTest::addColumn<int>("rightPort");
    QTest::addColumn<int>("order"); // -1 left first, 0 neither, 1 right first

    QTest::newRow("equal records") << "a" << 123 << "a" << 123 << 0;
    QTest::newRow("port sorts as text") << "a" << 1000 << "a" << 123 << -1;
    QTest::newRow("host sorts as text") << "10.0.0.10" << 123 << "10.0.0.2" << 123 << -1;
    QTest::newRow("upper case first") << "B" << 1 << "a" << 1 << -1;
    QTest::newRow("later host") << "b" << 1 << "a" << 1 << 1;
}

void tst_NetAddressData::ordering()
{
    QFETCH(QString, leftHost);
    QFETCH(int, leftPort);
    QFETCH(QString, rightHost);
    QFETCH(int, rightPort);
    QFETCH(int, order);

    const NetAddressData left = address(leftHost, leftPort);
    const NetAddressData right = address(rightHost, rightPort);
    // Each pair is checked both ways, so < and > must mirror each other, and a row with order 0
    // must give false for all four.
    QCOMPARE(left < right, order < 0);
    QCOMPARE(left > right, order > 0);
    QCOMPARE(right<left, order> 0);
    QCOMPARE(right > left, order < 0);
}

void tst_NetAddressData::sameObject()
{
    const NetAddressData a = address("a", 1);
    // Self-comparison: == holds, and neither < nor > does, as a strict ordering requires.
    QVERIFY(a == a);
    QVERIFY(!(a != a));
    QVERIFY(!(a < a));
    QVERIFY(!(a > a));
}

QTEST_GUILESS_MAIN(tst_NetAddressData)
#include "tst_netaddressdata.moc"
