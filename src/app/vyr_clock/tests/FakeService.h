// A scripted VYR service for the client's tests: a QTcpServer on 127.0.0.1 at the client's fixed
// port that records what the client sends and writes only what the test hands it, plus builders
// for the wire bytes of the service's messages, written out field by field so that they do not
// depend on the library's writers.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

struct ClientMessage {
    qint32 id;
    QByteArray bytes; // header included
    qint64 arrival_ms; // on the service's clock
};

class FakeService : public QObject
{
public:
    FakeService();

    // False when the port is taken; the test cannot run then.
    bool listen();
    void close();

    // Writes to the latest connection and flushes, so that one call arrives as one piece when
    // the loopback allows.
    void send(const QByteArray &bytes);
    // The latest connection is closed by the service.
    void closePeer();

    int connections() const { return m_connections; }
    bool peerConnected() const;
    // Times on the service's clock, which starts with the service.
    qint64 elapsed() const { return m_clock.elapsed(); }
    qint64 lastConnectionMs() const { return m_last_connection_ms; }
    qint64 lastDisconnectionMs() const { return m_last_disconnection_ms; }
    // Complete messages received on the latest connection, in arrival order.
    const QList<ClientMessage> &messages() const { return m_messages; }
    int count(qint32 id) const;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *peer);

    QTcpServer m_server;
    QPointer<QTcpSocket> m_peer;
    QByteArray m_pending;
    QList<ClientMessage> m_messages;
    QElapsedTimer m_clock;
    int m_connections = 0;
    qint64 m_last_connection_ms = -1;
    qint64 m_last_disconnection_ms = -1;
};

namespace wire
{
// Little-endian bytes of an integer.
QByteArray i32(qint32 value);
QByteArray i64(qint64 value);
QByteArray header(qint32 id, qint32 size);
QByteArray message(qint32 id, const QByteArray &payload);
// A text field: its int32 byte count, then its bytes.
QByteArray text(const QByteArray &utf8);
// The 80 bytes of numbers of a state payload; everything but these fields is 0.
QByteArray stateNumbers(qint64 uptime_ms, qint64 last_sync_uptime_ms, qint32 stratum);
// A whole, good state message with source "GPS" and version "2.1".
QByteArray state(qint32 stratum, qint64 uptime_ms = 50000, qint64 last_sync_uptime_ms = 49000);
// A whole, good configuration message: offset limit, step 25, one server 10.0.0.1:123, ttyS0.
QByteArray config(quint32 offset_limit);
// The service's handshake, or any other payload in a handshake message.
QByteArray handshake(const QByteArray &payload);
} // namespace wire
