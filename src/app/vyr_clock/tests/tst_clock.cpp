// The service client against a scripted service on its fixed port, and once against the real
// stand-in service.
#include "ChildProcess.h"
#include "Clock.h"
#include "FakeService.h"

#include <vyr_types/Protocol.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <climits>

using vyr::Clock;

namespace
{

// Covers the first attempt, about one second after the Clock is built, with room for a slow
// machine.
const int CONNECT_TIMEOUT_MS = 4000;

// The line that Qt's debug stream prints for one translated text.
QByteArray logged(const QString &text)
{
    // For example, the text Hello becomes the bytes "Hello" with the quotes, which is how the
    // client's QString log arguments appear.
    return (QLatin1Char('"') + text + QLatin1Char('"')).toUtf8();
}

bool waitForConnections(const FakeService &service, int count)
{
    // Uses >= so that a check for count N also passes if more connections came in meanwhile.
    return QTest::qWaitFor([&] { return service.connections() >= count; }, CONNECT_TIMEOUT_MS);
}

// Waits until `more` further state requests have come, so that the client has had time to act on
// what was sent before.
bool waitForStateRequests(const FakeService &service, int more)
{
    // The target is relative to the current count, so requests that came earlier do not satisfy
    // it. At one request per 500 ms, two more take about a second.
    const int target = service.count(vyr::RequestStateMsg) + more;
    return QTest::qWaitFor([&] { return service.count(vyr::RequestStateMsg) >= target; }, 3000);
}

// Sends the service's handshake and waits for the configuration request that answers it.
bool authorise(FakeService &service)
{
    // The count is taken before sending, so a configuration request from an earlier authorisation
    // is not mistaken for the answer.
    const int before = service.count(vyr::RequestConfigMsg);
    service.send(wire::handshake(vyr::serverHandshake()));
    return QTest::qWaitFor([&] { return service.count(vyr::RequestConfigMsg) > before; }, 3000);
}

// The strata of the states the client took, in order.
struct StrataSeen {
    explicit StrataSeen(Clock *clock)
    {
        // Uses the clock as the connection's context, so the connection ends with the Clock. Every
        // stateChanged emission is appended, so a duplicate signal would show up as a repeated
        // stratum.
        QObject::connect(clock, &Clock::stateChanged, clock,
            [this, clock] { strata.append(clock->state().stratum()); });
    }
    QList<int> strata;
};

// A client and the scripted service it talks to.
struct Session {
    FakeService service;
    Clock clock;
    // Declared after clock because it connects to it; members are built in declaration order, so
    // the service exists first and is destroyed last.
    StrataSeen seen { &clock };

    // Listens and waits for the client's connection.
    bool connect() { return service.listen() && waitForConnections(service, 1); }
    // connect(), then authorises the client and has it take a state of stratum 3 and a
    // configuration with offset limit 1000.
    bool connectAuthorised()
    {
        if (!connect() || !authorise(service))
            return false;
        // Both records go in one write. The strata check below confirms that this state was the
        // only one taken.
        service.send(wire::state(3) + wire::config(1000));
        return QTest::qWaitFor([&] { return clock.config().offsetLimit() == 1000u; }, 3000)
            && seen.strata == QList<int>({ 3 });
    }
};

// Counts the log lines that carry a text, passing every line on to QtTest's own handler.
class LogCounter
{
public:
    explicit LogCounter(const QString &text)
    {
        // The handler is a plain function pointer, so it reaches the text and count through
        // statics. LogCounters therefore must not overlap in time.
        s_text = text;
        s_count = 0;
        s_previous = qInstallMessageHandler(&LogCounter::handle);
    }
    ~LogCounter() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_count += message.contains(s_text);
        // Forwarding keeps QtTest's own handling of expected and unexpected messages in effect.
        s_previous(type, context, message);
    }
    static inline QString s_text;
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

// Marks every text asked for in the context vyr::Clock, and records the texts asked for.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // Records every source text whatever its context, so the test can show that a text never
        // went through translation.
        asked.append(QString::fromUtf8(source));
        if (qstrcmp(context, "vyr::Clock") == 0)
            return QStringLiteral("[clock] ") + QString::fromUtf8(source);
        // An empty result leaves the text to other translators, or else to the untranslated
        // source.
        return QString();
    }
    bool isEmpty() const override { return false; }
    mutable QStringList asked;
};

// The stand-in service as a child process; `log` collects what it has written on standard error.
struct StubProcess {
    ChildProcess process;
    QByteArray log;

    bool waitForLog(const QByteArray &text)
    {
        return QTest::qWaitFor(
            [&] {
                // Standard error is read inside the predicate, so output that arrives during the
                // wait is gathered. log keeps everything, so text seen by an earlier wait still
                // counts.
                log += process.readAllStandardError();
                return log.contains(text);
            },
            5000);
    }
    // Starts the stub and waits until it listens.
    bool start(const QStringList &arguments)
    {
        log.clear();
        process.start(QStringLiteral(VYR_SERVICE_STUB), arguments);
        // The stub logs this line once it listens on the client's fixed port.
        return process.waitForStarted() && waitForLog("listening on 127.0.0.1:10163");
    }
    bool quit()
    {
        // The stub reads commands on standard input. Success needs a normal exit with code 0
        // within 5 s, and the last standard-error output is kept for failure messages.
        process.write("quit\n");
        const bool finished = process.waitForFinished(5000);
        log += process.readAllStandardError();
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

// A socket never yields fewer bytes than peekMessageHeader() found buffered, so a handshake read
// fails only on a device that misbehaves. This link-time wrapper of vyr::readHandshake stands in
// for one when asked: it consumes the header and all but the last payload byte, and fails.
bool g_short_handshake_read = false;

} // namespace

// With the linker's --wrap for this symbol, calls to vyr::readHandshake land in the __wrap_
// function, and the __real_ name reaches the library's own. extern "C" keeps the mangled names
// exactly as written.
extern "C" QByteArray __real__ZN3vyr13readHandshakeEP10QTcpSocketiPb(QTcpSocket *, int, bool *);
extern "C" QByteArray __wrap__ZN3vyr13readHandshakeEP10QTcpSocketiPb(
    QTcpSocket *socket, int length, bool *ok)
{
    if (!g_short_handshake_read)
        return __real__ZN3vyr13readHandshakeEP10QTcpSocketiPb(socket, length, ok);
    socket->read(8);
    // Reads the 8 header bytes, then length - 1 payload bytes, so exactly one payload byte stays
    // buffered. qMax keeps a zero length from asking for -1 bytes.
    const QByteArray payload = socket->read(qMax(0, length - 1));
    *ok = false;
    return payload;
}

// Each private slot is a test function. A slot ending in _data supplies the rows for the slot of
// the same name.
class tst_Clock : public QObject
{
    Q_OBJECT

private slots:
    void connectsOneSecondAfterStartAndAfterClose();
    void retriesWhileNoServiceListens();
    void sendsHandshakeAndStateRequestsEvery500ms();
    void keepsRequestRateAcrossReconnections();
    void requestsConfigOncePerMatchingHandshake_data();
    void requestsConfigOncePerMatchingHandshake();
    void otherHandshakeWithdrawsAuthorisation_data();
    void otherHandshakeWithdrawsAuthorisation();
    void invalidHandshakePackage_data();
    void invalidHandshakePackage();
    void handlesEveryMessageOfOneNotification();
    void waitsForTheRestOfAMessage();
    void equalRecordsGiveNoSignal();
    void skipsUnsupportedId_data();
    void skipsUnsupportedId();
    void skipsRecordsWhileUnauthorised_data();
    void skipsRecordsWhileUnauthorised();
    void dropsUnframeableHeader_data();
    void dropsUnframeableHeader();
    void startsAfreshAfterTruncatedMessageAndClose();
    void needsHandshakeOnEveryConnection_data();
    void needsHandshakeOnEveryConnection();
    void resumesAfterFailedRead_data();
    void resumesAfterFailedRead();
    void logsThroughTranslationWithClockContext();
    void followsServiceStub();
    void stubServesSyncAgeAtTheEnds_data();
    void stubServesSyncAgeAtTheEnds();
    void stubRejectsBadCommandLine_data();
    void stubRejectsBadCommandLine();
    void stubReportsBadInputLine_data();
    void stubReportsBadInputLine();
};

void tst_Clock::connectsOneSecondAfterStartAndAfterClose()
{
    FakeService service;
    QVERIFY2(service.listen(), "port 10163 is taken");
    const qint64 start = service.elapsed();
    Clock clock;
    QVERIFY(!clock.isConnected());
    // A fresh Clock is unconnected and has a default state, and its configuration already has
    // correction step 25.
    QVERIFY(clock.state() == vyr::StateData());
    QCOMPARE(clock.config().correctionStep(), 25u);

    QVERIFY(waitForConnections(service, 1));
    const qint64 first = service.lastConnectionMs() - start;
    // The first attempt comes about one second after construction. 950 allows for coarse timers
    // and 2000 for a slow machine.
    QVERIFY2(first >= 950 && first <= 2000, qPrintable(QString::number(first)));
    QTRY_VERIFY(clock.isConnected());

    // These are the lines the client logs when the service closes the connection. ignoreMessage
    // makes them both expected and required.
    QTest::ignoreMessage(QtDebugMsg, "error:  \"The remote host closed the connection\"");
    QTest::ignoreMessage(QtInfoMsg, logged("Disconnected from the local VYR Service 127.0.0.1."));
    const qint64 closed = service.elapsed();
    service.closePeer();
    QTRY_VERIFY(!clock.isConnected());
    QVERIFY(waitForConnections(service, 2));
    // Measured from the close, so this shows that the one-second delay applies again after a
    // disconnection.
    const qint64 again = service.lastConnectionMs() - closed;
    QVERIFY2(again >= 950 && again <= 2500, qPrintable(QString::number(again)));
    QTRY_VERIFY(clock.isConnected());
}

void tst_Clock::retriesWhileNoServiceListens()
{
    FakeService service;
    // Two refusals are expected, one for each attempt during the wait below.
    QTest::ignoreMessage(QtDebugMsg, "error:  \"Connection refused\"");
    QTest::ignoreMessage(QtDebugMsg, "error:  \"Connection refused\"");
    Clock clock;
    QTest::qWait(2700); // attempts at about 1000 and 2000 ms find nobody
    QVERIFY(service.listen());
    // A service that starts listening later is still found, so the client keeps retrying.
    QVERIFY(waitForConnections(service, 1));
}

void tst_Clock::sendsHandshakeAndStateRequestsEvery500ms()
{
    FakeService service;
    QVERIFY(service.listen());
    Clock clock;
    QVERIFY(waitForConnections(service, 1));
    // Never answered: the requests go on without authorisation.
    QVERIFY(QTest::qWaitFor([&] { return service.count(vyr::RequestStateMsg) >= 6; }, 5000));

    const QByteArray identifier = vyr::cpanelHandshake();
    // The handshake message must be exactly the 8-byte header followed by this 38-byte identifier.
    QCOMPARE(identifier.size(), 38);
    // Exactly one handshake per connection, however many state requests follow.
    QCOMPARE(service.count(vyr::HandshakeMsg), 1);
    QList<qint64> arrivals;
    for (const ClientMessage &message : service.messages()) {
        if (message.id == vyr::HandshakeMsg) {
            QCOMPARE(message.bytes, QByteArray("\xCF\x1E\x01\x1F\x26\x00\x00\x00", 8) + identifier);
        } else {
            // A state request carries no bytes beyond its 8-byte header.
            QCOMPARE(message.bytes, QByteArray("\x19\x59\x4E\x34\x00\x00\x00\x00", 8));
            arrivals.append(message.arrival_ms);
        }
    }
    for (int i = 1; i < arrivals.size(); ++i) {
        const qint64 gap = arrivals.at(i) - arrivals.at(i - 1);
        // Single gaps may stray between 300 and 800 ms, while the mean below pins the rate. For
        // example, six requests at 0, 500 and so on up to 2500 ms give a mean of 2500 / 5 = 500.
        QVERIFY2(gap >= 300 && gap <= 800, qPrintable(QStringLiteral("gap %1 ms").arg(gap)));
    }
    const qint64 mean = (arrivals.last() - arrivals.first()) / (arrivals.size() - 1);
    QVERIFY2(mean >= 450 && mean <= 600, qPrintable(QStringLiteral("mean %1 ms").arg(mean)));
}

void tst_Clock::keepsRequestRateAcrossReconnections()
{
    Session session;
    QVERIFY(session.connect());
    FakeService &service = session.service;
    // Each close must be followed by a new connection (the 2nd, 3rd and 4th). FakeService clears
    // its messages per connection, so the requests counted below are the fourth connection's only.
    for (int reconnection = 1; reconnection <= 3; ++reconnection) {
        QTRY_VERIFY(session.clock.isConnected());
        service.closePeer();
        QVERIFY(waitForConnections(service, 1 + reconnection));
    }

    // Seven gaps between requests on the fourth connection, leaving out the first request, which
    // may have been queued while connecting: 3500 ms at 2 per second. A late timer only makes
    // them longer; one timer too many halves them.
    const auto requests = [&] {
        QList<qint64> arrivals;
        for (const ClientMessage &message : service.messages()) {
            if (message.id == vyr::RequestStateMsg)
                arrivals.append(message.arrival_ms);
        }
        return arrivals;
    };
    QVERIFY(QTest::qWaitFor([&] { return requests().size() >= 9; }, 15000));
    const QList<qint64> arrivals = requests();
    // Indices 1 to 8 give seven gaps, about 3500 ms at two requests per second. An extra timer per
    // reconnection would bring this to about 1750 ms, below 2800.
    const qint64 span = arrivals.at(8) - arrivals.at(1);
    QVERIFY2(span >= 2800 && span <= 7000,
        qPrintable(QStringLiteral("7 gaps in %1 ms after 3 reconnections").arg(span)));
}

void tst_Clock::requestsConfigOncePerMatchingHandshake_data()
{
    QTest::addColumn<int>("handshakes");
    QTest::newRow("no handshake") << 0;
    QTest::newRow("one matching handshake") << 1;
    QTest::newRow("two matching handshakes") << 2;
}

void tst_Clock::requestsConfigOncePerMatchingHandshake()
{
    QFETCH(int, handshakes);
    Session session;
    QVERIFY(session.connect());
    FakeService &service = session.service;

    QByteArray bytes;
    for (int i = 0; i < handshakes; ++i) {
        // One expected log line per handshake, because each matching handshake is logged even when
        // the client is already authorised.
        QTest::ignoreMessage(QtInfoMsg, logged("The local VYR Service 127.0.0.1 authorized."));
        bytes += wire::handshake(vyr::serverHandshake());
    }
    // All handshakes go in one write, so they arrive together where the loopback allows.
    service.send(bytes);
    QVERIFY(waitForStateRequests(service, 2));
    // One configuration request per matching handshake: 0, 1 or 2 for the three rows.
    QCOMPARE(service.count(vyr::RequestConfigMsg), handshakes);
    for (const ClientMessage &message : service.messages()) {
        if (message.id == vyr::RequestConfigMsg)
            QCOMPARE(message.bytes, QByteArray("\xAE\xE6\x56\x4E\x00\x00\x00\x00", 8));
    }
}

void tst_Clock::otherHandshakeWithdrawsAuthorisation_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    QTest::newRow("other identifier") << QByteArray("{00000000-1111-2222-3333-444444444444}")
                                      << "{00000000-1111-2222-3333-444444444444}";
    QTest::newRow("client's own identifier")
        << vyr::cpanelHandshake() << QString::fromLatin1(vyr::cpanelHandshake());
    QTest::newRow("empty payload") << QByteArray() << "";
    // The warning shows only abc: the text is cut at the zero byte.
    QTest::newRow("zero byte inside") << QByteArray("abc\0def", 7) << "abc";
    QTest::newRow("identifier and one more byte")
        << vyr::serverHandshake() + 'x' << QString::fromLatin1(vyr::serverHandshake() + 'x');
}

void tst_Clock::otherHandshakeWithdrawsAuthorisation()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    Session session;
    QVERIFY(session.connectAuthorised());
    FakeService &service = session.service;

    QTest::ignoreMessage(QtWarningMsg,
        logged(
            QStringLiteral("The local VYR Service sent unsupported handshake (%1).").arg(shown)));
    // The state right behind the refused handshake must be skipped. This shows that authorisation
    // was withdrawn, not merely that the handshake was ignored.
    service.send(wire::handshake(payload) + wire::state(4));
    QVERIFY(waitForStateRequests(service, 2));
    QCOMPARE(session.seen.strata, QList<int>({ 3 }));
    // Withdrawing authorisation keeps the connection open and sends no further configuration
    // request.
    QVERIFY(session.clock.isConnected());
    QVERIFY(service.peerConnected());
    QCOMPARE(service.count(vyr::RequestConfigMsg), 1);

    // A matching handshake restores authorisation on the same connection.
    QVERIFY(authorise(service));
    service.send(wire::state(5));
    QTRY_COMPARE(session.seen.strata, QList<int>({ 3, 5 }));
}

void tst_Clock::invalidHandshakePackage_data()
{
    // After the failed read one payload byte and the message behind the handshake are left.
    QTest::addColumn<int>("behind");
    QTest::addColumn<int>("warnings");
    // behind includes the following message's header. 45 gives a 37-byte payload, and with the one
    // leftover handshake byte 46 bytes remain; 44 leaves 45. The warning is expected only in the
    // 46-byte row.
    QTest::newRow("46 bytes left") << 45 << 1;
    QTest::newRow("45 bytes left") << 44 << 0;
}

void tst_Clock::invalidHandshakePackage()
{
    QFETCH(int, behind);
    QFETCH(int, warnings);
    Session session;
    QVERIFY(session.connectAuthorised());
    FakeService &service = session.service;

    LogCounter counter(QStringLiteral("sent invalid handshake package"));
    // Set only around this one exchange, so the handshakes later in the test are read normally.
    g_short_handshake_read = true;
    const QByteArray other = wire::message(0x12345678, QByteArray(behind - 8, 'x'));
    service.send(wire::handshake(vyr::serverHandshake()) + other);
    QVERIFY(waitForStateRequests(service, 2));
    g_short_handshake_read = false;
    QCOMPARE(counter.count(), warnings);

    // The loop stopped at the failed read: the message behind waits for the next notification,
    // and the withdrawn authorisation leaves the state behind it unread.
    QTest::ignoreMessage(QtWarningMsg, logged("Unsupported message id (0x12345678) received."));
    // This state is not taken, because authorisation is gone. Its arrival also starts the read
    // that reaches the waiting unsupported message.
    service.send(wire::state(4));
    QVERIFY(waitForStateRequests(service, 2));
    QVERIFY(authorise(service));
    service.send(wire::state(5));
    QTRY_COMPARE(session.seen.strata, QList<int>({ 3, 5 }));
}

void tst_Clock::handlesEveryMessageOfOneNotification()
{
    Session session;
    QSignalSpy config_changed(&session.clock, &Clock::configChanged);
    QVERIFY(session.connect());

    // Four messages in one write must all be handled from one notification, in order.
    session.service.send(wire::handshake(vyr::serverHandshake()) + wire::state(3)
        + wire::config(1000) + wire::state(4));
    QTRY_COMPARE(session.seen.strata, QList<int>({ 3, 4 }));
    // Only one configuration arrives here, because Session::connect() sends none.
    QCOMPARE(config_changed.count(), 1);
    const vyr::ConfigData config = session.clock.config();
    QCOMPARE(config.offsetLimit(), 1000u);
    QCOMPARE(config.correctionStep(), 25u);
    QCOMPARE(config.serverList().size(), 1);
    QCOMPARE(config.serverList().at(0).toString(), QStringLiteral("10.0.0.1:123"));
    QCOMPARE(config.gpsSerialPort(), QStringLiteral("ttyS0"));
    const vyr::StateData state = session.clock.state();
    // 1000 is the default uptime of 50000 less the default last-sync uptime of 49000 from
    // wire::state.
    QCOMPARE(state.syncAge(), 1000);
    QCOMPARE(state.currentSource(), QStringLiteral("GPS"));
    QCOMPARE(state.version(), QStringLiteral("2.1"));
}

void tst_Clock::waitsForTheRestOfAMessage()
{
    Session session;
    QVERIFY(session.connectAuthorised());
    FakeService &service = session.service;
    const Clock &clock = session.clock;

    const QByteArray sample = wire::state(0);
    // 1 and 7 cut inside the header and 8 right after it. 9 cuts inside the payload, 88 right
    // after the 80 bytes of numbers, and the last cut leaves one byte out of the 102.
    const QList<int> cuts = { 1, 7, 8, 9, 88, sample.size() - 1 };
    for (int i = 0; i < cuts.size(); ++i) {
        const int cut = cuts.at(i);
        // Each round uses a new stratum, 10 + i, so every completed message shows up as a change.
        const QByteArray bytes = wire::state(10 + i);
        service.send(bytes.left(cut));
        QTest::qWait(150);
        // Until the rest arrives, the stratum must still be the previous round's: 3 before the
        // first round, 9 + i after it.
        QVERIFY2(clock.state().stratum() == (i == 0 ? 3 : 9 + i),
            qPrintable(QStringLiteral("taken early when cut at %1").arg(cut)));
        service.send(bytes.mid(cut));
        QTRY_COMPARE(clock.state().stratum(), 10 + i);
    }
}

void tst_Clock::equalRecordsGiveNoSignal()
{
    Session session;
    QVERIFY(session.connectAuthorised());
    QSignalSpy config_changed(&session.clock, &Clock::configChanged);

    // Records equal to the current ones must not signal. The first state(3) and config(1000)
    // repeat what connectAuthorised left, so only state(4) and config(2000) cause signals, one of
    // each.
    session.service.send(wire::state(3) + wire::state(3) + wire::config(1000) + wire::state(4)
        + wire::state(4) + wire::config(1000) + wire::config(2000));
    QTRY_COMPARE(config_changed.count(), 1);
    QCOMPARE(session.seen.strata, QList<int>({ 3, 4 }));
    QCOMPARE(session.clock.config().offsetLimit(), 2000u);
}

void tst_Clock::skipsUnsupportedId_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("hex");
    QTest::newRow("plain id") << qint32(0x12345678) << 5 << "12345678";
    // Negative ids appear sign-extended to 64 bits in the warning: 0x80000001 shows as
    // ffffffff80000001, and -1 as sixteen f's.
    QTest::newRow("id with top bit set") << qint32(0x80000001) << 5 << "ffffffff80000001";
    QTest::newRow("id -1 without payload") << qint32(-1) << 0 << "ffffffffffffffff";
    // The client's own request id is unsupported when it comes from the service.
    QTest::newRow("state request from the service") << vyr::RequestStateMsg << 0 << "344e5919";
    QTest::newRow("id 0 with a payload that looks like a header") << qint32(0) << 8 << "0";
}

void tst_Clock::skipsUnsupportedId()
{
    QFETCH(qint32, id);
    QFETCH(int, size);
    QFETCH(QString, hex);
    Session session;
    QVERIFY(session.connectAuthorised());

    QTest::ignoreMessage(
        QtWarningMsg, logged(QStringLiteral("Unsupported message id (0x%1) received.").arg(hex)));
    // A payload read as a header would announce an impossible size and drop the connection.
    const QByteArray payload = wire::header(vyr::StateMsg, -1).repeated(2).left(size);
    session.service.send(wire::message(id, payload) + wire::state(4));
    QTRY_COMPARE(session.seen.strata, QList<int>({ 3, 4 }));
    // Skipping an unknown message keeps the connection open.
    QVERIFY(session.service.peerConnected());
}

void tst_Clock::skipsRecordsWhileUnauthorised_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("state before authorisation") << wire::state(7);
    QTest::newRow("configuration before authorisation") << wire::config(500);
}

void tst_Clock::skipsRecordsWhileUnauthorised()
{
    QFETCH(QByteArray, first);
    Session session;
    QSignalSpy config_changed(&session.clock, &Clock::configChanged);
    QVERIFY(session.connect());

    session.service.send(
        first + wire::handshake(vyr::serverHandshake()) + wire::state(3) + wire::config(1000));
    // The record sent before the handshake added nothing, so a single configChanged marks the one
    // accepted configuration.
    QTRY_COMPARE(config_changed.count(), 1);
    QCOMPARE(session.seen.strata, QList<int>({ 3 }));
    QCOMPARE(session.clock.config().offsetLimit(), 1000u);
}

void tst_Clock::dropsUnframeableHeader_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<qint32>("size");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("negative size") << vyr::StateMsg << -1 << true;
    QTest::newRow("most negative size") << vyr::HandshakeMsg << INT_MIN << true;
    QTest::newRow("size past the bound") << vyr::ConfigMsg << Clock::MAX_MESSAGE_SIZE + 1 << true;
    QTest::newRow("size 0x7fffffff") << qint32(0x12345678) << INT_MAX << true;
    // The bound itself is accepted: the message is read in full and skipped as an unknown id.
    QTest::newRow("size at the bound") << qint32(0x12345678) << Clock::MAX_MESSAGE_SIZE << false;
}

void tst_Clock::dropsUnframeableHeader()
{
    QFETCH(qint32, id);
    QFETCH(qint32, size);
    QFETCH(bool, dropped);
    Session session;
    QVERIFY(session.connectAuthorised());
    FakeService &service = session.service;
    const QList<int> &strata = session.seen.strata;

    if (!dropped) {
        QTest::ignoreMessage(QtWarningMsg, logged("Unsupported message id (0x12345678) received."));
        // A payload of exactly MAX_MESSAGE_SIZE bytes is sent in full. The longer timeout lets it
        // cross the loopback.
        service.send(wire::message(id, QByteArray(size, 'x')) + wire::state(4));
        QTRY_COMPARE_WITH_TIMEOUT(strata, QList<int>({ 3, 4 }), 10000);
        QCOMPARE(service.connections(), 1);
        return;
    }

    QTest::ignoreMessage(QtWarningMsg,
        logged(QStringLiteral("Message id (0x%1) with unsupported size %2 "
                              "received; the connection is dropped.")
                   .arg(QString::number(id, 16))
                   .arg(size)));
    QTest::ignoreMessage(QtInfoMsg, logged("Disconnected from the local VYR Service 127.0.0.1."));
    // Only the header and 16 bytes are sent. The client must drop the connection on the header
    // alone, without waiting for the announced payload.
    service.send(wire::header(id, size) + QByteArray(16, 'x'));
    QTRY_VERIFY(!service.peerConnected());
    QVERIFY(!session.clock.isConnected());
    // The state taken before the drop is kept.
    QCOMPARE(session.clock.state().stratum(), 3);
    const qint64 drop = service.lastDisconnectionMs();
    QVERIFY(waitForConnections(service, 2));
    const qint64 gap = service.lastConnectionMs() - drop;
    // Reconnects about one second after the drop, with the same tolerance as after a close.
    QVERIFY2(gap >= 900 && gap <= 2500, qPrintable(QString::number(gap)));

    QVERIFY(authorise(service));
    service.send(wire::state(4));
    QTRY_COMPARE(strata, QList<int>({ 3, 4 }));
    // One drop, one reconnection: nothing else comes after it.
    QTest::qWait(1300);
    QCOMPARE(service.connections(), 2);
    QVERIFY(service.peerConnected());
}

void tst_Clock::startsAfreshAfterTruncatedMessageAndClose()
{
    Session session;
    QVERIFY(session.connectAuthorised());
    FakeService &service = session.service;

    // What is left of the old connection must not be taken as the start of the new one.
    service.send(wire::state(4).left(50));
    service.closePeer();
    QVERIFY(waitForConnections(service, 2));
    QVERIFY(authorise(service));
    service.send(wire::state(5));
    // Stratum 5 is taken, so the 50 old bytes were discarded rather than put in front of the new
    // connection's stream.
    QTRY_COMPARE(session.seen.strata, QList<int>({ 3, 5 }));
}

void tst_Clock::needsHandshakeOnEveryConnection_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("state on a new connection") << wire::state(4);
    QTest::newRow("configuration on a new connection") << wire::config(2000);
}

void tst_Clock::needsHandshakeOnEveryConnection()
{
    QFETCH(QByteArray, record);
    Session session;
    QVERIFY(session.connectAuthorised());
    FakeService &service = session.service;
    QSignalSpy state_changed(&session.clock, &Clock::stateChanged);
    QSignalSpy config_changed(&session.clock, &Clock::configChanged);

    // The authorisation of the first connection does not carry over to the second.
    service.closePeer();
    QVERIFY(waitForConnections(service, 2));
    service.send(record);
    // Two state requests give the client time in which it must not take the record.
    QVERIFY(waitForStateRequests(service, 2));
    QCOMPARE(state_changed.count() + config_changed.count(), 0);
    QCOMPARE(session.clock.state().stratum(), 3);
    QCOMPARE(session.clock.config().offsetLimit(), 1000u);

    QVERIFY(authorise(service));
    service.send(record);
    // After the handshake the same record is taken, with exactly one signal.
    QTRY_COMPARE(state_changed.count() + config_changed.count(), 1);
}

void tst_Clock::resumesAfterFailedRead_data()
{
    using namespace wire;
    // A valid 80-byte block of numbers (uptime 60000, last sync 59000, stratum 9), from which the
    // bad states are built.
    const QByteArray numbers = stateNumbers(60000, 59000, 9);
    const QByteArray state_warning = logged("Invalid StateMsg received.");
    const QByteArray config_warning = logged("Invalid ConfigMsg received.");
    // The first three configuration fields with offset limit 0. The rows then append the server
    // list and the port name.
    const QByteArray config_head = i32(20) + i32(0) + i32(25);

    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QByteArray>("warning");
    // 87 bytes is one short of the 88 that the numbers and two empty text counts need.
    QTest::newRow("state shorter than its numbers")
        << message(vyr::StateMsg, QByteArray(87, '\0')) << state_warning;
    QTest::newRow("state source count past the buffered bytes")
        << message(vyr::StateMsg, numbers + i32(1000) + text("2.1")) << state_warning;
    QTest::newRow("state negative source count")
        << message(vyr::StateMsg, numbers + i32(-1) + text("")) << state_warning;
    QTest::newRow("state version count past the buffered bytes")
        << message(vyr::StateMsg, numbers + text("GPS") + i32(5000)) << state_warning;
    // The counts 4 and 0 are there, but no bytes follow for the 4-byte source.
    QTest::newRow("state text counts past the payload")
        << message(vyr::StateMsg, numbers + i32(4) + i32(0)) << state_warning;
    QTest::newRow("configuration of size 0")
        << message(vyr::ConfigMsg, QByteArray()) << config_warning;
    QTest::newRow("configuration with port 0")
        << message(vyr::ConfigMsg, config_head + i32(1) + text("10.0.0.1") + i32(0) + text(""))
        << config_warning;
    QTest::newRow("configuration server count past the payload")
        << message(vyr::ConfigMsg, config_head + i32(3) + text("10.0.0.1") + i32(123) + text(""))
        << config_warning;
    // A port name count of 400 with nothing after it.
    QTest::newRow("configuration port name count past the payload")
        << message(vyr::ConfigMsg, config_head + i32(0) + i32(400)) << config_warning;
}

void tst_Clock::resumesAfterFailedRead()
{
    QFETCH(QByteArray, bad);
    QFETCH(QByteArray, warning);
    Session session;
    QVERIFY(session.connectAuthorised());
    FakeService &service = session.service;

    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    // The bad message and a good state go in one write, so both arrive in the same notification.
    service.send(bad + wire::state(4));
    QVERIFY(waitForStateRequests(service, 1));
    // The loop stops after the failed read; the next notification starts at the message behind.
    service.send(wire::state(5));
    // Stratum 4 is taken with the next notification and then 5, so nothing of the good message
    // behind the bad one is lost.
    QTRY_COMPARE(session.seen.strata, QList<int>({ 3, 4, 5 }));
    // A failed read leaves the earlier configuration unchanged.
    QCOMPARE(session.clock.config().offsetLimit(), 1000u);
    QVERIFY(service.peerConnected());
}

void tst_Clock::logsThroughTranslationWithClockContext()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    FakeService service;
    QVERIFY(service.listen());

    QTest::ignoreMessage(QtInfoMsg,
        QRegularExpression(
            QStringLiteral("^\"\\[clock\\] VYR Clock started with the folloging arguments: .*tst_"
                           "clock.*\\.\"$")));
    QTest::ignoreMessage(
        QtInfoMsg, logged("[clock] TCP connection to the local VYR service was established."));
    QTest::ignoreMessage(QtInfoMsg, logged("[clock] The local VYR Service 127.0.0.1 authorized."));
    QTest::ignoreMessage(
        QtWarningMsg, logged("[clock] Unsupported message id (0x12345678) received."));
    // This debug line carries no mark. The check after the block confirms that its text was never
    // passed to the translator.
    QTest::ignoreMessage(QtDebugMsg, "error:  \"The remote host closed the connection\"");
    QTest::ignoreMessage(
        QtInfoMsg, logged("[clock] Disconnected from the local VYR Service 127.0.0.1."));
    {
        Clock clock;
        QVERIFY(waitForConnections(service, 1));
        QVERIFY(authorise(service));
        service.send(wire::message(0x12345678, QByteArray()));
        QVERIFY(waitForStateRequests(service, 1));
        service.closePeer();
        QTRY_VERIFY(!clock.isConnected());
    }
    QCoreApplication::removeTranslator(&translator);
    QVERIFY(!translator.asked.contains(QStringLiteral("error: ")));
}

void tst_Clock::followsServiceStub()
{
    StubProcess stub;
    // The stub starts before the Clock, so the client's first attempt finds it.
    QVERIFY(stub.start({ "--stratum", "4", "--sync-age-ms", "250" }));
    Clock clock;
    QTRY_COMPARE_WITH_TIMEOUT(clock.state().stratum(), 4, 5000);
    QCOMPARE(clock.state().syncAge(), 250);
    // The stub also serves a configuration with offset limit 1000.
    QTRY_COMPARE(clock.config().offsetLimit(), 1000u);

    // A command on the stub's standard input must reach the client within 1.5 s.
    stub.process.write("stratum 7\n");
    QTRY_COMPARE_WITH_TIMEOUT(clock.state().stratum(), 7, 1500);

    QVERIFY2(stub.quit(), stub.log.constData());
    QTRY_VERIFY(!clock.isConnected());
    // After the stub quits, the same Clock reconnects to a newly started stub.
    QVERIFY(stub.start({ "--stratum", "2" }));
    QTRY_COMPARE_WITH_TIMEOUT(clock.state().stratum(), 2, 5000);
    QVERIFY2(stub.quit(), stub.log.constData());
}

void tst_Clock::stubServesSyncAgeAtTheEnds_data()
{
    QTest::addColumn<bool>("by_command");
    QTest::addColumn<qint64>("age");
    for (const bool by_command : { false, true }) {
        const char *how = by_command ? "by command" : "by option";
        // Both ends of the qint64 range, each given once as an option and once as a command.
        QTest::addRow("largest, %s", how) << by_command << LLONG_MAX;
        QTest::addRow("smallest, %s", how) << by_command << LLONG_MIN;
    }
}

// The last-sync uptime of an age at either end lies past the 64-bit range: the stub must still
// serve an age of the same sign, and go on running.
void tst_Clock::stubServesSyncAgeAtTheEnds()
{
    QFETCH(bool, by_command);
    QFETCH(qint64, age);
    const QString value = QString::number(age);
    StubProcess stub;
    if (by_command) {
        QVERIFY(stub.start({}));
        // The stratum line after the age yields a scenario line to wait for, so both commands have
        // been read.
        stub.process.write("sync-age " + value.toUtf8() + "\nstratum 5\n");
        QVERIFY2(stub.waitForLog("scenario: stratum 5,"), stub.log.constData());
    } else {
        QVERIFY(stub.start({ "--stratum", "5", "--sync-age-ms", value }));
    }
    // The stub must log the age exactly as given.
    QVERIFY2(stub.log.contains("sync age " + value.toUtf8() + " ms"), stub.log.constData());

    Clock clock;
    QTRY_COMPARE_WITH_TIMEOUT(clock.state().stratum(), 5, 5000);
    // A positive age must arrive exactly; for a negative one only the sign is checked.
    if (age > 0)
        QCOMPARE(clock.state().syncAge(), age);
    else
        QVERIFY2(clock.state().syncAge() < 0, qPrintable(QString::number(clock.state().syncAge())));
    QVERIFY2(stub.quit(), stub.log.constData());
    QVERIFY2(!stub.log.contains("runtime error"), stub.log.constData());
}

void tst_Clock::stubRejectsBadCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    const auto row = [](const char *name, const QStringList &arguments, const char *message) {
        QTest::newRow(name) << arguments << QByteArray(message);
    };
    row("positional argument", { "extra" },
        "unexpected argument \"extra\"; the stub takes options only, see --help");
    row("second value after an option", { "--stratum", "4", "5" }, "unexpected argument \"5\"");
    row("stratum not a number", { "--stratum", "x" }, "--stratum wants a number, not \"x\"");
    row("sync age not a number", { "--sync-age-ms", "1s" },
        "--sync-age-ms wants a number, not \"1s\"");
    row("port 0", { "--port", "0" }, "--port wants a number from 1 to 65535, not \"0\"");
    row("port past 65535", { "--port", "65536" },
        "--port wants a number from 1 to 65535, not \"65536\"");
}

void tst_Clock::stubRejectsBadCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    ChildProcess stub;
    stub.start(QStringLiteral(VYR_SERVICE_STUB), arguments);
    QVERIFY(stub.waitForStarted());
    const bool finished = stub.waitForFinished(5000);
    const QByteArray log = stub.readAllStandardError();
    QVERIFY2(finished, log.constData());
    QCOMPARE(stub.exitStatus(), QProcess::NormalExit);
    // A command-line error ends the stub with exit code 2 before it listens.
    QCOMPARE(stub.exitCode(), 2);
    QVERIFY2(log.contains("vyr_service_stub: " + message), log.constData());
    QVERIFY2(!log.contains("listening"), log.constData());
}

void tst_Clock::stubReportsBadInputLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("message");
    const auto row = [](const char *name, const char *line, const char *message) {
        QTest::newRow(name) << QByteArray(line) << QByteArray(message);
    };
    row("stratum not a number", "stratum x", "stratum wants a number, not \"x\"");
    // 4294967296 is 2^32, one past the unsigned 32-bit range.
    row("stratum past 32 bits", "stratum 4294967296", "stratum wants a number, not \"4294967296\"");
    row("sync age not a number", "sync-age 1s", "sync-age wants a number, not \"1s\"");
    row("silent neither on nor off", "silent yes", "silent wants on or off, not \"yes\"");
    row("wrong-handshake neither on nor off", "wrong-handshake 1",
        "wrong-handshake wants on or off, not \"1\"");
    row("stratum without a value", "stratum", "stratum wants one value, a number");
    row("stratum with two values", "stratum 1 2", "stratum wants one value, a number");
    row("quit with a value", "quit now", "quit takes no value");
    row("drop with a value", "drop all", "drop takes no value");
    row("unknown command", "louder 3", "unknown command \"louder 3\"");
}

void tst_Clock::stubReportsBadInputLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, message);
    StubProcess stub;
    QVERIFY(stub.start({ "--stratum", "4" }));

    stub.process.write(line + '\n');
    // The trailing newline means the message must end exactly here.
    QVERIFY2(stub.waitForLog("vyr_service_stub: " + message + '\n'), stub.log.constData());
    // Still running, and the bad line changed nothing: the next scenario line is the good one's.
    stub.process.write("stratum 7\n");
    QVERIFY2(stub.waitForLog("scenario: stratum 7,"), stub.log.constData());
    // Exactly two scenario lines, from the start and from stratum 7, so the bad line produced
    // none.
    QVERIFY2(stub.log.count("scenario:") == 2, stub.log.constData());
    QVERIFY2(!stub.log.contains("dropping"), stub.log.constData());
    QVERIFY2(stub.quit(), stub.log.constData());
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(tst_Clock)
#include "tst_clock.moc"
