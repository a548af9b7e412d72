/*
 * Keeps a TCP connection to the local VYR service and mirrors the service's state and
 * configuration. One second after construction, and one second after any socket error or dropped
 * connection, connect2local dials the localhost port. Once connected, Clock sends its handshake
 * and treats the peer as authorized only when the reply matches serverHandshake, which then
 * triggers a config request. A 500 ms timer keeps asking for state. onReadyRead splits the stream
 * into header-prefixed messages; state and config messages update m_state or m_config, with a
 * change signal, only while authorized, and others are skipped whole.
 */
#include "Clock.h"

#include <vyr_types/Protocol.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>
#include <QtDebug>

namespace vyr
{

namespace
{
    const int CONNECT_DELAY_MS = 1000;
    const int STATE_REQUEST_INTERVAL_MS = 500;
    // A message takes HEADER_SIZE plus header.size bytes in the stream, and every skip below
    // relies on that sum.
    const qint64 HEADER_SIZE = 8;

    // An id with its top bit set shows as the sixteen digits of its sign-extended value.
    QString hexId(qint32 id) { return QString::number(id, 16); }
} // namespace

Clock::Clock(QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
    , m_authorized(false)
{
    qInfo() << tr("VYR Clock started with the folloging arguments: %1.")
                   .arg(QCoreApplication::arguments().join(QLatin1Char(' ')));

    connect(m_socket, &QTcpSocket::connected, this, &Clock::onConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &Clock::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Clock::onError);
    connect(m_socket, &QTcpSocket::readyRead, this, &Clock::onReadyRead);

    QTimer::singleShot(CONNECT_DELAY_MS, this, &Clock::connect2local);
    // The timer id is not kept, so timerEvent treats every tick as a state request.
    startTimer(STATE_REQUEST_INTERVAL_MS);
}

Clock::~Clock() = default;

bool Clock::isConnected() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

StateData Clock::state() const { return m_state; }

ConfigData Clock::config() const { return m_config; }

void Clock::onConnected()
{
    // A fresh connection starts unauthorized, so state and config messages are discarded until the
    // service's handshake has been checked.
    m_authorized = false;
    writeHandshake(m_socket, cpanelHandshake());
    qInfo() << tr("TCP connection to the local VYR service was established.");
}

void Clock::onDisconnected()
{
    m_authorized = false;
    qInfo() << tr("Disconnected from the local VYR Service %1.")
                   .arg(m_socket->peerAddress().toString());
}

void Clock::onError(QAbstractSocket::SocketError)
{
    qDebug() << "error: " << m_socket->errorString();
    QTimer::singleShot(CONNECT_DELAY_MS, this, &Clock::connect2local);
}

void Clock::onReadyRead()
{
    bool ok = true;
    // Handles as many buffered messages as it can; the loop ends when a message is incomplete or a
    // read fails.
    while (ok) {
        const MessageHeader header = peekMessageHeader(m_socket, &ok);
        const qint64 available = m_socket->bytesAvailable();
        // The header is only peeked, so nothing has been consumed when fewer than eight bytes are
        // buffered.
        if (available < HEADER_SIZE)
            return;
        if (header.size < 0 || header.size > MAX_MESSAGE_SIZE) {
            // Such a header can never be followed by its message: waiting would only grow the
            // buffer, so start afresh on a new connection.
            qWarning() << tr("Message id (0x%1) with unsupported size %2 received; the "
                             "connection is dropped.")
                              .arg(hexId(header.id))
                              .arg(header.size);
            m_socket->abort(); // raises no error, so schedule the reconnection here
            QTimer::singleShot(CONNECT_DELAY_MS, this, &Clock::connect2local);
            return;
        }
        if (!ok)
            return; // the rest of the message is still on its way

        if (header.id == StateMsg) {
            // An unauthorized peer's state is dropped unread, and one skip covers both header and
            // body.
            if (m_authorized)
                readStateMessage(header.size, &ok);
            else
                m_socket->skip(HEADER_SIZE + header.size);
        } else if (header.id == ConfigMsg) {
            if (m_authorized)
                readConfigMessage(header.size, &ok);
            else
                m_socket->skip(HEADER_SIZE + header.size);
        } else if (header.id == HandshakeMsg) {
            readHandshakeMessage(header.size, &ok);
        } else {
            qWarning() << tr("Unsupported message id (0x%1) received.").arg(hexId(header.id));
            m_socket->skip(HEADER_SIZE + header.size);
        }
        // After a failed read, the unread bytes of that message are discarded, and the loop ends
        // because ok stays false.
        if (!ok)
            skipRestOfMessage(available, header.size);
    }
}

void Clock::connect2local()
{
    m_socket->connectToHost(QHostAddress::LocalHost, COMMUNICATION_PORT, QIODevice::ReadWrite);
}

void Clock::timerEvent(QTimerEvent *) { writeRequestState(m_socket); }

void Clock::skipRestOfMessage(qint64 available, qint32 size)
{
    // For example, with available 40 and size 20, if the reader left 28 bytes buffered then 12
    // were consumed, so rest is 8 + 20 - 12 = 16.
    const qint64 consumed = available - m_socket->bytesAvailable();
    const qint64 rest = HEADER_SIZE + size - consumed;
    if (rest > 0)
        m_socket->skip(rest);
}

void Clock::readStateMessage(qint32 size, bool *ok)
{
    const StateData state = readState(m_socket, size, ok);
    if (!*ok) {
        qWarning() << tr("Invalid StateMsg received.");
    } else if (state != m_state) {
        m_state = state;
        emit stateChanged();
    }
}

void Clock::readConfigMessage(qint32 size, bool *ok)
{
    const ConfigData config = readConfig(m_socket, size, ok);
    if (!*ok) {
        qWarning() << tr("Invalid ConfigMsg received.");
    } else if (config != m_config) {
        m_config = config;
        emit configChanged();
    }
}

void Clock::readHandshakeMessage(qint32 size, bool *ok)
{
    const QByteArray expected = serverHandshake();
    const QByteArray payload = readHandshake(m_socket, size, ok);
    if (*ok && payload == expected) {
        m_authorized = true;
        qInfo()
            << tr("The local VYR Service %1 authorized.").arg(m_socket->peerAddress().toString());
        writeRequestConfig(m_socket);
    } else if (*ok) {
        m_authorized = false;
        // The payload is printed only up to its first null byte, or whole if it has none.
        const int length = int(qstrnlen(payload.constData(), uint(payload.size())));
        qWarning() << tr("The local VYR Service sent unsupported handshake (%1).")
                          .arg(QString::fromUtf8(payload.constData(), length));
    } else {
        m_authorized = false;
        // A failed read is reported only when the buffer holds at least a full handshake plus its
        // header.
        if (m_socket->bytesAvailable() >= expected.size() + HEADER_SIZE)
            qWarning() << tr("The local VYR Service sent invalid handshake package.");
    }
}

} // namespace vyr
