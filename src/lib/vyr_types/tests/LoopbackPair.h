// Two connected TCP sockets on 127.0.0.1: `client` is the side the protocol functions run on,
// `server` the stand-in for the service. Every wait is bounded.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

class LoopbackPair
{
public:
    // False when the pair could not be connected within `timeout_ms`.
    bool open(int timeout_ms = 5000)
    {
        if (!m_listener.listen(QHostAddress::LocalHost, 0))
            return false;
        client.connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        if (!client.waitForConnected(timeout_ms) || !m_listener.waitForNewConnection(timeout_ms))
            return false;
        server.reset(m_listener.nextPendingConnection());
        if (!server)
            return false;
        server->setParent(nullptr); // owned here, not by the listener
        return true;
    }

    // Sends `bytes` from the server and waits until the client has `expected` bytes buffered
    // (all it should hold by then); false on timeout.
    bool serve(const QByteArray &bytes, qint64 expected, int timeout_ms = 5000)
    {
        server->write(bytes);
        server->flush();
        return waitBuffered(&client, expected, timeout_ms, server.get());
    }

    bool serve(const QByteArray &bytes)
    {
        return serve(bytes, client.bytesAvailable() + bytes.size());
    }

    // Waits until the server has `count` bytes from the client and takes them all.
    QByteArray received(qint64 count, int timeout_ms = 5000)
    {
        waitBuffered(server.get(), count, timeout_ms, &client);
        return server->readAll();
    }

    QTcpSocket client;
    std::unique_ptr<QTcpSocket> server;

private:
    static bool waitBuffered(QTcpSocket *reader, qint64 count, int timeout_ms, QTcpSocket *writer)
    {
        const QDeadlineTimer deadline(timeout_ms);
        while (reader->bytesAvailable() < count && !deadline.hasExpired()) {
            writer->flush();
            reader->waitForReadyRead(50);
        }
        return reader->bytesAvailable() >= count;
    }

    QTcpServer m_listener;
};
