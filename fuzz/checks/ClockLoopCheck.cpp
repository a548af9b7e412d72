// Drives the real vyr::Clock over a loopback connection: the harness plays the service on an
// ephemeral port and connects the client's own socket to it, so the client's slots run exactly as
// they do against the service, only without the 1000 ms wait for the first connection.
#include "AllocationWatch.h"
#include "FuzzChecks.h"
#include "FuzzInput.h"
#include "WireBytes.h"

#include <Clock.h>
#include <ProtocolDevice.h>
#include <vyr_types/Protocol.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace vyr
{
namespace fuzz
{

    namespace
    {

        const int WAIT_MS = 2000;

        bool waitUntil(const std::function<bool()> &done, int timeout_ms)
        {
            QTimer wake; // bounds each wait for events, so the time limit is looked at
            wake.start(5);
            QElapsedTimer clock;
            clock.start();
            QEventLoop loop;
            while (!done()) {
                if (clock.elapsed() > timeout_ms)
                    return false;
                loop.processEvents(QEventLoop::WaitForMoreEvents);
            }
            return true;
        }

        // What the client must make of the stream, worked out message by message with each message
        // on its own: the records it takes, the configuration requests it sends, and where it
        // stops.
        struct Expected {
            QList<QByteArray> states;
            QList<QByteArray> configs;
            int config_requests = 0;
            bool dropped = false;
            int stop = 0; // offset of the first message not handled
        };

        Expected frame(const QByteArray &stream, const StateData &initial_state,
            const ConfigData &initial_config)
        {
            Expected expected;
            StateData state = initial_state;
            ConfigData config = initial_config;
            bool authorized = false;
            int pos = 0;
            while (pos + HEADER_SIZE <= stream.size()) {
                const MessageHeader header = headerAt(stream, pos);
                if (header.size < 0 || header.size > Clock::MAX_MESSAGE_SIZE) {
                    expected.dropped = true;
                    break;
                }
                if (qint64(pos) + HEADER_SIZE + header.size > stream.size())
                    break;
                QBuffer message;
                message.setData(stream.mid(pos, HEADER_SIZE + header.size));
                message.open(QIODevice::ReadOnly);
                bool ok = true;
                if (header.id == StateMsg && authorized) {
                    const StateData read = detail::readState(&message, header.size, &ok);
                    if (ok && read != state) {
                        state = read;
                        expected.states.append(encodeState(state));
                    }
                } else if (header.id == ConfigMsg && authorized) {
                    const ConfigData read = detail::readConfig(&message, header.size, &ok);
                    if (ok && read != config) {
                        config = read;
                        expected.configs.append(encodeConfig(config));
                    }
                } else if (header.id == HandshakeMsg) {
                    authorized
                        = detail::readHandshake(&message, header.size, &ok) == serverHandshake();
                    if (authorized)
                        ++expected.config_requests;
                }
                pos += HEADER_SIZE + header.size;
            }
            expected.stop = pos;
            return expected;
        }

        // Configuration requests among what the client sent; the client only ever sends whole
        // messages.
        int countConfigRequests(const QByteArray &sent)
        {
            int count = 0;
            int pos = 0;
            while (pos + HEADER_SIZE <= sent.size()) {
                const MessageHeader header = headerAt(sent, pos);
                if (header.id == RequestConfigMsg)
                    ++count;
                if (header.size < 0)
                    break;
                pos += HEADER_SIZE + header.size;
            }
            return count;
        }

        // The stand-in service: listens on 127.0.0.1 for the whole run.
        QTcpServer *service()
        {
            static QTcpServer *server = [] {
                auto *s = new QTcpServer(QCoreApplication::instance());
                if (!s->listen(QHostAddress::LocalHost, 0))
                    qFatal("cannot listen on 127.0.0.1: %s", qPrintable(s->errorString()));
                return s;
            }();
            return server;
        }

        QString hex(const QByteArray &bytes)
        {
            return QString::fromLatin1(bytes.left(64).toHex()) + (bytes.size() > 64 ? "..." : "");
        }

    } // namespace

    QString checkClockLoop(const QByteArray &input)
    {
        FuzzInput in(input);
        const quint8 flags = in.takeByte();
        // The chunk sizes, used in turn until the stream is sent.
        QList<int> chunks;
        const int chunk_count = in.takeByte() % 8 + 1;
        for (int i = 0; i < chunk_count; ++i)
            chunks.append(in.takeByte() + 1);

        QByteArray stream;
        if (flags & 1)
            stream += handshakeMessage(serverHandshake());
        else if (flags & 2)
            stream += handshakeMessage(cpanelHandshake()); // a handshake of the wrong kind
        stream += in.takeRest();

        QTcpServer *server = service();
        AllocationWatch watch;
        auto clock = std::make_unique<Clock>();
        QTcpSocket *socket = clock->findChild<QTcpSocket *>();
        if (!socket)
            return QStringLiteral("the client has no socket to drive");

        QList<QByteArray> states;
        QList<QByteArray> configs;
        QObject::connect(
            clock.get(), &Clock::stateChanged, [&] { states.append(encodeState(clock->state())); });
        QObject::connect(clock.get(), &Clock::configChanged,
            [&] { configs.append(encodeConfig(clock->config())); });
        int notifications = 0;
        QObject::connect(socket, &QTcpSocket::readyRead, [&] { ++notifications; });
        const Expected expected = frame(stream, clock->state(), clock->config());

        socket->connectToHost(QHostAddress::LocalHost, server->serverPort());
        if (!waitUntil(
                [&] {
                    return server->hasPendingConnections()
                        && socket->state() == QAbstractSocket::ConnectedState;
                },
                WAIT_MS))
            return QStringLiteral("the client did not connect to the loopback service");
        std::unique_ptr<QTcpSocket> peer(server->nextPendingConnection());
        // Without Nagle's algorithm every small chunk goes out at once instead of waiting for the
        // acknowledgement of the one before (tens of milliseconds each on loopback).
        peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QByteArray sent;
        QObject::connect(peer.get(), &QTcpSocket::readyRead, [&] { sent += peer->readAll(); });

        // Each chunk is written on its own and waited for, so the client meets it in its own
        // notification.
        int offset = 0;
        for (int i = 0; offset < stream.size(); ++i) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                break;
            const QByteArray chunk = stream.mid(offset, chunks.at(i % chunks.size()));
            offset += chunk.size();
            const int before = notifications;
            peer->write(chunk);
            peer->flush();
            if (!waitUntil(
                    [&] {
                        return notifications > before
                            || socket->state() != QAbstractSocket::ConnectedState;
                    },
                    WAIT_MS))
                return QStringLiteral("chunk at offset %1 never reached the client").arg(offset);
        }

        // A failed read ends the loop until the next notification; stand in for the notifications
        // that further traffic would bring, until only an incomplete message is left.
        for (int rounds = 0; socket->state() == QAbstractSocket::ConnectedState; ++rounds) {
            const QByteArray front = socket->peek(HEADER_SIZE);
            if (front.size() < HEADER_SIZE)
                break;
            const MessageHeader header = headerAt(front, 0);
            const bool framed = header.size >= 0 && header.size <= Clock::MAX_MESSAGE_SIZE;
            if (framed && socket->bytesAvailable() < HEADER_SIZE + qint64(header.size))
                break;
            if (rounds > stream.size() / HEADER_SIZE + 2)
                return QStringLiteral("the client makes no progress on %1")
                    .arg(hex(socket->peek(socket->bytesAvailable())));
            QMetaObject::invokeMethod(clock.get(), "onReadyRead", Qt::DirectConnection);
        }

        const bool connected = socket->state() == QAbstractSocket::ConnectedState;
        if (connected == expected.dropped)
            return QStringLiteral("connection %1, expected it %2 (stream %3)")
                .arg(connected ? "kept" : "dropped", expected.dropped ? "dropped" : "kept",
                    hex(stream));
        if (connected && socket->peek(socket->bytesAvailable()) != stream.mid(expected.stop))
            return QStringLiteral("the client stopped at %1 unread bytes, expected %2 (stream %3)")
                .arg(socket->bytesAvailable())
                .arg(stream.size() - expected.stop)
                .arg(hex(stream));
        if (states != expected.states)
            return QStringLiteral("the client took %1 states, expected %2 (stream %3)")
                .arg(states.size())
                .arg(expected.states.size())
                .arg(hex(stream));
        if (configs != expected.configs)
            return QStringLiteral("the client took %1 configurations, expected %2 (stream %3)")
                .arg(configs.size())
                .arg(expected.configs.size())
                .arg(hex(stream));
        if (connected) {
            socket->flush();
            waitUntil(
                [&] { return countConfigRequests(sent) >= expected.config_requests; }, WAIT_MS);
            if (countConfigRequests(sent) != expected.config_requests)
                return QStringLiteral("the client sent %1 configuration requests, expected %2")
                    .arg(countConfigRequests(sent))
                    .arg(expected.config_requests);
        }

        if (qEnvironmentVariableIsSet("VYR_FUZZ_VERBOSE"))
            std::fprintf(stderr, "clock loop: %d-byte stream, %d states, %d configurations, %s\n",
                int(stream.size()), int(states.size()), int(configs.size()),
                connected ? "connection kept" : "connection dropped");
        socket->abort();
        peer.reset();
        clock.reset();
        // Whatever Qt deletes later goes now, so that each run frees what it allocated and the
        // fuzzer's leak check stays quiet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const std::size_t bound = qMax<std::size_t>(64 * 1024, 4 * std::size_t(stream.size()));
        if (watch.largest() > bound)
            return QStringLiteral("a %1-byte stream made the client allocate %2 bytes at once")
                .arg(stream.size())
                .arg(watch.largest());
        return QString();
    }

} // namespace fuzz
} // namespace vyr
