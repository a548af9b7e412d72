/*
 * Runs the stub's server: each accepted connection gets a readyRead handler that loops over the
 * messages already buffered on its socket. For each one it peeks the header, aborts the connection
 * on an impossible size, and answers handshakes, state requests and configuration requests unless
 * the scenario is silent; any other message it skips. The scenario is read again for every
 * message, so a setScenario call takes effect from the next request on. States are built on demand
 * from the stub's own elapsed timer and the scenario; the configuration is fixed. Connections,
 * requests and scenario changes all go to standard error through stubLog.
 */
#include "ServiceStub.h"

#include <vyr_types/ConfigData.h>
#include <vyr_types/Protocol.h>

#include <QDateTime>
#include <QTcpSocket>

#include <cstdio>
#include <limits>

namespace vyr
{

namespace
{
    // Bytes of a message header; adding it to a payload size gives the bytes of a whole message,
    // which is what the skip calls below remove.
    const qint64 HEADER_SIZE = 8;

    // At most 64 bytes, non-printable ones as \xNN, so no peer can garble the log.
    QString printable(const QByteArray &bytes)
    {
        QString text;
        // Only the first 64 bytes are shown, e.g. the three bytes a, newline, b give "a\x0ab". A
        // byte of 0x80 or more fails the first test wherever char is signed, and uchar then prints
        // it as \x80 to \xff.
        for (int i = 0; i < bytes.size() && i < 64; ++i) {
            const char c = bytes.at(i);
            if (c >= 0x20 && c < 0x7f)
                text += QLatin1Char(c);
            else
                text += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
        }
        if (bytes.size() > 64)
            text += QStringLiteral("...");
        return text;
    }

    // The configuration every request gets; its values are repeated in the --help text of
    // main.cpp, so a change here needs one there.
    ConfigData stubConfig()
    {
        NetAddressData server;
        server.setHost(QStringLiteral("127.0.0.1"));
        server.setPort(NetAddressData::NTP_DEFAULT_PORT);
        ConfigData config;
        config.setOffsetLimit(1000);
        config.setCorrectionStep(25);
        config.setServerList({ server });
        return config;
    }
} // namespace

QByteArray wrongHandshake() { return QByteArrayLiteral("{00000000-1111-2222-3333-444444444444}"); }

QString peerName(const QTcpSocket *client)
{
    return QStringLiteral("%1:%2").arg(client->peerAddress().toString()).arg(client->peerPort());
}

void stubLog(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "vyr_service_stub: %s\n", bytes.constData());
    std::fflush(stderr);
}

ServiceStub::ServiceStub(const StubScenario &scenario, QObject *parent)
    : QObject(parent)
    , m_scenario(scenario)
{
    m_uptime.start();
    connect(&m_server, &QTcpServer::newConnection, this, &ServiceStub::onNewConnection);
}

bool ServiceStub::listen(quint16 port)
{
    if (!m_server.listen(QHostAddress::LocalHost, port)) {
        stubLog(QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                    .arg(port)
                    .arg(m_server.errorString()));
        return false;
    }
    // Logs serverPort() and not port, so the line shows the port actually bound.
    stubLog(QStringLiteral("listening on 127.0.0.1:%1").arg(m_server.serverPort()));
    return true;
}

StubScenario ServiceStub::scenario() const { return m_scenario; }

void ServiceStub::setScenario(const StubScenario &scenario)
{
    m_scenario = scenario;
    stubLog(QStringLiteral("scenario: stratum %1, sync age %2 ms, %3 handshake, %4")
                .arg(scenario.stratum)
                .arg(scenario.sync_age_ms)
                .arg(scenario.wrong_handshake ? "wrong" : "right")
                .arg(scenario.silent ? "silent" : "answering"));
}

void ServiceStub::dropConnections()
{
    // A snapshot taken before anything is closed; the sockets are deleted only later, so each
    // pointer stays valid through the loop.
    const QList<QTcpSocket *> connected = clients();
    stubLog(QStringLiteral("dropping %1 connection(s)").arg(connected.size()));
    for (QTcpSocket *client : connected)
        client->disconnectFromHost();
}

QList<QTcpSocket *> ServiceStub::clients() const
{
    QList<QTcpSocket *> connected;
    // Accepted sockets are children of the server; the state test leaves out those closing or
    // closed but not yet deleted.
    for (QTcpSocket *client : m_server.findChildren<QTcpSocket *>()) {
        if (client->state() == QAbstractSocket::ConnectedState)
            connected.append(client);
    }
    return connected;
}

StateData ServiceStub::currentState() const
{
    const qint64 uptime = m_uptime.elapsed();
    // A sync age near either end of the 64-bit range can put the last sync past it: stop at that
    // end, so the age served is as near as can be and keeps its sign.
    qint64 last_sync_uptime;
    // Normally the last sync is uptime minus the age, e.g. 5000 - 100 = 4900. With an age of the
    // lowest qint64, 5000 minus it overflows, so the result is set to the highest qint64 and the
    // age served, uptime minus that, stays negative.
    if (__builtin_sub_overflow(uptime, m_scenario.sync_age_ms, &last_sync_uptime))
        last_sync_uptime = m_scenario.sync_age_ms < 0 ? std::numeric_limits<qint64>::max()
                                                      : std::numeric_limits<qint64>::min();
    StateData state;
    state.setUptime(uptime);
    state.setSystemTime(QDateTime::currentMSecsSinceEpoch());
    state.setLastSyncUptime(last_sync_uptime);
    state.setStratum(m_scenario.stratum);
    state.setCurrentSource(QStringLiteral("vyr_service_stub"));
    state.setVersion(QStringLiteral("stub-1"));
    return state;
}

void ServiceStub::onNewConnection()
{
    // One newConnection signal can stand for several connections, so all pending ones are taken.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        const QString peer = peerName(client);
        stubLog(QStringLiteral("connection from %1").arg(peer));
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onReadyRead(client); });
        connect(client, &QTcpSocket::disconnected, this, [client, peer] {
            stubLog(QStringLiteral("%1 disconnected").arg(peer));
            // Deleted later, not at once, because the signal is emitted by this very socket.
            client->deleteLater();
        });
    }
}

void ServiceStub::onReadyRead(QTcpSocket *client)
{
    const QString peer = peerName(client);
    // Handles every message already buffered; it stops when fewer than a header's bytes remain or
    // when peekMessageHeader reports not ok, and the next readyRead goes on from there.
    for (;;) {
        bool ok = false;
        const MessageHeader header = peekMessageHeader(client, &ok);
        if (client->bytesAvailable() < HEADER_SIZE)
            return;
        // The size is checked before ok, so a header of size -8 or 0x7fffffff aborts the
        // connection even when its payload has not arrived.
        if (header.size < 0 || header.size > MAX_MESSAGE_SIZE) {
            stubLog(QStringLiteral("%1 sent id 0x%2 with size %3; dropping it")
                        .arg(peer)
                        .arg(quint32(header.id), 8, 16, QLatin1Char('0'))
                        .arg(header.size));
            client->abort();
            return;
        }
        if (!ok)
            return;

        if (header.id == HandshakeMsg) {
            const QByteArray payload = readHandshake(client, header.size, &ok);
            stubLog(QStringLiteral("%1 handshake %2 (%3)")
                        .arg(peer, printable(payload),
                            payload == cpanelHandshake() ? QStringLiteral("the clock's")
                                                         : QStringLiteral("unknown")));
            if (!m_scenario.silent)
                writeHandshake(
                    client, m_scenario.wrong_handshake ? wrongHandshake() : serverHandshake());
        } else if (header.id == RequestStateMsg) {
            // The request's payload is ignored; the size is at most MAX_MESSAGE_SIZE here, so the
            // sum cannot overflow.
            client->skip(HEADER_SIZE + header.size);
            stubLog(QStringLiteral("%1 state request").arg(peer));
            if (!m_scenario.silent)
                writeState(client, currentState());
        } else if (header.id == RequestConfigMsg) {
            client->skip(HEADER_SIZE + header.size);
            stubLog(QStringLiteral("%1 configuration request").arg(peer));
            if (!m_scenario.silent)
                writeConfig(client, stubConfig());
        } else {
            // An unknown message is skipped whole and logged; the connection stays open.
            client->skip(HEADER_SIZE + header.size);
            stubLog(QStringLiteral("%1 sent unknown id 0x%2 with size %3")
                        .arg(peer)
                        .arg(quint32(header.id), 8, 16, QLatin1Char('0'))
                        .arg(header.size));
        }
    }
}

} // namespace vyr
