/*
 * Tests the vyr wire protocol: message headers, handshakes, state messages and config messages. It
 * checks the encoded bytes exactly on a loopback socket pair and feeds the decoders hand-built,
 * often malformed input. A message is an 8-byte header, a little-endian id then payload size,
 * followed by the payload. header, text, stateMessage and configStart assemble such bytes without
 * the encoder, so a fault shared by writer and reader still shows. LogCapture collects the debug
 * lines the codec logs on failure. Read tests check the result flag and how many bytes were
 * consumed, so the message queued behind must stay readable.
 */
#include "LoopbackPair.h"

#include <ProtocolDevice.h>
#include <vyr_types/ConfigData.h>
#include <vyr_types/NetAddressData.h>
#include <vyr_types/Protocol.h>
#include <vyr_types/StateData.h>

#include <QBuffer>
#include <QRegularExpression>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <functional>
#include <limits>

using Writer = std::function<void(QTcpSocket *)>;
using DeviceWriter = std::function<void(QIODevice *)>;
// Both callable types travel in QTest data columns and must be registered as metatypes. Writer
// calls the public functions that take a QTcpSocket, and DeviceWriter calls the detail functions
// that take any QIODevice.
Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(DeviceWriter)

namespace
{

// Debug lines logged while it lives, in order. Other messages (Qt's own warnings about a device
// that refuses writes) are kept apart and not printed.
class LogCapture
{
public:
    // The lists are static because a Qt message handler is a plain function with no object to
    // reach. The constructor clears them, so a second capture alive at the same time would wipe
    // the first one's lines.
    LogCapture()
    {
        s_lines.clear();
        s_others.clear();
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Restoring the previous handler on destruction limits the capture to the object's scope,
    // which is why tests wrap reads in braces.
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }
    QStringList others() const { return s_others; }

private:
    // Only debug messages count as codec lines; every other type is set aside in others().
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        (type == QtDebugMsg ? s_lines : s_others) << text;
    }
    static QStringList s_lines;
    static QStringList s_others;
    static QtMessageHandler s_previous;
};
QStringList LogCapture::s_lines;
QStringList LogCapture::s_others;
QtMessageHandler LogCapture::s_previous = nullptr;

// Test-side assembly of malformed messages, independent of the encoder under test.
QByteArray le32(qint32 value)
{
    // Four little-endian bytes of value, the form that every id, size and count takes in these
    // messages.
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// An 8-byte header, id first and then the payload size, with no check that the size matches what
// follows.
QByteArray header(qint32 id, qint32 size) { return le32(id) + le32(size); }

// A length-prefixed text: the byte count, then the bytes unchanged, so zero bytes can be embedded
// and counts can be made wrong.
QByteArray text(const QByteArray &bytes) { return le32(bytes.size()) + bytes; }

// A state message: the twelve numbers (uptime 1, the rest 0), then `rest` (counts and texts).
QByteArray stateMessage(qint32 size, const QByteArray &rest)
{
    // The fixed part is 80 bytes: six 8-byte integers, four 4-byte ones and two 8-byte doubles,
    // here an uptime of 1 and 72 zero bytes. With two empty texts of 4 bytes each, the smallest
    // payload is 88.
    return header(vyr::StateMsg, size) + QByteArray::fromHex("0100000000000000")
        + QByteArray(72, '\0') + rest;
}

// An address record: the host as a length-prefixed text, then a 4-byte port. The smallest record,
// with an empty host, is 8 bytes.
QByteArray address(const QByteArray &host, qint32 port) { return text(host) + le32(port); }

// Leading word 20, offset limit 0, correction step 25, then the server count.
QByteArray configStart(qint32 count)
{
    // These are 16 bytes. Adding an empty port-name text makes 20, the payload size of a default
    // config.
    return QByteArray::fromHex("140000000000000019000000") + le32(count);
}

// This is the exact debug line logged when a 4-byte read gets fewer bytes; the comparison includes
// the doubled blanks.
QString shortRead(qint64 got)
{
    return QStringLiteral("Not all data have been read  (only  %1  bytes  from  4 )").arg(got);
}

// This is the line logged when a write fails on the refusing device; expected is the byte count of
// the failed write.
QString shortWrite(int expected)
{
    return QStringLiteral("Not all data have been written  (only  -1  bytes  from  %1 )")
        .arg(expected);
}

const QByteArray SERVER_ID = "{998103F3-0548-4CF5-8580-77C6598BA5C9}";
const QByteArray CLIENT_ID = "{7A673FA9-C9F8-4DE3-9D8C-075437883922}";

// Doubles are compared by their bits because == treats -0.0 as 0.0 and never holds for NaN. memcpy
// copies the bits without breaking aliasing rules.
quint64 bitsOf(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Builds a double from a bit pattern; the tests use it to make NaNs with a chosen sign and
// payload.
double fromBits(quint64 bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Servers are parsed with 123 as the default port and pass through setServerList, so duplicates
// are gone before anything is encoded.
vyr::ConfigData config(quint32 limit, quint32 step, const QStringList &servers, const QString &port)
{
    vyr::ConfigData data;
    data.setOffsetLimit(limit);
    data.setCorrectionStep(step);
    vyr::NetAddressDataList list;
    for (const QString &server : servers)
        list << vyr::NetAddressData::fromString(server, 123);
    data.setServerList(list);
    data.setGpsSerialPort(port);
    return data;
}

QStringList serverTexts(const vyr::ConfigData &data)
{
    QStringList texts;
    for (const vyr::NetAddressData &server : data.serverList())
        texts << server.toString();
    return texts;
}

} // namespace

class tst_Protocol : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void handshakeIdentifiers();
    void writtenBytes_data();
    void writtenBytes();
    void shortWrites_data();
    void shortWrites();

    void peek_data();
    void peek();
    void peekAtEveryCut_data();
    void peekAtEveryCut();

    void readHandshake_data();
    void readHandshake();

    void stateRoundTrip_data();
    void stateRoundTrip();
    void readState_data();
    void readState();

    void configRoundTrip_data();
    void configRoundTrip();
    void readConfig_data();
    void readConfig();

    void sizeSaturates_data();
    void sizeSaturates();

private:
    // Recreated in init before each test function and data row, and dropped in cleanup, so bytes
    // left over by one row never reach the next.
    std::unique_ptr<LoopbackPair> m_pair;
};

void tst_Protocol::init()
{
    m_pair.reset(new LoopbackPair);
    QVERIFY2(m_pair->open(), "could not connect a socket pair on 127.0.0.1");
}

void tst_Protocol::cleanup() { m_pair.reset(); }

void tst_Protocol::handshakeIdentifiers()
{
    // Both identifiers must be 38-character brace-wrapped upper-case GUID texts, and they must
    // differ from each other.
    const QRegularExpression guid(
        "^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    QCOMPARE(vyr::serverHandshake(), SERVER_ID);
    QCOMPARE(vyr::cpanelHandshake(), CLIENT_ID);
    for (const QByteArray &id : { vyr::serverHandshake(), vyr::cpanelHandshake() })
        QVERIFY2(guid.match(QString::fromLatin1(id)).hasMatch(), id.constData());
    QVERIFY(vyr::serverHandshake() != vyr::cpanelHandshake());
}

void tst_Protocol::writtenBytes_data()
{
    QTest::addColumn<Writer>("write");
    QTest::addColumn<QByteArray>("expected");

    // Request messages are a bare header with payload size 0.
    QTest::newRow("state request")
        << Writer(vyr::writeRequestState) << QByteArray::fromHex("19594E3400000000");
    QTest::newRow("config request")
        << Writer(vyr::writeRequestConfig) << QByteArray::fromHex("AEE6564E00000000");
    // The handshake payload is the raw 38-byte identifier with no count of its own, so the header
    // size alone carries its length.
    QTest::newRow("client handshake")
        << Writer([](QTcpSocket *s) { vyr::writeHandshake(s, vyr::cpanelHandshake()); })
        << QByteArray::fromHex("CF1E011F26000000") + "{7A673FA9-C9F8-4DE3-9D8C-075437883922}";
    // An empty identifier still sends the header, with size 0.
    QTest::newRow("empty handshake")
        << Writer([](QTcpSocket *s) { vyr::writeHandshake(s, QByteArray()); })
        << QByteArray::fromHex("CF1E011F00000000");

    // A default state has 88 payload bytes: the 80-byte fixed part and two empty texts, each of
    // which is only its 4-byte count.
    QTest::newRow("default state")
        << Writer([](QTcpSocket *s) { vyr::writeState(s, vyr::StateData()); })
        << QByteArray::fromHex("2588733558000000") + QByteArray(88, '\0');
    // Two three-byte texts make 88 + 3 + 3 = 94. All twelve numbers are zero here, so 80 zero
    // bytes come first.
    QTest::newRow("state with three-character texts")
        << Writer([](QTcpSocket *s) {
               vyr::StateData data;
               data.setCurrentSource("GPS");
               data.setVersion("1.0");
               vyr::writeState(s, data);
           })
        << QByteArray::fromHex("258873355E000000") + QByteArray(80, '\0')
            + QByteArray::fromHex("03000000") + "GPS" + QByteArray::fromHex("03000000") + "1.0";
    // This row fixes field order and widths: six 8-byte integers, four 4-byte ones, then latitude
    // and longitude as 8-byte little-endian IEEE 754 doubles, with -1 showing as all FF. The
    // visible satellite count has no place on the wire. Text counts are UTF-8 byte counts, so the
    // payload is 88 + 2 + 3 = 93.
    QTest::newRow("state fields in order") << Writer([](QTcpSocket *s) {
        vyr::StateData data;
        data.setUptime(1);
        data.setSystemTime(2);
        data.setLastSyncUptime(3);
        data.setCorrectionSum(4);
        data.setLastOffsetMs(-1);
        data.setPeakOffsetMs(6);
        data.setErrorFlags(7);
        data.setGpsSatelliteCount(8);
        data.setGpsGlonassSatelliteCount(9);
        data.setStratum(10);
        data.setGpsLatitude(1.0);
        data.setGpsLongitude(-2.0);
        data.setGpsVisibleSatelliteCount(11); // not on the wire
        data.setCurrentSource(QString::fromUtf8("\xC3\xA9")); // two UTF-8 bytes
        data.setVersion(QString::fromUtf8("a\0b", 3)); // a zero character goes out with its byte
        vyr::writeState(s, data);
    })
                                           << QByteArray::fromHex("258873355D000000"
                                                                  "0100000000000000"
                                                                  "0200000000000000"
                                                                  "0300000000000000"
                                                                  "0400000000000000"
                                                                  "FFFFFFFFFFFFFFFF"
                                                                  "0600000000000000"
                                                                  "07000000"
                                                                  "08000000"
                                                                  "09000000"
                                                                  "0A000000"
                                                                  "000000000000F03F"
                                                                  "00000000000000C0"
                                                                  "02000000C3A9"
                                                                  "03000000610062");

    // A default config has 20 payload bytes: leading word 20, limit 0, step 25, server count 0 and
    // an empty port name.
    QTest::newRow("default config")
        << Writer([](QTcpSocket *s) { vyr::writeConfig(s, vyr::ConfigData()); })
        << QByteArray::fromHex("469E584E14000000140000000000000019000000"
                               "0000000000000000");
    // One server adds 4 + 8 host bytes + 4 port bytes, and "ttyS0" adds 5, so the payload is 20 +
    // 16 + 5 = 41.
    QTest::newRow("config with one server and a port")
        << Writer([](QTcpSocket *s) {
               vyr::writeConfig(s, config(0, 25, { "10.0.0.1:123" }, "ttyS0"));
           })
        << QByteArray::fromHex("469E584E29000000140000000000000019000000"
                               "01000000"
                               "08000000"
                               "31302E302E302E31"
                               "7B000000"
                               "05000000"
                               "7474795330");
    // Numbers go out little-endian exactly as given, step 0xFFFFFFFF included. The writer does not
    // check addresses, so "a:0" is sent. The port name counts its UTF-8 bytes, 4 for a, é and b,
    // so the payload is 16 + 9 + 8 = 33.
    QTest::newRow("config with limits, invalid server and UTF-8 port name")
        << Writer([](QTcpSocket *s) {
               vyr::writeConfig(s,
                   config(0x01020304, 0xFFFFFFFF, { "a:0" },
                       QString::fromUtf8("a\xC3\xA9"
                                         "b")));
           })
        << QByteArray::fromHex("469E584E21000000"
                               "14000000"
                               "04030201"
                               "FFFFFFFF"
                               "01000000"
                               "0100000061"
                               "00000000"
                               "0400000061C3A962");
}

void tst_Protocol::writtenBytes()
{
    QFETCH(Writer, write);
    QFETCH(QByteArray, expected);

    // The writer sends on the client end, and the bytes the other end receives are compared as
    // spaced hex, where a differing byte is easy to spot.
    write(&m_pair->client);
    const QByteArray got = m_pair->received(expected.size());
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
}

void tst_Protocol::shortWrites_data()
{
    QTest::addColumn<DeviceWriter>("write");
    QTest::addColumn<QStringList>("lines");

    // A QBuffer opened read-only refuses writes, so each write reports -1 bytes. A request is only
    // its header, which gives two failed 4-byte writes.
    QTest::newRow("state request") << DeviceWriter(vyr::detail::writeRequestState)
                                   << QStringList { shortWrite(4), shortWrite(4) };
    // The handshake adds one failure for the whole 38-byte identifier.
    QTest::newRow("handshake") << DeviceWriter([](QIODevice *d) {
        vyr::detail::writeHandshake(d, vyr::serverHandshake());
    }) << QStringList { shortWrite(4), shortWrite(4), shortWrite(38) };
    // Every codec call logs once; the two text bytes of the state message are not logged.
    QTest::newRow("state") << DeviceWriter([](QIODevice *d) {
        // The sixteen lines follow the wire order: header 4 and 4, six 8-byte integers, four
        // 4-byte ones, two 8-byte doubles, then the two 4-byte text counts.
        vyr::StateData data;
        data.setVersion("1.0");
        vyr::detail::writeState(d, data);
    })
                           << (QStringList() << shortWrite(4) << shortWrite(4) << shortWrite(8)
                                             << shortWrite(8) << shortWrite(8) << shortWrite(8)
                                             << shortWrite(8) << shortWrite(8) << shortWrite(4)
                                             << shortWrite(4) << shortWrite(4) << shortWrite(4)
                                             << shortWrite(8) << shortWrite(8) << shortWrite(4)
                                             << shortWrite(4));
    // The config lines follow the wire order: header 4 and 4; leading word, limit, step and server
    // count at 4 each; host count 4 and host bytes 8; port 4; port-name count 4 and its 5 bytes.
    // Text bytes are logged here, unlike in the state message.
    QTest::newRow("config") << DeviceWriter([](QIODevice *d) {
        vyr::detail::writeConfig(d, config(0, 25, { "10.0.0.1:123" }, "ttyS0"));
    })
                            << (QStringList() << shortWrite(4) << shortWrite(4) << shortWrite(4)
                                              << shortWrite(4) << shortWrite(4) << shortWrite(4)
                                              << shortWrite(4) << shortWrite(8) << shortWrite(4)
                                              << shortWrite(4) << shortWrite(5));
}

void tst_Protocol::shortWrites()
{
    QFETCH(DeviceWriter, write);
    QFETCH(QStringList, lines);

    QByteArray storage;
    QBuffer refusing(&storage);
    // Opening read-only is what makes every write fail, and storage staying empty shows that
    // nothing got through.
    QVERIFY(refusing.open(QIODevice::ReadOnly));
    // The capture starts after open, so only the codec's own lines are compared.
    LogCapture log;
    write(&refusing);
    QCOMPARE(log.lines(), lines);
    QVERIFY(storage.isEmpty());
}

void tst_Protocol::peek_data()
{
    QTest::addColumn<QByteArray>("buffered");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint32>("id");
    QTest::addColumn<qint32>("size");

    const QByteArray size20 = header(vyr::ConfigMsg, 20);
    // With fewer than 8 bytes no header is reported, and id and size stay 0.
    QTest::newRow("7 bytes") << QByteArray::fromHex("19594E34000000") << false << 0 << 0;
    QTest::newRow("state request")
        << QByteArray::fromHex("19594E3400000000") << true << vyr::RequestStateMsg << 0;
    // Once 8 bytes are there, id and size are filled in, but ok waits until 8 + size bytes are
    // buffered; any extra bytes after that do not matter.
    QTest::newRow("size 20 with 27 bytes")
        << size20 + QByteArray(19, 'x') << false << vyr::ConfigMsg << 20;
    QTest::newRow("size 20 with 28 bytes")
        << size20 + QByteArray(20, 'x') << true << vyr::ConfigMsg << 20;
    QTest::newRow("size 20 with 40 bytes")
        << size20 + QByteArray(32, 'x') << true << vyr::ConfigMsg << 20;
    // A negative size is never complete, however many bytes follow. id and size are still
    // reported.
    QTest::newRow("negative size")
        << header(vyr::StateMsg, -1) + QByteArray(200, 'x') << false << vyr::StateMsg << -1;
    QTest::newRow("most negative size")
        << header(vyr::StateMsg, std::numeric_limits<qint32>::min()) << false << vyr::StateMsg
        << std::numeric_limits<qint32>::min();
    // The largest size with no payload behind it is simply incomplete, and the size is reported as
    // given.
    QTest::newRow("largest size") << header(vyr::StateMsg, std::numeric_limits<qint32>::max())
                                  << false << vyr::StateMsg << std::numeric_limits<qint32>::max();
    // An unknown id is no reason to fail: the peek checks only whether the message is complete.
    QTest::newRow("unknown id, complete")
        << header(0x12345678, 2) + "ab" << true << 0x12345678 << 2;
}

void tst_Protocol::peek()
{
    QFETCH(QByteArray, buffered);
    QFETCH(bool, ok);
    QFETCH(qint32, id);
    QFETCH(qint32, size);

    QVERIFY(m_pair->serve(buffered));
    LogCapture log;
    // Peeking twice must give the same answer and leave every byte in the socket, and a peek logs
    // nothing.
    for (int round = 0; round < 2; ++round) {
        // The flag starts at the opposite of the expected value, so a call that never writes it
        // fails the check.
        bool peeked = !ok;
        const vyr::MessageHeader got = vyr::peekMessageHeader(&m_pair->client, &peeked);
        QCOMPARE(peeked, ok);
        QCOMPARE(got.id, id);
        QCOMPARE(got.size, size);
        QCOMPARE(m_pair->client.bytesAvailable(), qint64(buffered.size()));
    }
    QVERIFY(log.lines().isEmpty());
}

void tst_Protocol::peekAtEveryCut_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("handshake") << QByteArray::fromHex("CF1E011F26000000") + SERVER_ID;
    QTest::newRow("state") << stateMessage(94, text("GPS") + text("1.0"));
    // The config payload is 41 = 20 fixed bytes + 16 for the address + 5 for "ttyS0".
    QTest::newRow("config") << header(vyr::ConfigMsg, 41) + configStart(1)
            + address("10.0.0.1", 123) + text("ttyS0");
}

// The whole message is reported only once its last byte is there, and never consumed.
void tst_Protocol::peekAtEveryCut()
{
    QFETCH(QByteArray, message);
    // Every prefix of the message, from empty to complete, is peeked on a QBuffer. Only the full
    // length may report ok, and the read position must stay at 0.
    for (int cut = 0; cut <= message.size(); ++cut) {
        QByteArray part = message.left(cut);
        QBuffer device(&part);
        QVERIFY(device.open(QIODevice::ReadOnly));
        bool ok = false;
        vyr::detail::peekMessageHeader(&device, &ok);
        QVERIFY2(ok == (cut == message.size()), qPrintable(QString("cut at %1").arg(cut)));
        QCOMPARE(device.pos(), qint64(0));
    }
}

void tst_Protocol::readHandshake_data()
{
    QTest::addColumn<QByteArray>("buffered");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("remaining");

    // A request queued behind each handshake must stay whole, which shows exactly how many bytes
    // readHandshake took.
    const QByteArray next = QByteArray::fromHex("19594E3400000000");
    // readHandshake consumes the header and the payload, 8 + 38 bytes, and leaves the 8-byte
    // request.
    QTest::newRow("full, request behind")
        << QByteArray::fromHex("CF1E011F26000000") + SERVER_ID + next << 38 << true << SERVER_ID
        << 8;
    // With only 20 of the 38 bytes, those 20 are returned anyway, ok is false, and everything
    // buffered is consumed.
    QTest::newRow("payload short") << QByteArray::fromHex("CF1E011F26000000") + SERVER_ID.left(20)
                                   << 38 << false << SERVER_ID.left(20) << 0;
    QTest::newRow("empty payload")
        << QByteArray::fromHex("CF1E011F00000000") + next << 0 << true << QByteArray() << 8;
    // A negative length reads no payload: only the header goes, and the request behind stays.
    QTest::newRow("negative length")
        << header(vyr::HandshakeMsg, -1) + next << -1 << false << QByteArray() << 8;
}

void tst_Protocol::readHandshake()
{
    QFETCH(QByteArray, buffered);
    QFETCH(int, length);
    QFETCH(bool, ok);
    QFETCH(QByteArray, payload);
    QFETCH(int, remaining);

    QVERIFY(m_pair->serve(buffered));
    bool read = !ok;
    const QByteArray got = vyr::readHandshake(&m_pair->client, length, &read);
    QCOMPARE(read, ok);
    QCOMPARE(got, payload);
    QCOMPARE(m_pair->client.bytesAvailable(), qint64(remaining));
    if (remaining > 0)
        QCOMPARE(m_pair->client.peek(remaining), buffered.right(remaining));
}

void tst_Protocol::stateRoundTrip_data()
{
    QTest::addColumn<qint64>("big");
    QTest::addColumn<qint32>("small");
    QTest::addColumn<double>("real");
    QTest::addColumn<QString>("text");

    const double inf = std::numeric_limits<double>::infinity();
    // The rows push each width to its limits. The doubles include -0.0, both infinities, the
    // smallest denormal and NaNs with a sign bit or payload, and each must survive bit for bit.
    QTest::newRow("small positive") << qint64(1234567) << 5 << 51.5 << "GPS";
    QTest::newRow("negative") << qint64(-1) << -42 << -0.0 << "NTP 10.0.0.1";
    QTest::newRow("extremes") << std::numeric_limits<qint64>::min()
                              << std::numeric_limits<qint32>::min()
                              << std::numeric_limits<double>::denorm_min() << "";
    QTest::newRow("largest") << std::numeric_limits<qint64>::max()
                             << std::numeric_limits<qint32>::max()
                             << std::numeric_limits<double>::max()
                             << QString::fromUtf8("Gl\xC3\xB6nass \xE2\x9C\x93");
    QTest::newRow("infinity") << qint64(0) << 0 << inf << "x";
    QTest::newRow("minus infinity") << qint64(0) << 0 << -inf << "x";
    QTest::newRow("NaN with payload") << qint64(0) << 0 << fromBits(0x7FF8000000000123ULL) << "x";
    QTest::newRow("negative NaN") << qint64(0) << 0 << fromBits(0xFFF8000000000000ULL) << "x";
}

void tst_Protocol::stateRoundTrip()
{
    QFETCH(qint64, big);
    QFETCH(qint32, small);
    QFETCH(double, real);
    QFETCH(QString, text);

    // Each field gets a value of its own, so a swapped pair of fields shows.
    vyr::StateData sent;
    sent.setUptime(big);
    sent.setSystemTime(~big);
    sent.setLastSyncUptime(big / 3);
    sent.setCorrectionSum(big ^ 0x5555);
    sent.setLastOffsetMs(big / 7);
    sent.setPeakOffsetMs(~big / 5);
    sent.setErrorFlags(small);
    sent.setGpsSatelliteCount(~small);
    sent.setGpsGlonassSatelliteCount(small ^ 0x77);
    sent.setStratum(small / 3);
    sent.setGpsLatitude(real);
    sent.setGpsLongitude(-real);
    sent.setGpsVisibleSatelliteCount(9);
    sent.setGpsGlonassVisibleSatelliteCount(9);
    sent.setCurrentSource(text);
    sent.setVersion(text + "/v");

    vyr::writeState(m_pair->server.get(), sent);
    // The payload size is the 88 fixed bytes, the source's UTF-8 bytes, the same bytes again in
    // the version, and 2 for its "/v" suffix. For "GPS" that is 88 + 3 + 3 + 2 = 96.
    const int size = 88 + text.toUtf8().size() * 2 + 2;
    // The writer sends on the server end, and the read starts only after serve succeeds for the
    // full 8 + size bytes.
    QVERIFY(m_pair->serve(QByteArray(), 8 + size));
    bool peeked = false;
    const vyr::MessageHeader head = vyr::peekMessageHeader(&m_pair->client, &peeked);
    QVERIFY(peeked);
    QCOMPARE(head.id, vyr::StateMsg);
    QCOMPARE(head.size, size);

    bool ok = false;
    const vyr::StateData got = vyr::readState(&m_pair->client, head.size, &ok);
    QVERIFY(ok);
    QCOMPARE(m_pair->client.bytesAvailable(), qint64(0));
    QCOMPARE(got.uptime(), sent.uptime());
    QCOMPARE(got.systemTime(), sent.systemTime());
    QCOMPARE(got.lastSyncUptime(), sent.lastSyncUptime());
    QCOMPARE(got.correctionSum(), sent.correctionSum());
    QCOMPARE(got.lastOffsetMs(), sent.lastOffsetMs());
    QCOMPARE(got.peakOffsetMs(), sent.peakOffsetMs());
    // Offsets in seconds must equal the milliseconds / 1000.0 bit for bit.
    QCOMPARE(bitsOf(got.lastOffsetSec()), bitsOf(sent.lastOffsetMs() / 1000.0));
    QCOMPARE(bitsOf(got.peakOffsetSec()), bitsOf(sent.peakOffsetMs() / 1000.0));
    QCOMPARE(got.errorFlags(), sent.errorFlags());
    QCOMPARE(got.gpsSatelliteCount(), sent.gpsSatelliteCount());
    QCOMPARE(got.gpsGlonassSatelliteCount(), sent.gpsGlonassSatelliteCount());
    QCOMPARE(got.stratum(), sent.stratum());
    QCOMPARE(bitsOf(got.gpsLatitude()), bitsOf(sent.gpsLatitude()));
    QCOMPARE(bitsOf(got.gpsLongitude()), bitsOf(sent.gpsLongitude()));
    QCOMPARE(got.currentSource(), sent.currentSource());
    QCOMPARE(got.version(), sent.version());
    // What does not travel comes back empty.
    QCOMPARE(got.gpsVisibleSatelliteCount(), 0);
    QCOMPARE(got.gpsGlonassVisibleSatelliteCount(), 0);
    QCOMPARE(got.localTimeOffset(), 0);
    QVERIFY(got.initValues().isEmpty());
}

void tst_Protocol::readState_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("lines");

    const QByteArray none = text("");
    // 88 is the smallest payload that reads, with both texts empty.
    QTest::newRow("empty texts") << stateMessage(88, none + none) << true << ""
                                 << "" << QStringList();
    QTest::newRow("three-character texts")
        << stateMessage(94, text("GPS") + text("1.0")) << true << "GPS"
        << "1.0" << QStringList();
    // A zero byte ends a text on reading, so "ab\0c" arrives as "ab", while the version after it
    // still reads correctly.
    QTest::newRow("zero byte in source")
        << stateMessage(95, text(QByteArray("ab\0c", 4)) + text("1.0")) << true << "ab"
        << "1.0" << QStringList();
    // Bytes left inside the declared size after the version are skipped without an error.
    QTest::newRow("unused bytes inside size")
        << stateMessage(99, text("GPS") + text("1.0") + "spare") << true << "GPS"
        << "1.0" << QStringList();

    // 87 bytes, one short of the minimum, fail, as does a bare header declaring 0.
    QTest::newRow("length 87") << stateMessage(87, QByteArray(7, '\0')) << false << ""
                               << "" << QStringList();
    QTest::newRow("length 0") << header(vyr::StateMsg, 0) << false << ""
                              << "" << QStringList();
    // For the source, the bytes counted as available leave out the 4 bytes of the version count:
    // 91 - 80 - 4 - 4 = 3.
    QTest::newRow("source count -1")
        << stateMessage(91, le32(-1) + none + "GPS") << false << ""
        << "" << QStringList("Incorrect source size:  -1  ( 3  bytes are available only)");
    QTest::newRow("source count past payload")
        << stateMessage(91, le32(4) + "GPS" + none) << false << ""
        << "" << QStringList("Incorrect source size:  4  ( 3  bytes are available only)");
    // Here 88 - 80 - 4 - 4 = 0 bytes are left for the source, so a count of 1000 fails.
    QTest::newRow("source count 1000")
        << stateMessage(88, le32(1000) + none) << false << ""
        << "" << QStringList("Incorrect source size:  1000  ( 0  bytes are available only)");
    // For the version, everything after its count is available: 91 - 80 - 7 - 4 = 0.
    QTest::newRow("version count -1")
        << stateMessage(91, text("GPS") + le32(-1)) << false << ""
        << "" << QStringList("Incorrect ntp_state size:  -1  ( 0  bytes are available only)");
    // Here 94 - 80 - 7 - 4 = 3 bytes are available, fewer than the 5 declared.
    QTest::newRow("version count past payload")
        << stateMessage(94, text("GPS") + le32(5) + "1.0") << false << ""
        << "" << QStringList("Incorrect ntp_state size:  5  ( 3  bytes are available only)");
}

// Whatever the message holds, exactly 8 + length bytes go, and the message behind reads intact.
void tst_Protocol::readState()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, ok);
    QFETCH(QString, source);
    QFETCH(QString, version);
    QFETCH(QStringList, lines);

    // A valid state is queued behind each message. Reading it whole afterwards shows that the
    // first read consumed exactly its own bytes, whether it failed or not.
    const QByteArray next = stateMessage(92, text("") + text("next"));
    QVERIFY(m_pair->serve(message + next));
    bool peeked = false;
    const vyr::MessageHeader head = vyr::peekMessageHeader(&m_pair->client, &peeked);
    QVERIFY(peeked);
    QCOMPARE(qint64(head.size) + 8, qint64(message.size()));

    bool read = !ok;
    vyr::StateData got;
    {
        // The capture ends before the message behind is read, so its lines are not counted.
        LogCapture log;
        got = vyr::readState(&m_pair->client, head.size, &read);
        QCOMPARE(log.lines(), lines);
    }
    QCOMPARE(read, ok);
    QCOMPARE(m_pair->client.bytesAvailable(), qint64(next.size()));
    if (ok) {
        QCOMPARE(got.uptime(), qint64(1));
        QCOMPARE(got.currentSource(), source);
        QCOMPARE(got.version(), version);
    } else {
        // A failed read returns a default record, not a partly filled one: uptime 0 and null
        // texts.
        QCOMPARE(got.uptime(), qint64(0));
        QVERIFY(got.currentSource().isNull());
        QVERIFY(got.version().isNull());
    }

    const vyr::MessageHeader behind = vyr::peekMessageHeader(&m_pair->client, &peeked);
    QVERIFY(peeked);
    const vyr::StateData after = vyr::readState(&m_pair->client, behind.size, &read);
    QVERIFY(read);
    QCOMPARE(after.version(), QString("next"));
    QCOMPARE(m_pair->client.bytesAvailable(), qint64(0));
}

void tst_Protocol::configRoundTrip_data()
{
    QTest::addColumn<vyr::ConfigData>("sent");

    // The cleared record has step 4294967295, which checks that the full unsigned range travels.
    vyr::ConfigData cleared;
    cleared.clear();
    QTest::newRow("default") << vyr::ConfigData();
    QTest::newRow("cleared") << cleared;
    QTest::newRow("one server and a port") << config(0, 25, { "10.0.0.1:123" }, "ttyS0");
    // Several servers and a UTF-8 port name check counts, order and byte lengths together.
    QTest::newRow("limits, servers, UTF-8 port name")
        << config(4294967295u, 500, { "10.0.0.1:123", "ntp.example.org:4123", "a:65535", "b:1" },
               QString::fromUtf8("/dev/tty\xC3\xA9"));
}

void tst_Protocol::configRoundTrip()
{
    QFETCH(vyr::ConfigData, sent);

    vyr::writeConfig(m_pair->server.get(), sent);
    // Only the header is awaited first, to learn the size; then the whole message is awaited
    // before readConfig runs.
    QVERIFY(m_pair->serve(QByteArray(), 8));
    bool ok = false;
    const vyr::MessageHeader head = vyr::peekMessageHeader(&m_pair->client, &ok);
    QVERIFY(m_pair->serve(QByteArray(), 8 + head.size));
    // The header is peeked again once all its bytes are in, and ok must now be true.
    QVERIFY(vyr::peekMessageHeader(&m_pair->client, &ok).id == vyr::ConfigMsg && ok);
    const vyr::ConfigData got = vyr::readConfig(&m_pair->client, head.size, &ok);
    QVERIFY(ok);
    // On failure the message shows the decoded record's description lines.
    QVERIFY2(got == sent, qPrintable(got.description().join(" / ")));
    QCOMPARE(m_pair->client.bytesAvailable(), qint64(0));
}

void tst_Protocol::readConfig_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("okOnEntry");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<QString>("port");
    QTest::addColumn<quint32>("step");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("remaining");

    // row() uses the payload's own length as the declared size, a true flag on entry and the
    // default step 25. It expects the 8-byte request behind to stay unread.
    const auto row
        = [](const char *name, const QByteArray &payload, bool ok, const QStringList &servers,
              const QString &port, const QStringList &lines) {
              QTest::newRow(name) << payload << payload.size() << true << ok << servers << port
                                  << 25u << lines << 8;
          };
    const QByteArray tty = text("ttyS0");
    const QByteArray one = address("10.0.0.1", 123);
    // These two lines recur after each rejected address and each unreadable port-name count.
    const QString invalid = QStringLiteral("Could not read a valid address from the socket.");
    const QString noSize = QStringLiteral("Could not read text's size");

    row("default", QByteArray::fromHex("1400000000000000190000000000000000000000"), true, {}, "",
        {});
    row("one server and a port", configStart(1) + one + tty, true, { "10.0.0.1:123" }, "ttyS0", {});
    // The leading word is read but not compared with 20, so another value still gives ok.
    row("leading word not 20", QByteArray::fromHex("63000000000000001900000000000000") + tty, true,
        {}, "ttyS0", {});
    // Bytes left over inside the declared size are skipped, and the request behind stays intact.
    row("trailing bytes", configStart(1) + one + tty + "junk", true, { "10.0.0.1:123" }, "ttyS0",
        {});
    row("duplicate addresses", configStart(3) + one + address("b", 1) + one + tty, true,
        { "b:1", "10.0.0.1:123" }, "ttyS0", {});
    // A zero byte ends the port name, as it does for state texts.
    row("zero byte in port name", configStart(0) + text(QByteArray("tty\0S0", 6)), true, {}, "tty",
        {});

    // An invalid address ends the server list and turns ok false. Addresses read before it are
    // kept, and the port name after it is still read.
    for (const auto &bad : { qMakePair(address("10.0.0.2", 0), QString("10.0.0.2:0")),
             qMakePair(address("10.0.0.2", 65536), QString("10.0.0.2:65536")),
             qMakePair(address("a_b", 123), QString("a_b:123")) }) {
        row(qPrintable("invalid address " + bad.second), configStart(2) + one + bad.first + tty,
            false, { "10.0.0.1:123" }, "ttyS0",
            { "Invalid address was read:  \"" + bad.second + "\"", invalid });
    }
    // The payload is 16 + 8 bytes. The empty-host address is read and rejected, and then the
    // port-name count finds 0 bytes.
    row("empty host in the last 8 bytes", configStart(1) + address("", 123), false, {}, "",
        { "Invalid address was read:  \":123\"", invalid, shortRead(0), noSize });
    // An address record needs at least 8 bytes, and 7 are left here.
    row("address with 7 bytes left", configStart(1) + le32(0) + "abc", false, {}, "",
        { "There is no enough data for reading NetAddressData.  Minimal size is  8  but only  7  "
          "bytes are available.",
            invalid });
    // A negative count reads addresses until fewer than 8 bytes remain, so both records come back.
    // The last 4 bytes are too few for an address and are then read as the empty port name.
    row("negative server count", configStart(-1) + one + address("b", 1) + text(""), false,
        { "10.0.0.1:123", "b:1" }, "",
        { "There is no enough data for reading NetAddressData.  Minimal size is  8  but only  4  "
          "bytes are available.",
            invalid });
    // With a count of 2 and only one record, the port-name text is taken as a second host,
    // "ttyS0". Its port then finds 0 bytes, and so does the port-name count after it.
    row("server count past the records", configStart(2) + one + tty, false, { "10.0.0.1:123" }, "",
        { shortRead(0), "Could not read network port", invalid, shortRead(0), noSize });
    // A negative port-name count gives a single log line and no port name.
    row("port name count -5", configStart(0) + le32(-5) + "ttyS0", false, {}, "",
        { "Invalid text's size:  -5" });
    // A count larger than what is left is rejected, and the log names the 12 remaining bytes.
    row("port name count past payload", configStart(0) + le32(40) + QByteArray(12, 'x'), false, {},
        "",
        { "There is no enough bytes is socket.  Only  12  bytes are available.  40  bytes are "
          "declared as a text's size." });

    // Every step fails on its own; the step read short gives 0.
    QTest::newRow("length 3") << QByteArray("\x14\0\0", 3) << 3 << true << false << QStringList()
                              << "" << 0u
                              << QStringList { shortRead(3), shortRead(0), shortRead(0),
                                     shortRead(0), shortRead(0), noSize }
                              << 8;
    // Even with 0 bytes declared, reading stops at the declared length, and the request behind
    // stays intact.
    QTest::newRow("length 0") << QByteArray() << 0 << true << false << QStringList() << "" << 0u
                              << QStringList { shortRead(0), shortRead(0), shortRead(0),
                                     shortRead(0), shortRead(0), noSize }
                              << 8;
    // A flag that is already false on entry stays false even for a valid payload, and nothing is
    // logged.
    QTest::newRow("flag false on entry") << configStart(0) + text("") << 20 << false << false
                                         << QStringList() << "" << 25u << QStringList() << 8;
    // The socket holds fewer bytes than declared: all of them go, the record stays cleared.
    QTest::newRow("short socket") << configStart(0) + tty << 39 << true << false << QStringList()
                                  << "" << 4294967295u
                                  << QStringList("\"Could not read the whole config. Declared size "
                                                 "is 39, but only 33 bytes are read\"")
                                  << 0;
    // A negative length is rejected at once: the record comes back cleared, with step 4294967295,
    // and no byte is consumed.
    QTest::newRow("negative length") << QByteArray() << -1 << true << false << QStringList() << ""
                                     << 4294967295u << QStringList("Invalid config size:  -1") << 8;
}

void tst_Protocol::readConfig()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, length);
    QFETCH(bool, okOnEntry);
    QFETCH(bool, ok);
    QFETCH(QStringList, servers);
    QFETCH(QString, port);
    QFETCH(quint32, step);
    QFETCH(QStringList, lines);
    QFETCH(int, remaining);

    const QByteArray next = QByteArray::fromHex("AEE6564E00000000");
    // In the short-socket row, 16 + 9 payload bytes and the 8-byte request make 33 of the 39
    // declared bytes. The request is therefore consumed as well, and nothing remains.
    QVERIFY(m_pair->serve(header(vyr::ConfigMsg, length) + payload + next));
    // okOnEntry seeds the flag, so a row can show that a false flag is kept.
    bool read = okOnEntry;
    vyr::ConfigData got;
    {
        LogCapture log;
        got = vyr::readConfig(&m_pair->client, length, &read);
        QCOMPARE(log.lines(), lines);
    }
    QCOMPARE(read, ok);
    QCOMPARE(serverTexts(got), servers);
    QCOMPARE(got.gpsSerialPort(), port);
    QCOMPARE(got.correctionStep(), step);
    QCOMPARE(m_pair->client.bytesAvailable(), qint64(remaining));
    // Any bytes that remain must be exactly the request, which shows that readConfig stopped at
    // the message boundary.
    if (remaining > 0)
        QCOMPARE(m_pair->client.peek(remaining), next);
}

void tst_Protocol::sizeSaturates_data()
{
    QTest::addColumn<qint32>("total");
    QTest::addColumn<qint32>("more");
    QTest::addColumn<qint32>("sum");

    const qint32 max = std::numeric_limits<qint32>::max();
    // Sums inside the qint32 range come out exact.
    QTest::newRow("small") << 4 << 8 << 12;
    QTest::newRow("up to the largest") << max - 4 << 4 << max;
    // max - 3 plus 4 would be one past the largest qint32. It gives max instead of wrapping to the
    // most negative value.
    QTest::newRow("one past the largest") << max - 3 << 4 << max;
    QTest::newRow("largest twice") << max << max << max;
}

// Sizes of texts and lists too large for a header give the largest size, never a wrapped one.
void tst_Protocol::sizeSaturates()
{
    QFETCH(qint32, total);
    QFETCH(qint32, more);
    QFETCH(qint32, sum);
    QCOMPARE(vyr::detail::addSize(total, more), sum);
}

QTEST_GUILESS_MAIN(tst_Protocol)
#include "tst_protocol.moc"
