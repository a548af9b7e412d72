// The binary protocol between the local VYR service and its clients.
//
// A connection carries messages back to back: an 8-byte MessageHeader (id, size; little-endian
// int32 each) followed by exactly `size` payload bytes. Integers are little-endian two's
// complement, doubles IEEE 754 binary64 little-endian, texts an int32 byte count followed by that
// many UTF-8 bytes. docs/protocol.md gives the whole format.
//
// Writers never fail towards the caller: a short write is logged at debug level and the next field
// is written anyway. Readers report success through `ok`; when it comes back false the returned
// value is not to be used. A reader is called only after peekMessageHeader() has reported, with
// `ok` true, that the whole message is buffered; `length` is that header's size. Every reader
// consumes the 8 header bytes; what it takes beyond them is said at each one.
//
// All functions run on the thread that owns the socket and keep no state between calls.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class QTcpSocket;

namespace vyr
{

class StateData;
class ConfigData;

// Wire layout: id then size, 4 bytes each; `size` counts the payload only, never the header.
struct MessageHeader {
    qint32 id;
    qint32 size;
};

const qint32 HandshakeMsg = 0x1F011ECF; // both ways: the sender's identifier
const qint32 RequestStateMsg = 0x344E5919; // client: no payload
const qint32 StateMsg = 0x35738825; // service: a StateData
const qint32 RequestConfigMsg = 0x4E56E6AE; // client: no payload
const qint32 ConfigMsg = 0x4E589E46; // service: a ConfigData

const quint16 NTP_PRIMARY_PORT = 123;
const quint16 NTP_ADDITIONAL_PORT = 53822;
const quint16 OLD_COMMUNICATION_PORT = 53808;
// TCP port of this protocol on 127.0.0.1.
const quint16 COMMUNICATION_PORT = 10163;
const quint16 COMMUNICATION_PORT_JSON = 10164;

// The 38-byte braced upper-case GUIDs that name the service and this kind of client; a new array
// on every call. A client accepts the service only when its handshake equals serverHandshake().
QByteArray serverHandshake();
QByteArray cpanelHandshake();

// The header at the front of the read buffer, consuming nothing and logging nothing. *ok is true
// exactly when the size is not negative and the whole message (8 + size bytes) is buffered; the id
// is not checked. With fewer than 8 bytes buffered the header is {0, 0}.
MessageHeader peekMessageHeader(QTcpSocket *socket, bool *ok);

void writeHandshake(QTcpSocket *socket, const QByteArray &data);
// Consumes 8 + length bytes (all that is there, when fewer) and returns the payload; *ok is false
// when fewer than `length` payload bytes were there, and the array then holds only those read.
// The payload is not compared with anything.
QByteArray readHandshake(QTcpSocket *socket, int length, bool *ok);

void writeRequestState(QTcpSocket *socket);
void writeRequestConfig(QTcpSocket *socket);

void writeState(QTcpSocket *socket, const vyr::StateData &data);
// Consumes exactly 8 + length bytes of a buffered message, accepted or rejected, so the next
// message is read from the right place. Rejects (*ok false, default-built record) a length below
// 88 and a text count that is negative or reaches past the declared payload; bytes of the payload
// after the version text are consumed and ignored. *ok is assigned whatever it held.
vyr::StateData readState(QTcpSocket *socket, int length, bool *ok);

void writeConfig(QTcpSocket *socket, const vyr::ConfigData &data);
// Consumes 8 + length bytes; bytes after the port name are ignored. Only ever clears *ok, so hand
// it a flag that is true. A negative length fails at once, consuming only the header. Duplicate
// servers collapse to their last occurrence; an invalid address fails the message.
vyr::ConfigData readConfig(QTcpSocket *socket, int length, bool *ok);

} // namespace vyr
