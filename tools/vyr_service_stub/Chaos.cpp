#include "Chaos.h"

#include "ServiceStub.h"

#include <vyr_types/Protocol.h>

#include <QTcpSocket>
#include <QtEndian>

namespace vyr
{

namespace
{
    QByteArray int32Bytes(qint32 value)
    {
        char bytes[4];
        qToLittleEndian(value, bytes);
        return QByteArray(bytes, 4);
    }

    QByteArray header(qint32 id, qint32 size) { return int32Bytes(id) + int32Bytes(size); }

    // Bytes of no structure, the same on every run. The high bit of the fourth size byte is set,
    // so the first header they make announces a negative size and a client can resynchronise only
    // by dropping the connection: a plausible size would make it swallow that many bytes of the
    // good messages behind.
    QByteArray garbage()
    {
        QByteArray bytes(64, '\0');
        quint32 x = 0x2545F491;
        for (char &byte : bytes) {
            x = x * 1103515245u + 12345u;
            byte = char(x >> 24);
        }
        bytes[7] = char(bytes.at(7) | 0x80);
        return bytes;
    }

    // A configuration message as large as the clock accepts, unrequested, of distinct valid servers
    // (one-letter hosts on ports from 1 on), 9 bytes each: a client that finds duplicates by
    // comparing every pair would stand still for minutes.
    QByteArray largeConfig()
    {
        const char hosts[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        const int host_count = int(sizeof(hosts)) - 1;
        const int fixed = 4 * 4 + 4; // leading word, two limits, server count; port name count
        const int count = (MAX_MESSAGE_SIZE - fixed) / 9; // 116506
        QByteArray payload = int32Bytes(20) + int32Bytes(1000) + int32Bytes(25) + int32Bytes(count);
        payload.reserve(fixed + 9 * count);
        for (int i = 0; i < count; ++i)
            payload += int32Bytes(1) + hosts[i % host_count] + int32Bytes(1 + i / host_count);
        payload += int32Bytes(0);
        return header(ConfigMsg, payload.size()) + payload;
    }

    struct BadInput {
        const char *what;
        QByteArray bytes;
        bool close_after;
    };

    // The kinds of bad input, in the order they are sent; silence and the wrong handshake are
    // handled apart.
    enum Kind {
        Garbage,
        LargeConfig,
        UnknownId,
        NegativeSize,
        HugeSize,
        TruncatedThenClose,
        TextCountsPastPayload,
        WrongHandshake,
        Silence,
        KindCount
    };

    BadInput badInput(int kind)
    {
        // A state payload of 88 bytes whose counts (4, then the next 4 bytes) reach past it.
        const QByteArray past_payload
            = header(StateMsg, 88) + QByteArray(80, '\0') + int32Bytes(4) + int32Bytes(0);
        switch (kind) {
        case Garbage:
            return { "64 bytes of garbage", garbage(), false };
        case LargeConfig:
            return { "a 1 MiB configuration of distinct servers, unrequested", largeConfig(),
                false };
        case UnknownId:
            return { "a message of unknown id 0x7e57ab1e, 12 payload bytes",
                header(0x7E57AB1E, 12) + QByteArray(12, 'u'), false };
        case NegativeSize:
            return { "a state header of size -8", header(StateMsg, -8), false };
        case HugeSize:
            return { "a state header of size 0x7fffffff", header(StateMsg, 0x7fffffff), false };
        case TruncatedThenClose:
            return { "the first 40 bytes of a 96-byte state message, then a close",
                header(StateMsg, 88) + QByteArray(32, '\0'), true };
        case TextCountsPastPayload:
            return { "a state message of size 88 whose text counts reach past it", past_payload,
                false };
        default:
            return { "", QByteArray(), false };
        }
    }
} // namespace

Chaos::Chaos(ServiceStub *stub, QObject *parent)
    : QObject(parent)
    , m_stub(stub)
{
    m_period.setInterval(PERIOD_MS);
    connect(&m_period, &QTimer::timeout, this, &Chaos::nextPeriod);
    m_period.start();
    nextPeriod();
}

void Chaos::nextPeriod()
{
    StubScenario scenario = m_stub->scenario();
    scenario.stratum = scenario.stratum == 3 ? 6 : 3;
    stubLog(QStringLiteral("chaos: good states of stratum %1").arg(scenario.stratum));
    m_stub->setScenario(scenario);
    QTimer::singleShot(PERIOD_MS / 2, this, &Chaos::misbehave);
}

void Chaos::misbehave()
{
    const int kind = m_next_bad_input;
    m_next_bad_input = (m_next_bad_input + 1) % KindCount;

    if (kind == Silence) {
        stubLog(QStringLiteral("chaos: silence for %1 ms").arg(SILENCE_MS));
        StubScenario scenario = m_stub->scenario();
        scenario.silent = true;
        m_stub->setScenario(scenario);
        QTimer::singleShot(SILENCE_MS, this, [this] {
            StubScenario scenario = m_stub->scenario();
            scenario.silent = false;
            stubLog(QStringLiteral("chaos: silence ends"));
            m_stub->setScenario(scenario);
        });
        return;
    }

    const QList<QTcpSocket *> clients = m_stub->clients();
    if (kind == WrongHandshake) {
        for (QTcpSocket *client : clients) {
            stubLog(QStringLiteral("chaos: sending a wrong handshake to %1").arg(peerName(client)));
            writeHandshake(client, wrongHandshake());
        }
        QTimer::singleShot(1000, this, [this] {
            for (QTcpSocket *client : m_stub->clients()) {
                stubLog(QStringLiteral("chaos: sending the right handshake again to %1")
                            .arg(peerName(client)));
                writeHandshake(client, serverHandshake());
            }
        });
        return;
    }

    const BadInput input = badInput(kind);
    for (QTcpSocket *client : clients) {
        stubLog(QStringLiteral("chaos: sending %1 to %2")
                    .arg(QLatin1String(input.what), peerName(client)));
        client->write(input.bytes);
        if (input.close_after)
            client->disconnectFromHost();
    }
    if (clients.isEmpty())
        stubLog(QStringLiteral("chaos: no client for %1").arg(QLatin1String(input.what)));
}

} // namespace vyr
