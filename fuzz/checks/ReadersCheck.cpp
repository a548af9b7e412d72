/*
 * Walks an arbitrary byte stream message by message, framed the way the client frames it. Each
 * header is peeked and checked against the raw bytes, then the message goes to the state,
 * configuration or handshake reader, or is skipped. Whether a reader accepts or rejects a message,
 * it must leave the stream exactly at the next message, and its largest single allocation must
 * stay under a bound proportional to the message size. An accepted state or configuration is
 * written again and must read back unchanged. The walk returns at the first incomplete or
 * oversized message, or at the first broken property.
 */
#include "AllocationWatch.h"
#include "FuzzChecks.h"
#include "WireBytes.h"

#include <Clock.h>
#include <ProtocolDevice.h>
#include <vyr_types/ConfigData.h>
#include <vyr_types/StateData.h>

#include <QBuffer>

#include <cstring>

namespace vyr
{
namespace fuzz
{

    namespace
    {

        // A text that decodes and encodes back to the same bytes, without a zero byte: the reader
        // keeps such a text whole.
        bool isCleanText(const QByteArray &bytes)
        {
            // QString::fromUtf8 replaces invalid sequences, so a text that changes here could not
            // be written back byte for byte.
            return !bytes.contains('\0') && QString::fromUtf8(bytes).toUtf8() == bytes;
        }

        // A state message that writeState could have written: its size is exactly the fixed part
        // and its two texts, and the texts are clean.
        bool isCanonicalState(const QByteArray &message)
        {
            // The payload layout checked here is: 80 fixed bytes, an int32 length, that many
            // bytes, a second int32 length, then that many bytes. The 88 is the fixed part plus
            // the two length fields.
            const qint64 size = message.size() - HEADER_SIZE;
            const qint32 source_size = int32At(message, HEADER_SIZE + 80);
            // Bounding the first length by size - 88 keeps the second length field inside the
            // message. For example, a 100-byte payload with a first length of 5 puts the second
            // length at payload offset 89, and that length must be 7.
            if (size < 88 || source_size < 0 || source_size > size - 88)
                return false;
            const qint32 version_size = int32At(message, HEADER_SIZE + 84 + source_size);
            // The sum is taken in 64 bits so that two large int32 lengths cannot overflow.
            return version_size >= 0 && qint64(88) + source_size + version_size == size
                && isCleanText(message.mid(HEADER_SIZE + 84, source_size))
                && isCleanText(message.mid(HEADER_SIZE + 88 + source_size, version_size));
        }

        QString checkState(const QByteArray &message, const StateData &data)
        {
            const QByteArray again = encodeState(data);
            // Only input already in the writer's form is compared byte for byte. Other accepted
            // input is checked only through the round trip below. The header bytes are left out of
            // the comparison.
            if (isCanonicalState(message) && again.mid(HEADER_SIZE) != message.mid(HEADER_SIZE))
                return QStringLiteral("state message %1 read and written again gives %2")
                    .arg(QString::fromLatin1(message.toHex()), QString::fromLatin1(again.toHex()));
            // The buffer starts at the header, as the stream does in checkReaders, while the size
            // passed to the reader is the payload's.
            QBuffer buffer;
            buffer.setData(again);
            buffer.open(QIODevice::ReadOnly);
            bool ok = false;
            const StateData back = detail::readState(&buffer, again.size() - HEADER_SIZE, &ok);
            // Comparing the written bytes rather than the records lets NaN fields count as equal.
            if (!ok || encodeState(back) != again)
                return QStringLiteral("state written as %1 does not read back")
                    .arg(QString::fromLatin1(again.toHex()));
            return QString();
        }

        QString checkConfig(const ConfigData &data)
        {
            const NetAddressDataList servers = data.serverList();
            // Each pair of servers is compared once, so a duplicate anywhere in the list is
            // caught.
            for (int i = 0; i < servers.size(); ++i) {
                if (!servers.at(i).isValid())
                    return QStringLiteral("accepted configuration holds the invalid address \"%1\"")
                        .arg(servers.at(i).toString());
                for (int j = i + 1; j < servers.size(); ++j) {
                    if (servers.at(i) == servers.at(j))
                        return QStringLiteral("accepted configuration holds \"%1\" twice")
                            .arg(servers.at(i).toString());
                }
            }
            const QByteArray again = encodeConfig(data);
            QBuffer buffer;
            buffer.setData(again);
            buffer.open(QIODevice::ReadOnly);
            bool ok = true;
            const ConfigData back = detail::readConfig(&buffer, again.size() - HEADER_SIZE, &ok);
            // bytesAvailable() of 0 means the reader consumed exactly the message that writeConfig
            // produced.
            if (!ok || back != data || buffer.bytesAvailable() != 0)
                return QStringLiteral("configuration written as %1 does not read back")
                    .arg(QString::fromLatin1(again.toHex()));
            return QString();
        }

        // Which reader a message goes to: its own for the three ids a client reads, otherwise one
        // picked by the id's low bits, so that every reader meets every kind of payload.
        enum class Reader { Skip, State, Config, Handshake };

        Reader readerFor(qint32 id)
        {
            if (id == StateMsg)
                return Reader::State;
            if (id == ConfigMsg)
                return Reader::Config;
            if (id == HandshakeMsg)
                return Reader::Handshake;
            // Other ids pick a reader from their low two bits. For example, id 6 gives 6 & 3 = 2,
            // so it goes to Config. Id -1 becomes all ones as a quint32, giving 3, so it goes to
            // Handshake.
            return static_cast<Reader>(quint32(id) & 3);
        }

    } // namespace

    QString checkReaders(const QByteArray &input)
    {
        QBuffer stream;
        // The stream's position equals the offset into input, which lets the expected header be
        // read straight from input below.
        stream.setData(input);
        stream.open(QIODevice::ReadOnly);

        // Frame the stream as the client does, and stop where the client would stop reading or drop
        // the connection.
        for (;;) {
            const qint64 start = stream.pos();
            bool ok = false;
            const MessageHeader header = detail::peekMessageHeader(&stream, &ok);
            // A peek must leave the position unchanged, or the reader that follows would start
            // mid-message.
            if (stream.pos() != start)
                return QStringLiteral("peekMessageHeader consumed %1 bytes")
                    .arg(stream.pos() - start);
            const qint64 available = stream.bytesAvailable();
            // With fewer than 8 bytes left there is no header, so the walk ends successfully,
            // provided the peek reported failure.
            if (available < HEADER_SIZE) {
                if (ok)
                    return QStringLiteral("peekMessageHeader ok with %1 bytes").arg(available);
                return QString();
            }
            const qint32 expected_id = int32At(input, int(start));
            const qint32 expected_size = int32At(input, int(start) + 4);
            // A message is complete only when its whole payload is present. For example, a size of
            // 20 with 25 bytes available gives 25 < 28, so it is not complete. A negative size is
            // never complete.
            const bool complete
                = expected_size >= 0 && available >= HEADER_SIZE + qint64(expected_size);
            if (header.id != expected_id || header.size != expected_size || ok != complete)
                return QStringLiteral("peekMessageHeader gave id %1 size %2 ok %3 at offset %4")
                    .arg(header.id)
                    .arg(header.size)
                    .arg(ok)
                    .arg(start);
            // The walk stops where the client stops waiting or drops the connection.
            if (!ok || header.size > Clock::MAX_MESSAGE_SIZE)
                return QString();

            // The size is taken in 64 bits so that adding the header to a size near the int32
            // maximum cannot overflow.
            const qint64 message_size = HEADER_SIZE + qint64(header.size);
            const QByteArray message = input.mid(int(start), int(message_size));
            // Readers allocate in proportion to the message, never to a count inside it.
            const std::size_t allocation_bound = 4 * std::size_t(message_size) + 4096;
            QString failure;
            std::size_t largest = 0;
            const Reader reader = readerFor(header.id);
            {
                // The watch is read right after each reader returns, so allocations made by the
                // follow-up checks are not counted. For a skipped message, largest stays 0.
                AllocationWatch watch;
                if (reader == Reader::Skip) {
                    stream.skip(message_size);
                } else if (reader == Reader::State) {
                    const StateData data = detail::readState(&stream, header.size, &ok);
                    largest = watch.largest();
                    if (ok)
                        failure = checkState(message, data);
                } else if (reader == Reader::Config) {
                    const ConfigData data = detail::readConfig(&stream, header.size, &ok);
                    largest = watch.largest();
                    if (ok)
                        failure = checkConfig(data);
                } else {
                    const QByteArray payload = detail::readHandshake(&stream, header.size, &ok);
                    largest = watch.largest();
                    // The handshake reader must hand back exactly the payload bytes.
                    if (!ok || payload != message.mid(HEADER_SIZE))
                        failure = QStringLiteral("handshake payload read as %1 (ok %2)")
                                      .arg(QString::fromLatin1(payload.toHex()))
                                      .arg(ok);
                }
            }
            if (!failure.isEmpty())
                return failure;
            if (largest > allocation_bound)
                return QStringLiteral("reading a %1-byte message allocated %2 bytes at once")
                    .arg(message_size)
                    .arg(largest);
            // Accepted or rejected, a reader leaves the stream at the next message.
            if (stream.pos() - start != message_size)
                return QStringLiteral("message of id %1 size %2 at offset %3: %4 bytes consumed")
                    .arg(header.id)
                    .arg(header.size)
                    .arg(start)
                    .arg(stream.pos() - start);
        }
    }

} // namespace fuzz
} // namespace vyr
