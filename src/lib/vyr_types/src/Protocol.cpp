/*
 * Encodes and decodes the service/client messages. Each public QTcpSocket function forwards to a
 * same-named detail function that takes any QIODevice. readConfig uses this to run the same field
 * readers over a QBuffer holding a copy of the payload. Writers assemble messages from int32,
 * int64, double and text codecs that copy host bytes and log short writes. Readers consume the
 * header themselves and report through the caller's ok flag, and declared sizes are summed with
 * addSize so they stop at the int32 maximum instead of wrapping.
 */
#include "ProtocolDevice.h"

#include <vyr_types/ConfigData.h>
#include <vyr_types/NetAddressData.h>
#include <vyr_types/Protocol.h>
#include <vyr_types/StateData.h>

#include <QBuffer>
#include <QDebug>
#include <QIODevice>
#include <QString>
#include <QTcpSocket>

#include <cstring>
#include <limits>
#include <type_traits>

// The codecs copy a value's bytes as they lie in memory, which is the wire's little-endian order
// only on a little-endian host.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the wire format is the host's little-endian order");
static_assert(
    sizeof(vyr::MessageHeader) == 8 && std::is_trivially_copyable<vyr::MessageHeader>::value,
    "MessageHeader must match its 8 wire bytes");

namespace vyr
{

namespace
{

    // Wire widths that each codec compares with the count that QIODevice::write or read reports.
    const int INT32_SIZE = 4;
    const int INT64_SIZE = 8;
    const int DOUBLE_SIZE = 8;

    const int HEADER_SIZE = 8;
    // Twelve numbers (80 bytes) and the two text counts.
    const qint32 STATE_FIXED_SIZE = 88;
    // Sent first in every configuration payload; readers drop it unread.
    const quint32 CONFIG_LEADING_WORD = 20;

    // The lines are streamed into the debug stream that the codec opened with qDebug(), so their
    // context names the codec, not this helper.
    void shortWriteLine(QDebug debug, qint64 written, int expected)
    {
        debug << "Not all data have been written "
              << "(only " << written << " bytes "
              << "from " << expected << ")";
    }

    void shortReadLine(QDebug debug, qint64 got, int expected)
    {
        debug << "Not all data have been read "
              << "(only " << got << " bytes "
              << "from " << expected << ")";
    }

    template <typename T> qint64 writeBytesOf(QIODevice *socket, T value)
    {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        // A write error makes QIODevice::write return -1, which the callers log as a short write
        // of -1 bytes.
        return socket->write(bytes, sizeof(T));
    }

    // After a short read the value is 0.
    template <typename T> qint64 readBytesInto(QIODevice *socket, T *value)
    {
        char bytes[sizeof(T)];
        const qint64 got = socket->read(bytes, sizeof(T));
        *value = T();
        if (got == qint64(sizeof(T)))
            std::memcpy(value, bytes, sizeof(T));
        return got;
    }

    // Reads and drops up to `count` bytes, stopping early when the device has no more.
    void discard(QIODevice *socket, qint64 count)
    {
        // Reading in fixed chunks means a large count needs no allocation. A count of 0 or below
        // reads nothing, and a read of 0 or -1 ends the loop.
        char chunk[4096];
        while (count > 0) {
            const qint64 got = socket->read(chunk, qMin<qint64>(count, sizeof(chunk)));
            if (got <= 0)
                return;
            count -= got;
        }
    }

    // A text ends at its first zero byte, if it holds one.
    QString textUpToZero(const QByteArray &bytes)
    {
        // Bytes "GPS\0xx" give "GPS"; without a zero byte, the whole array is decoded.
        const int end = bytes.indexOf('\0');
        return QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end);
    }

    void writeInt32(QIODevice *socket, int value)
    {
        const qint64 written = writeBytesOf<qint32>(socket, value);
        if (written != INT32_SIZE)
            shortWriteLine(qDebug(), written, INT32_SIZE);
    }

    // `ok` may be null; the result is then reported nowhere.
    qint32 readInt32(QIODevice *socket, bool *ok)
    {
        qint32 value = 0;
        const qint64 got = readBytesInto(socket, &value);
        const bool whole = got == INT32_SIZE;
        if (!whole)
            shortReadLine(qDebug(), got, INT32_SIZE);
        if (ok)
            *ok = whole;
        return value;
    }

    // Carried by the int32 codec bit for bit.
    void writeUInt32(QIODevice *socket, quint32 value)
    {
        qint32 bits;
        // memcpy keeps the bit pattern: 4294967295 goes out as int32 -1 (bytes FF FF FF FF), and
        // readUInt32 turns it back into 4294967295.
        std::memcpy(&bits, &value, sizeof(bits));
        writeInt32(socket, bits);
    }

    quint32 readUInt32(QIODevice *socket, bool *ok)
    {
        const qint32 bits = readInt32(socket, ok);
        quint32 value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    void writeInt64(QIODevice *socket, qint64 value)
    {
        const qint64 written = writeBytesOf(socket, value);
        if (written != INT64_SIZE)
            shortWriteLine(qDebug(), written, INT64_SIZE);
    }

    qint64 readInt64(QIODevice *socket, bool *ok)
    {
        qint64 value = 0;
        const qint64 got = readBytesInto(socket, &value);
        *ok = got == INT64_SIZE;
        if (!*ok)
            shortReadLine(qDebug(), got, INT64_SIZE);
        return value;
    }

    void writeDouble(QIODevice *socket, double value)
    {
        const qint64 written = writeBytesOf(socket, value);
        if (written != DOUBLE_SIZE)
            shortWriteLine(qDebug(), written, DOUBLE_SIZE);
    }

    double readDouble(QIODevice *socket, bool *ok)
    {
        double value = 0;
        const qint64 got = readBytesInto(socket, &value);
        *ok = got == DOUBLE_SIZE;
        if (!*ok)
            shortReadLine(qDebug(), got, DOUBLE_SIZE);
        return value;
    }

    void writeString(QIODevice *socket, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        // The count is the UTF-8 byte count, not the QString length: "é" goes out with count 2.
        writeInt32(socket, bytes.size());
        const qint64 written = socket->write(bytes.constData(), bytes.size());
        if (written != bytes.size())
            shortWriteLine(qDebug(), written, bytes.size());
    }

    // Takes no more than the device holds: a count beyond bytesAvailable() fails after consuming
    // only the 4 count bytes.
    QString readString(QIODevice *socket, bool *ok)
    {
        const qint32 size = readInt32(socket, ok);
        if (!*ok) {
            qDebug() << "Could not read text's size";
            return QString();
        }
        if (size < 0) {
            qDebug() << "Invalid text's size: " << size;
            *ok = false;
            return QString();
        }
        const qint64 available = socket->bytesAvailable();
        if (available < size) {
            qDebug() << "There is no enough bytes is socket. "
                     << "Only " << available << " bytes are available. " << size
                     << " bytes are declared as a text's size.";
            *ok = false;
            return QString();
        }
        QByteArray bytes(size, Qt::Uninitialized);
        const qint64 got = socket->read(bytes.data(), size);
        if (got != size) {
            qDebug() << "Could not read all test's bytes. "
                     << "There are only " << got << " of declared " << size
                     << " bytes have been read";
            *ok = false;
            return QString();
        }
        // A zero byte inside the counted bytes ends the text early, but every counted byte has
        // already been consumed.
        return textUpToZero(bytes);
    }

    void writePacket(QIODevice *socket, qint32 id, int size, const void *data)
    {
        // The size argument serves as both the declared payload count and the number of bytes
        // written from data.
        writeInt32(socket, id);
        writeInt32(socket, size);
        const qint64 written = socket->write(static_cast<const char *>(data), size);
        if (written != size)
            shortWriteLine(qDebug(), written, size);
    }

    // One text of the state message: its count, then its bytes, which must lie within the `left`
    // bytes still unread of the declared payload, so a bad count never reaches into the message
    // behind. The lines go to `log`, opened in readState, so their context names readState.
    QString readStateText(QIODevice *socket, const QMessageLogger &log, const char *count_line,
        const char *short_line, qint64 *left, bool *ok)
    {
        bool count_ok = false;
        // The count is read before *ok is checked. A failure in an earlier field therefore still
        // consumes this text's 4-byte count, which belongs to the fixed 88, while its bytes stay
        // in left for readState's final discard.
        const qint32 size = readInt32(socket, &count_ok);
        *ok = *ok && count_ok;
        if (!*ok)
            return QString();
        // Example: length 100 leaves left at 12. A source count of 5 passes and leaves 7, so a
        // version count of 8 is then rejected.
        if (size < 0 || size > qMin(*left, socket->bytesAvailable())) {
            *ok = false;
            log.debug() << count_line << size << " (" << qMin(*left, socket->bytesAvailable())
                        << " bytes are available only)";
            return QString();
        }
        QByteArray bytes(size, Qt::Uninitialized);
        const qint64 got = socket->read(bytes.data(), size);
        *left -= size;
        if (got != size) {
            *ok = false;
            log.debug() << short_line << "(only " << got << " bytes "
                        << "from " << size << ")";
            return QString();
        }
        return textUpToZero(bytes);
    }

    qint32 getSizeForString(const QString &text)
    {
        // Encodes the text to UTF-8 again only to count its bytes, so the result matches what
        // writeString sends.
        return detail::addSize(INT32_SIZE, text.toUtf8().size());
    }

    qint32 getSize(const NetAddressData &address)
    {
        return detail::addSize(getSizeForString(address.host()), INT32_SIZE);
    }

    qint32 getSize(const NetAddressDataList &list)
    {
        // Starts with the 4-byte list count, and each address adds its host text and 4 port bytes.
        // One address "a" on port 123 gives 4 + (4 + 1 + 4) = 13.
        qint32 size = INT32_SIZE;
        for (const NetAddressData &address : list)
            size = detail::addSize(size, getSize(address));
        return size;
    }

    qint32 getSize(const ConfigData &data)
    {
        // With no servers and an empty port name, the payload size is 12 + 4 + 4 = 20.
        const qint32 numbers = 3 * INT32_SIZE; // leading word, offset limit, correction step
        return detail::addSize(detail::addSize(numbers, getSize(data.serverList())),
            getSizeForString(data.gpsSerialPort()));
    }

    void writeToSocket(QIODevice *socket, const NetAddressData &address)
    {
        writeString(socket, address.host());
        writeInt32(socket, address.port());
    }

    void writeToSocket(QIODevice *socket, const NetAddressDataList &list)
    {
        writeInt32(socket, list.size());
        for (const NetAddressData &address : list)
            writeToSocket(socket, address);
    }

    NetAddressData readAddressFromSocket(QIODevice *socket, bool *ok)
    {
        // The 8-byte check rejects a truncated address before readString logs a failure of its
        // own.
        const int minimal_size = INT32_SIZE + INT32_SIZE; // host byte count and port
        NetAddressData address;
        const qint64 left = socket->bytesAvailable();
        if (left < minimal_size) {
            qDebug() << "There is no enough data for reading NetAddressData. "
                     << "Minimal size is " << minimal_size << " but only " << left
                     << " bytes are available.";
            *ok = false;
            return address;
        }
        address.setHost(readString(socket, ok));
        if (!*ok) {
            qDebug() << "Could not read host name";
            return address;
        }
        address.setPort(readInt32(socket, ok));
        if (!*ok) {
            qDebug() << "Could not read network port";
            return address;
        }
        // Host and port are read in full before validation, so a rejected address has already
        // consumed its bytes.
        if (!address.isValid()) {
            qDebug() << "Invalid address was read: " << address.toString();
            *ok = false;
        }
        return address;
    }

    // A negative count does not end the loop by itself: addresses are read until one fails, and
    // each one takes at least 8 bytes of a finite payload.
    NetAddressDataList readAddressListFromSocket(QIODevice *socket, bool *ok)
    {
        NetAddressDataList list;
        const qint32 count = readInt32(socket, ok);
        if (!*ok)
            return list;
        while (list.size() != count) {
            const NetAddressData address = readAddressFromSocket(socket, ok);
            if (!*ok) {
                qDebug() << "Could not read a valid address from the socket.";
                break;
            }
            list.append(address);
        }
        return list;
    }

} // namespace

namespace detail
{

    qint32 addSize(qint32 total, qint32 more)
    {
        // Summing in 64 bits avoids int32 overflow, and only the upper end is clamped: 2147483600
        // + 100 gives 2147483647.
        const qint64 sum = qint64(total) + more;
        return sum > std::numeric_limits<qint32>::max() ? std::numeric_limits<qint32>::max()
                                                        : qint32(sum);
    }

    MessageHeader peekMessageHeader(QIODevice *socket, bool *ok)
    {
        MessageHeader header = { 0, 0 };
        const qint64 available = socket->bytesAvailable();
        char bytes[HEADER_SIZE];
        // peek leaves the bytes buffered, so the caller can call again after more data arrives.
        // For example, size 20 needs 28 bytes: with 27 buffered, *ok is false but the header is
        // still returned.
        if (available < HEADER_SIZE || socket->peek(bytes, HEADER_SIZE) != HEADER_SIZE) {
            *ok = false;
            return header;
        }
        std::memcpy(&header, bytes, HEADER_SIZE);
        *ok = header.size >= 0 && available >= qint64(header.size) + HEADER_SIZE;
        return header;
    }

    void writeHandshake(QIODevice *socket, const QByteArray &data)
    {
        writePacket(socket, HandshakeMsg, data.size(), data.constData());
    }

    QByteArray readHandshake(QIODevice *socket, int length, bool *ok)
    {
        // The header is dropped here, not by the caller. A negative length gives an empty read and
        // *ok false.
        discard(socket, HEADER_SIZE);
        // Never allocate more than is buffered, whatever the caller claims.
        QByteArray payload(
            int(qBound<qint64>(0, length, socket->bytesAvailable())), Qt::Uninitialized);
        const qint64 got = socket->read(payload.data(), payload.size());
        *ok = length >= 0 && got == length;
        if (got < payload.size())
            payload.resize(int(qMax<qint64>(got, 0)));
        return payload;
    }

    void writeRequestState(QIODevice *socket)
    {
        // A request is a bare header whose size is 0.
        writeInt32(socket, RequestStateMsg);
        writeInt32(socket, 0);
    }

    void writeRequestConfig(QIODevice *socket)
    {
        writeInt32(socket, RequestConfigMsg);
        writeInt32(socket, 0);
    }

    void writeState(QIODevice *socket, const StateData &data)
    {
        // The texts are encoded before the header so the declared size counts their UTF-8 bytes:
        // source "GPS" and version "1.0" give 88 + 3 + 3 = 94.
        const QByteArray source = data.currentSource().toUtf8();
        const QByteArray version = data.version().toUtf8();
        writeInt32(socket, StateMsg);
        writeInt32(socket, addSize(addSize(STATE_FIXED_SIZE, source.size()), version.size()));
        writeInt64(socket, data.uptime());
        writeInt64(socket, data.systemTime());
        writeInt64(socket, data.lastSyncUptime());
        writeInt64(socket, data.correctionSum());
        writeInt64(socket, data.lastOffsetMs());
        writeInt64(socket, data.peakOffsetMs());
        writeInt32(socket, data.errorFlags());
        writeInt32(socket, data.gpsSatelliteCount());
        writeInt32(socket, data.gpsGlonassSatelliteCount());
        writeInt32(socket, data.stratum());
        writeDouble(socket, data.gpsLatitude());
        writeDouble(socket, data.gpsLongitude());
        writeInt32(socket, source.size());
        socket->write(source);
        writeInt32(socket, version.size());
        socket->write(version);
    }

    StateData readState(QIODevice *socket, int length, bool *ok)
    {
        discard(socket, HEADER_SIZE);
        *ok = length >= STATE_FIXED_SIZE;
        if (!*ok) {
            discard(socket, length);
            return StateData();
        }

        StateData data;
        bool field_ok = false;
        // Each lambda folds one field's result into *ok, so the remaining fields are still read
        // after a failure and the fixed 80 bytes are consumed.
        const auto int64 = [&]() {
            const qint64 value = readInt64(socket, &field_ok);
            *ok = *ok && field_ok;
            return value;
        };
        const auto int32 = [&]() {
            const qint32 value = readInt32(socket, &field_ok);
            *ok = *ok && field_ok;
            return value;
        };
        const auto real = [&]() {
            const double value = readDouble(socket, &field_ok);
            *ok = *ok && field_ok;
            return value;
        };
        data.setUptime(int64());
        data.setSystemTime(int64());
        data.setLastSyncUptime(int64());
        data.setCorrectionSum(int64());
        data.setLastOffsetMs(int64());
        data.setPeakOffsetMs(int64());
        data.setErrorFlags(int32());
        data.setGpsSatelliteCount(int32());
        data.setGpsGlonassSatelliteCount(int32());
        data.setStratum(int32());
        data.setGpsLatitude(real());
        data.setGpsLongitude(real());

        // What the two texts may use of the declared payload; whatever they leave is dropped.
        qint64 left = qint64(length) - STATE_FIXED_SIZE;
        data.setCurrentSource(readStateText(socket,
            QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC),
            "Incorrect source size: ", "Not the whole 'source' text has been read ", &left, ok));
        data.setVersion(readStateText(socket,
            QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC),
            "Incorrect ntp_state size: ", "Not the whole 'version' text has been read ", &left,
            ok));
        // Drops whatever the texts left unused; for length 100 with two 3-byte texts, that is 6
        // bytes.
        discard(socket, left);

        if (!*ok)
            return StateData();
        return data;
    }

    void writeConfig(QIODevice *socket, const ConfigData &data)
    {
        writeInt32(socket, ConfigMsg);
        writeInt32(socket, getSize(data));
        writeUInt32(socket, CONFIG_LEADING_WORD);
        writeUInt32(socket, data.offsetLimit());
        writeUInt32(socket, data.correctionStep());
        writeToSocket(socket, data.serverList());
        writeString(socket, data.gpsSerialPort());
    }

    ConfigData readConfig(QIODevice *socket, int length, bool *ok)
    {
        discard(socket, HEADER_SIZE);
        ConfigData data;
        // clear() sets the step to 4294967295, so a record returned on failure is also not
        // isValid().
        data.clear();
        if (length < 0) {
            qDebug() << "Invalid config size: " << length;
            *ok = false;
            return data;
        }

        // Never allocate more than is buffered, whatever the caller claims.
        QByteArray payload(int(qMin<qint64>(length, socket->bytesAvailable())), Qt::Uninitialized);
        const qint64 got = socket->read(payload.data(), payload.size());
        if (got != length) {
            qDebug() << QStringLiteral(
                "Could not read the whole config. Declared size is %1, but only "
                "%2 bytes are read")
                            .arg(length)
                            .arg(got);
            *ok = false;
            return data;
        }

        QBuffer buffer(&payload);
        buffer.open(QIODevice::ReadOnly);
        // Each reader overwrites step_ok, so step() must follow every read for a failure to reach
        // *ok.
        bool step_ok = false;
        const auto step = [&]() {
            if (!step_ok)
                *ok = false;
        };
        // The leading word is read only to move past it.
        readUInt32(&buffer, &step_ok);
        step();
        data.setOffsetLimit(readUInt32(&buffer, &step_ok));
        step();
        data.setCorrectionStep(readUInt32(&buffer, &step_ok));
        step();
        // A list that fails part-way is still stored, holding the addresses read before the bad
        // one, with duplicates collapsed.
        data.setServerList(readAddressListFromSocket(&buffer, &step_ok));
        step();
        data.setGpsSerialPort(readString(&buffer, &step_ok));
        step();
        return data;
    }

} // namespace detail

QByteArray serverHandshake() { return QByteArrayLiteral("{998103F3-0548-4CF5-8580-77C6598BA5C9}"); }

QByteArray cpanelHandshake() { return QByteArrayLiteral("{7A673FA9-C9F8-4DE3-9D8C-075437883922}"); }

// The QTcpSocket wrappers below pass the socket on as a QIODevice to the detail functions.
MessageHeader peekMessageHeader(QTcpSocket *socket, bool *ok)
{
    return detail::peekMessageHeader(socket, ok);
}

void writeHandshake(QTcpSocket *socket, const QByteArray &data)
{
    detail::writeHandshake(socket, data);
}

QByteArray readHandshake(QTcpSocket *socket, int length, bool *ok)
{
    return detail::readHandshake(socket, length, ok);
}

void writeRequestState(QTcpSocket *socket) { detail::writeRequestState(socket); }

void writeRequestConfig(QTcpSocket *socket) { detail::writeRequestConfig(socket); }

void writeState(QTcpSocket *socket, const StateData &data) { detail::writeState(socket, data); }

StateData readState(QTcpSocket *socket, int length, bool *ok)
{
    return detail::readState(socket, length, ok);
}

void writeConfig(QTcpSocket *socket, const ConfigData &data) { detail::writeConfig(socket, data); }

ConfigData readConfig(QTcpSocket *socket, int length, bool *ok)
{
    return detail::readConfig(socket, length, ok);
}

} // namespace vyr
