// The clock's client of the local VYR service on 127.0.0.1, port vyr::COMMUNICATION_PORT.
//
// From construction on the client tries to connect after 1000 ms, and again 1000 ms after every
// socket error or dropped connection, without limit; it sends a state request every 500 ms,
// whatever the connection's state. On each new connection it sends its handshake and counts the
// service as authorised once the service's handshake equals vyr::serverHandshake(); each accepted
// handshake is followed by one configuration request. State and configuration messages are taken
// only while authorised; a record is replaced, and its change signal emitted, only when the new
// one differs by its operator!=. Records survive disconnections: state() keeps returning the last
// state received, and telling it stale is the caller's business.
//
// Input from the service is checked, never trusted:
// - a complete message that the client does not read (state or configuration while not
//   authorised, an unknown id) is skipped whole, 8 + size bytes, and the messages behind it are
//   handled;
// - a header whose size is negative or above MAX_MESSAGE_SIZE cannot frame the stream: the client
//   logs a warning, drops the connection and reconnects 1000 ms later;
// - after a state or configuration message that fails to read, the stream goes on at the message
//   behind it, 8 + size bytes after its start.
//
// Log lines (connection events at info level, protocol problems at warning level, socket errors
// at debug level) are translated with the context "vyr::Clock".
//
// Everything runs on the thread that owns the client, in its event loop.
#pragma once

#include <vyr_types/ConfigData.h>
#include <vyr_types/StateData.h>

#include <QAbstractSocket>
#include <QObject>

class QTcpSocket;
class QTimerEvent;

namespace vyr
{

class Clock : public QObject
{
    Q_OBJECT

public:
    // The largest payload, in bytes, that a message header may announce: 1 MiB, far above any
    // real message (a state message is about a hundred bytes, a configuration message grows by
    // a few dozen bytes per server). A larger size, like a negative one, drops the connection.
    static constexpr qint32 MAX_MESSAGE_SIZE = 1024 * 1024;

    explicit Clock(QObject *parent = nullptr);
    ~Clock() override;

    // True exactly when the socket is connected; authorisation plays no part.
    bool isConnected() const;
    // The last state received; all zero before the first one.
    vyr::StateData state() const;
    // The last configuration received; the default record (correction step 25 ms) before the
    // first one.
    vyr::ConfigData config() const;

signals:
    void configChanged();
    void stateChanged();

private slots:
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError);
    void onReadyRead();
    void connect2local();

private:
    Q_DISABLE_COPY(Clock)

    void timerEvent(QTimerEvent *event) override;

    // Consumes what a reader left of the message that began when `available` bytes were
    // buffered, so that the stream goes on at the message behind it.
    void skipRestOfMessage(qint64 available, qint32 size);
    void readStateMessage(qint32 size, bool *ok);
    void readConfigMessage(qint32 size, bool *ok);
    void readHandshakeMessage(qint32 size, bool *ok);

    QTcpSocket *const m_socket;
    vyr::ConfigData m_config;
    vyr::StateData m_state;
    bool m_authorized;
};

} // namespace vyr
