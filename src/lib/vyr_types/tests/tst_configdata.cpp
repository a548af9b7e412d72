/*
 * Tests vyr::ConfigData for its default and cleared values, the correction-step bound that isValid
 * enforces, the standalone check, duplicate removal in setServerList, equality, the description
 * lines and the QVariantMap form. The helpers in the anonymous namespace turn compact "host:port"
 * tables into address lists and turn lists back into texts. withoutEarlierRepeats is a separate,
 * plainly quadratic reference, and the long-list test checks setServerList against it. Each test
 * builds its own records, so no state is shared between tests.
 */
#include "Address.h"

#include <vyr_types/ConfigData.h>

#include <QTest>

#include <algorithm>

using vyr::ConfigData;
using vyr::NetAddressData;
using vyr::NetAddressDataList;

namespace
{

// Servers given as "host:port" texts, for compact tables.
NetAddressDataList servers(const QStringList &texts)
{
    NetAddressDataList list;
    // fromString gets the NTP default port, so a text without a colon, such as "ntp.example", ends
    // up on port 123; a text that does not parse well is kept as parsed, not dropped.
    for (const QString &text : texts)
        list << NetAddressData::fromString(text, NetAddressData::NTP_DEFAULT_PORT);
    return list;
}

// This is the inverse of servers() for comparisons: each address in its toString form, in list
// order, so expected lists can be written as plain texts.
QStringList texts(const NetAddressDataList &list)
{
    QStringList result;
    for (const NetAddressData &a : list)
        result << a.toString();
    return result;
}

// The text form, and whether the host is null, which the text form does not show.
QStringList textsAndNullHosts(const NetAddressDataList &list)
{
    QStringList result;
    // A null host and an empty one compare equal, and both print as ":port". Only this suffix
    // shows which of two such entries a deduplication kept.
    for (const NetAddressData &a : list)
        result << a.toString() + (a.host().isNull() ? QStringLiteral(" (null host)") : QString());
    return result;
}

// Duplicates removed the plain way: backwards, each entry against every address already met, and
// an entry met before is removed.
NetAddressDataList withoutEarlierRepeats(NetAddressDataList list)
{
    // met holds every address seen so far from the back, so the last of equal entries survives.
    // For A B A C B the walk meets B, C and A as new and keeps them, then meets B and A again and
    // removes them, leaving A C B.
    NetAddressDataList met;
    // Going backwards keeps index i right after removeAt(i), because only entries already passed
    // shift down.
    for (int i = list.size() - 1; i >= 0; --i) {
        // The check uses NetAddressData's own ==, so the reference sees the same equalities as the
        // record does, including null against empty hosts.
        const auto same = [&](const NetAddressData &a) { return a == list.at(i); };
        if (std::any_of(met.cbegin(), met.cend(), same))
            list.removeAt(i);
        else
            met.append(list.at(i));
    }
    return list;
}

} // namespace

// Each *_data slot feeds rows to the slot of the same name without the suffix.
class tst_ConfigData : public QObject
{
    Q_OBJECT

private slots:
    void keys();
    void defaultAndCleared();
    void isValid_data();
    void isValid();
    void isStandalone();
    void setServerList_data();
    void setServerList();
    void setServerListOnLongLists();
    void equality_data();
    void equality();
    void description();
    void toVariantMap();
    void roundTrip();
    void fromVariantMap_data();
    void fromVariantMap();
};

void tst_ConfigData::keys()
{
    // The texts are pinned because the map tests below use them literally, and fromVariantMap
    // finds values only under these exact keys.
    const QStringList keys { vyr::config::OFFSET_LIMIT_MS, vyr::config::CORRECTION_STEP_MS,
        vyr::config::NTP_SERVERS, vyr::config::GNSS_SERIAL_PORT_NAME,
        vyr::config::GNSS_SERIAL_PORT_BAUD_RATE, vyr::config::GNSS_SERIAL_PORT_PPS_PINOUT,
        vyr::config::GNSS_SENDER_SERIAL_PORT_NAME, vyr::config::GNSS_SENDER_SERIAL_PORT_BAUD_RATE,
        vyr::config::DEBUG_LOGGING, vyr::config::ADJTIMEX_TUNING };
    const QStringList expected { "offset limit", "correction step ms", "servers", "gps serial port",
        "gps serial port baud rate", "gps serial port pps pinout", "gps sender serial port",
        "gps sender serial port baud rate", "debug logging", "adjtimex tuning" };
    QCOMPARE(keys, expected);
}

void tst_ConfigData::defaultAndCleared()
{
    // A default-built record has step 25, and it counts as both valid and standalone.
    const ConfigData fresh;
    QCOMPARE(fresh.offsetLimit(), 0u);
    QCOMPARE(fresh.correctionStep(), 25u);
    QVERIFY(fresh.serverList().isEmpty());
    QVERIFY(fresh.gpsSerialPort().isNull());
    QVERIFY(fresh.isValid());
    QVERIFY(fresh.isStandalone());

    ConfigData cleared;
    cleared.setOffsetLimit(7);
    cleared.setServerList(servers({ "a:1" }));
    cleared.setGpsSerialPort("ttyS0");
    // clear() does not go back to the defaults: the step becomes all bits set (4294967295).
    // isValid rejects that value, so a cleared record differs from a fresh one.
    cleared.clear();
    QCOMPARE(cleared.offsetLimit(), 0u);
    QCOMPARE(cleared.correctionStep(), 4294967295u);
    QVERIFY(cleared.serverList().isEmpty());
    QVERIFY(cleared.gpsSerialPort().isNull());
    QVERIFY(!cleared.isValid());
    QVERIFY(cleared != fresh);

    // The record travels in a QVariant.
    QCOMPARE(QVariant::fromValue(cleared).value<ConfigData>(), cleared);
}

void tst_ConfigData::isValid_data()
{
    // The rows bracket the bound: 500 is the largest valid step and 501 the smallest invalid one,
    // while 0 is allowed.
    QTest::addColumn<quint32>("step");
    QTest::addColumn<bool>("valid");
    QTest::newRow("step 0") << 0u << true;
    QTest::newRow("step 500") << 500u << true;
    QTest::newRow("step 501") << 501u << false;
    QTest::newRow("step all bits") << 4294967295u << false;
}

void tst_ConfigData::isValid()
{
    QFETCH(quint32, step);
    QFETCH(bool, valid);
    ConfigData config;
    config.setCorrectionStep(step);
    config.setOffsetLimit(4294967295u); // plays no part
    QCOMPARE(config.isValid(), valid);
}

void tst_ConfigData::isStandalone()
{
    // Either a serial port name or a single server makes the record non-standalone.
    ConfigData withPort;
    withPort.setGpsSerialPort("ttyS0");
    QVERIFY(!withPort.isStandalone());

    ConfigData withServer;
    withServer.setServerList(servers({ "a:1" }));
    QVERIFY(!withServer.isStandalone());

    // An empty but non-null port name still counts as no port, so the record stays standalone.
    ConfigData emptyPort;
    emptyPort.setGpsSerialPort("");
    QVERIFY(emptyPort.isStandalone());
}

void tst_ConfigData::setServerList_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("kept");

    // Equal entries keep the place of their last occurrence: A:1 and B:1 appear first at the
    // front, but they survive only at their later positions.
    QTest::newRow("last of equal addresses stays")
        << QStringList { "A:1", "B:1", "A:1", "C:1", "B:1" } << QStringList { "A:1", "C:1", "B:1" };
    QTest::newRow("empty list") << QStringList() << QStringList();
    // Addresses differ by port as well as by host.
    QTest::newRow("same host other port")
        << QStringList { "a:1", "a:2" } << QStringList { "a:1", "a:2" };
    // Hosts compare case-sensitively, so a and A both stay.
    QTest::newRow("host letter case")
        << QStringList { "a:1", "A:1" } << QStringList { "a:1", "A:1" };
    QTest::newRow("all equal") << QStringList { "a:1", "a:1", "a:1" } << QStringList { "a:1" };
}

void tst_ConfigData::setServerList()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, kept);
    ConfigData config;
    config.setServerList(servers(given));
    QCOMPARE(texts(config.serverList()), kept);
}

void tst_ConfigData::setServerListOnLongLists()
{
    // Hosts that are equal only as the record has it (null and empty), that differ only in letter
    // case, and the same host on several ports; drawn in a fixed pseudo-random order.
    const QVector<NetAddressData> pool { address("a", 1), address("A", 1), address("a", 2),
        address("10.0.0.1", 123), address("10.0.0.10", 123), address(QString(), 0), address("", 0),
        address("", 1), address("b", -1), address("b.c", 65535) };
    // A fixed seed and a linear congruential step make the 3000-entry lists the same on every run.
    // The upper bits are returned because the low bits of such a generator repeat with short
    // periods.
    quint32 x = 12345;
    const auto next = [&x]() {
        x = x * 1103515245u + 12345u;
        return x >> 16;
    };
    // Everywhere draws only from the ten-entry pool, so nearly every entry repeats. AmongOthers
    // takes about two thirds of its entries from 1000 generated names, which repeat across 3000
    // draws, and the rest from the pool. None gives 3000 distinct hosts, from which nothing may be
    // removed.
    enum Repeats { Everywhere, AmongOthers, None };
    for (const Repeats repeats : { Everywhere, AmongOthers, None }) {
        NetAddressDataList given;
        for (int i = 0; i < 3000; ++i) {
            if (repeats == None)
                given << address(QStringLiteral("host%1").arg(i), 123);
            else if (repeats == AmongOthers && next() % 3 != 0)
                given << address(QStringLiteral("host%1").arg(next() % 1000), 123);
            else
                given << pool.at(int(next() % uint(pool.size())));
        }
        ConfigData config;
        config.setServerList(given);
        // Comparing with null-host marks on both sides shows which of the equal null-host and
        // empty-host pool entries survived, not just the text.
        QCOMPARE(textsAndNullHosts(config.serverList()),
            textsAndNullHosts(withoutEarlierRepeats(given)));
    }
}

void tst_ConfigData::equality_data()
{
    QTest::addColumn<QStringList>("leftServers");
    QTest::addColumn<QString>("leftPort");
    QTest::addColumn<QStringList>("rightServers");
    QTest::addColumn<QString>("rightPort");
    QTest::addColumn<bool>("equal");

    // Server order counts for equality. A null and an empty port name compare equal, while port
    // names compare case-sensitively.
    const QStringList ab { "a:1", "b:1" };
    QTest::newRow("same") << ab << "tty" << ab << "tty" << true;
    QTest::newRow("server order") << ab << "tty" << QStringList { "b:1", "a:1" } << "tty" << false;
    QTest::newRow("one server less") << ab << "tty" << QStringList { "a:1" } << "tty" << false;
    QTest::newRow("null and empty port") << ab << QString() << ab << "" << true;
    QTest::newRow("port letter case") << ab << "tty" << ab << "TTY" << false;
}

void tst_ConfigData::equality()
{
    QFETCH(QStringList, leftServers);
    QFETCH(QString, leftPort);
    QFETCH(QStringList, rightServers);
    QFETCH(QString, rightPort);
    QFETCH(bool, equal);

    ConfigData left;
    left.setServerList(servers(leftServers));
    left.setGpsSerialPort(leftPort);
    ConfigData right;
    right.setServerList(servers(rightServers));
    right.setGpsSerialPort(rightPort);
    QCOMPARE(left == right, equal);
    QCOMPARE(left != right, !equal);

    // Each number on its own makes a difference too.
    right = left;
    right.setOffsetLimit(1);
    QVERIFY(left != right);
    right = left;
    right.setCorrectionStep(26);
    QVERIFY(left != right);
}

void tst_ConfigData::description()
{
    // A fresh record prints fixed lines for the unset port and the unset servers.
    const QStringList fresh { "GPS port is not set", "Servers are not set", "Corr. limit: 0",
        "Max. Corr. step: 25" };
    QCOMPARE(ConfigData().description(), fresh);

    ConfigData cleared;
    cleared.clear();
    // The cleared step prints as its full unsigned value.
    QCOMPARE(cleared.description().last(), QStringLiteral("Max. Corr. step: 4294967295"));

    ConfigData filled;
    // The port name keeps its blanks, and servers are joined with ", " in list order.
    filled.setGpsSerialPort(" /dev/ttyS0 ");
    filled.setServerList({ address("192.168.1.10", 123), address("10.0.0.1", 4123) });
    filled.setOffsetLimit(4294967295u);
    filled.setCorrectionStep(500);
    const QStringList lines { "GPS port:  /dev/ttyS0 ", "Servers: 192.168.1.10:123, 10.0.0.1:4123",
        "Corr. limit: 4294967295", "Max. Corr. step: 500" };
    QCOMPARE(filled.description(), lines);
}

void tst_ConfigData::toVariantMap()
{
    const QVariantMap vm = ConfigData().toVariantMap();
    // QVariantMap keeps its keys sorted, so this is alphabetical order. Only these four keys are
    // written, none of the other texts pinned in keys().
    QCOMPARE(vm.keys(),
        (QStringList { "correction step ms", "gps serial port", "offset limit", "servers" }));
    // Both numbers are stored as unsigned ints, the servers as a QStringList, and the port as a
    // QString that stays null when unset.
    QCOMPARE(vm.value("offset limit").userType(), int(QMetaType::UInt));
    QCOMPARE(vm.value("offset limit").toUInt(), 0u);
    QCOMPARE(vm.value("correction step ms").userType(), int(QMetaType::UInt));
    QCOMPARE(vm.value("correction step ms").toUInt(), 25u);
    QCOMPARE(vm.value("servers").userType(), int(QMetaType::QStringList));
    QVERIFY(vm.value("servers").toStringList().isEmpty());
    QCOMPARE(vm.value("gps serial port").userType(), int(QMetaType::QString));
    QVERIFY(vm.value("gps serial port").toString().isNull());
}

void tst_ConfigData::roundTrip()
{
    ConfigData config;
    // Extreme numbers and a server with port 0 show that the map form keeps numbers whole and
    // keeps addresses that are not valid, and that fromVariantMap parses them back into an equal
    // record.
    config.setOffsetLimit(4294967295u);
    config.setCorrectionStep(4294967294u);
    config.setServerList(
        { address("192.168.1.10", 123), address("ntp.example", 0), address("a", 65535) });
    config.setGpsSerialPort("/dev/ttyUSB0");

    const QVariantMap vm = config.toVariantMap();
    QCOMPARE(vm.value("servers").toStringList(),
        (QStringList { "192.168.1.10:123", "ntp.example:0", "a:65535" }));
    QCOMPARE(ConfigData::fromVariantMap(vm), config);
}

void tst_ConfigData::fromVariantMap_data()
{
    QTest::addColumn<QVariantMap>("vm");
    QTest::addColumn<quint32>("limit");
    QTest::addColumn<quint32>("step");
    QTest::addColumn<QStringList>("serverTexts");
    QTest::addColumn<QString>("port");

    // An empty map gives limit 0 and step 0, not the default step 25, so missing values read as
    // zero.
    QTest::newRow("empty map") << QVariantMap() << 0u << 0u << QStringList() << QString();
    // A step that does not convert to a number reads as 0.
    QTest::newRow("step not a number") << QVariantMap { { "correction step ms", "fast" } } << 0u
                                       << 0u << QStringList() << QString();
    // Decimal text and plain ints both convert to the unsigned numbers.
    QTest::newRow("numbers as decimal text")
        << QVariantMap { { "offset limit", "40" }, { "correction step ms", "300" } } << 40u << 300u
        << QStringList() << QString();
    QTest::newRow("numbers as int")
        << QVariantMap { { "offset limit", 7 } } << 7u << 0u << QStringList() << QString();
    // Unlike setServerList, fromVariantMap keeps equal servers twice.
    QTest::newRow("equal servers both kept")
        << QVariantMap { { "servers", QStringList { "a:1", "a:1" } } } << 0u << 0u
        << QStringList { "a:1", "a:1" } << QString();
    // Parsing follows fromString. A port past 65535 becomes 0, and two colons give a null host
    // with port 0, which prints as ":0". Neither entry is dropped.
    QTest::newRow("invalid server kept as parsed")
        << QVariantMap { { "servers", QStringList { "a_b:99999", "x:y:z" } } } << 0u << 0u
        << QStringList { "a_b:0", ":0" } << QString();
    QTest::newRow("server without colon takes 123")
        << QVariantMap { { "servers", QStringList { "ntp.example" } } } << 0u << 0u
        << QStringList { "ntp.example:123" } << QString();
    // A single text given where a list is expected is read as a one-entry list.
    QTest::newRow("single server as text")
        << QVariantMap { { "servers", "h:5" } } << 0u << 0u << QStringList { "h:5" } << QString();
    // Keys that fromVariantMap does not read, such as debug logging, are ignored.
    QTest::newRow("port and unknown keys")
        << QVariantMap { { "gps serial port", "ttyS1" }, { "debug logging", true } } << 0u << 0u
        << QStringList() << "ttyS1";
}

void tst_ConfigData::fromVariantMap()
{
    QFETCH(QVariantMap, vm);
    QFETCH(quint32, limit);
    QFETCH(quint32, step);
    QFETCH(QStringList, serverTexts);
    QFETCH(QString, port);

    const ConfigData config = ConfigData::fromVariantMap(vm);
    QCOMPARE(config.offsetLimit(), limit);
    QCOMPARE(config.correctionStep(), step);
    QCOMPARE(texts(config.serverList()), serverTexts);
    QCOMPARE(config.gpsSerialPort(), port);
    // Null-ness is checked apart from the text, because QCOMPARE on QString treats null and empty
    // as equal.
    QCOMPARE(config.gpsSerialPort().isNull(), port.isNull());
}

QTEST_GUILESS_MAIN(tst_ConfigData)
#include "tst_configdata.moc"
