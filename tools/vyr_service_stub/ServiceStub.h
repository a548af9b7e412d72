// A stand-in for the local VYR service: a TCP server on the loopback address that speaks the
// service side of the protocol, for the tests, the demo and by-hand runs of the clock.
//
// Every client handshake is answered with vyr::serverHandshake() (another identifier when the
// scenario says so), every state request with a state built from the scenario and the stub's own
// monotonic clock, every configuration request with a fixed configuration. A silent stub answers
// nothing. What it receives is logged on standard error, one line per message.
#pragma once

#include <vyr_types/StateData.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

namespace vyr
{

// The largest message payload the clock accepts; the stub accepts no larger one either.
const qint32 MAX_MESSAGE_SIZE = 1024 * 1024;

struct StubScenario {
    qint32 stratum = 1;
    // Uptime minus last-sync uptime of every state sent, in ms.
    qint64 sync_age_ms = 100;
    bool wrong_handshake = false;
    bool silent = false;
};

class ServiceStub : public QObject
{
    Q_OBJECT

public:
    explicit ServiceStub(const StubScenario &scenario, QObject *parent = nullptr);

    // False when the port cannot be bound on 127.0.0.1; the reason is logged.
    bool listen(quint16 port);

    StubScenario scenario() const;
    void setScenario(const StubScenario &scenario);
    // Closes every client connection; the stub goes on listening.
    void dropConnections();
    // The connected clients.
    QList<QTcpSocket *> clients() const;

    // The state a state request gets now.
    StateData currentState() const;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *client);

    QTcpServer m_server;
    StubScenario m_scenario;
    QElapsedTimer m_uptime;
};

// An identifier of the right form that no client expects.
QByteArray wrongHandshake();

// A label for a client in the log: address and port.
QString peerName(const QTcpSocket *client);

// One line on standard error, unbuffered, so a reader of the pipe sees it at once.
void stubLog(const QString &line);

} // namespace vyr
