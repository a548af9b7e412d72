// Messages as bytes, for the checks: written through the library's own device-level writers, and
// headers read straight off a byte array.
#pragma once

#include <ProtocolDevice.h>
#include <vyr_types/ConfigData.h>
#include <vyr_types/Protocol.h>
#include <vyr_types/StateData.h>

#include <QBuffer>
#include <QByteArray>

#include <cstring>

namespace vyr
{
namespace fuzz
{

    const int HEADER_SIZE = 8;

    // The whole message writeState() puts on the wire; two records with equal bytes are the same
    // record, NaNs included, which operator== cannot say.
    inline QByteArray encodeState(const StateData &data)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        detail::writeState(&buffer, data);
        return buffer.data();
    }

    inline QByteArray encodeConfig(const ConfigData &data)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        detail::writeConfig(&buffer, data);
        return buffer.data();
    }

    inline QByteArray handshakeMessage(const QByteArray &payload)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        detail::writeHandshake(&buffer, payload);
        return buffer.data();
    }

    // The little-endian int32 at offset, 0 where the bytes end.
    inline qint32 int32At(const QByteArray &bytes, qint64 offset)
    {
        qint32 value = 0;
        if (offset >= 0 && offset + 4 <= bytes.size())
            std::memcpy(&value, bytes.constData() + offset, 4);
        return value;
    }

    inline MessageHeader headerAt(const QByteArray &bytes, qint64 offset)
    {
        return MessageHeader { int32At(bytes, offset), int32At(bytes, offset + 4) };
    }

} // namespace fuzz
} // namespace vyr
