/*
 * Accepts the client's TCP connections on the loopback port and splits what arrives into framed
 * messages. Each message is an 8-byte little-endian header, an int32 id and an int32 payload size,
 * followed by the payload. A new connection replaces the previous peer and clears the
 * partial-input buffer and the message list, so messages() and count() cover only the latest
 * connection. All times come from one QElapsedTimer started in the constructor. The wire functions
 * build the same framing for the service's replies from little-endian integers and length-prefixed
 * texts.
 */
#include "FakeService.h"

#include <vyr_types/Protocol.h>

#include <QtEndian>

#include <cstring>

FakeService::FakeService()
{
    m_clock.start();
    connect(&m_server, &QTcpServer::newConnection, this, &FakeService::onNewConnection);
}

bool FakeService::listen()
{
    return m_server.listen(QHostAddress::LocalHost, vyr::COMMUNICATION_PORT);
}

void FakeService::close() { m_server.close(); }

void FakeService::send(const QByteArray &bytes)
{
    if (!m_peer)
        return;
    m_peer->write(bytes);
    m_peer->flush();
}

void FakeService::closePeer()
{
    if (m_peer)
        m_peer->disconnectFromHost();
}

bool FakeService::peerConnected() const
{
    return m_peer && m_peer->state() == QAbstractSocket::ConnectedState;
}

int FakeService::count(qint32 id) const
{
    int n = 0;
    // The bool adds 0 or 1, so this counts the messages with a matching id.
    for (const ClientMessage &message : m_messages)
        n += message.id == id;
    return n;
}

void FakeService::onNewConnection()
{
    // Drains every queued connection. If several are queued, the last one accepted becomes m_peer.
    while (QTcpSocket *peer = m_server.nextPendingConnection()) {
        ++m_connections;
        m_last_connection_ms = m_clock.elapsed();
        m_peer = peer;
        m_pending.clear();
        m_messages.clear();
        // The lambda keeps its own socket, so bytes from a connection that has since been replaced
        // can be told apart and ignored.
        connect(peer, &QTcpSocket::readyRead, this, [this, peer] { onReadyRead(peer); });
        connect(peer, &QTcpSocket::disconnected, this,
            [this] { m_last_disconnection_ms = m_clock.elapsed(); });
    }
}

void FakeService::onReadyRead(QTcpSocket *peer)
{
    if (peer != m_peer)
        return;
    m_pending += peer->readAll();
    // A message is taken only when its header and its whole payload are buffered. Anything short
    // waits in m_pending for the next readyRead. For example, a header announcing 94 bytes with 50
    // payload bytes buffered gives 58 - 8 < 94, so nothing is taken yet.
    while (m_pending.size() >= 8) {
        const qint32 id = qFromLittleEndian<qint32>(m_pending.constData());
        const qint32 size = qFromLittleEndian<qint32>(m_pending.constData() + 4);
        if (size < 0 || m_pending.size() - 8 < size)
            return;
        // The stored time is when the last byte of the message arrived, not the first.
        m_messages.append({ id, m_pending.left(8 + size), m_clock.elapsed() });
        m_pending.remove(0, 8 + size);
    }
}

namespace wire
{

QByteArray i32(qint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray i64(qint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 8);
}

QByteArray header(qint32 id, qint32 size) { return i32(id) + i32(size); }

QByteArray message(qint32 id, const QByteArray &payload)
{
    return header(id, payload.size()) + payload;
}

QByteArray text(const QByteArray &utf8) { return i32(utf8.size()) + utf8; }

QByteArray stateNumbers(qint64 uptime_ms, qint64 last_sync_uptime_ms, qint32 stratum)
{
    QByteArray numbers = i64(uptime_ms) + i64(1700000000000) + i64(last_sync_uptime_ms);
    numbers += i64(0) + i64(0) + i64(0); // correction sum, last and peak offset
    numbers += i32(0) + i32(0) + i32(0) + i32(stratum); // status word, satellite counts
    numbers += QByteArray(16, '\0'); // latitude and longitude 0.0
    // Six int64 fields (48 bytes), four int32 fields (16 bytes) and 16 zero bytes make up the 80
    // bytes.
    return numbers;
}

QByteArray state(qint32 stratum, qint64 uptime_ms, qint64 last_sync_uptime_ms)
{
    return message(vyr::StateMsg,
        stateNumbers(uptime_ms, last_sync_uptime_ms, stratum) + text("GPS") + text("2.1"));
}

QByteArray config(quint32 offset_limit)
{
    // The 1 before the address is the server count. The address and port 123 form its one entry,
    // and the serial port name follows as text.
    const QByteArray payload = i32(20) + i32(qint32(offset_limit)) + i32(25) + i32(1)
        + text("10.0.0.1") + i32(123) + text("ttyS0");
    return message(vyr::ConfigMsg, payload);
}

QByteArray handshake(const QByteArray &payload) { return message(vyr::HandshakeMsg, payload); }

} // namespace wire
