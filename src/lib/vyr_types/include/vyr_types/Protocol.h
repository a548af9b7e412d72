// The binary protocol between the local VYR service and its clients.
//
// A connection carries messages back to back: an 8-byte MessageHeader (id, size; little-endian
// int32 each) followed by exactly `size` payload bytes. docs/protocol.md gives the whole format.
//
// Writers never fail towards the caller: a short write is logged at debug level and the next field
// is written anyway. Readers report success through `ok`; when it comes back false the returned
// value is not to be used. A reader is called only after peekMessageHeader() has reported, with
// `ok` true, that the whole message is buffered; `length` is that header's size.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class QTcpSocket;

namespace vyr {

class StateData;
class ConfigData;

struct MessageHeader {
    qint32 id;
    qint32 size;
};

const qint32 HandshakeMsg = 0x1F011ECF;
const qint32 RequestStateMsg = 0x344E5919;
const qint32 StateMsg = 0x35738825;
const qint32 RequestConfigMsg = 0x4E56E6AE;
const qint32 ConfigMsg = 0x4E589E46;

const quint16 NTP_PRIMARY_PORT = 123;
const quint16 NTP_ADDITIONAL_PORT = 53822;
const quint16 OLD_COMMUNICATION_PORT = 53808;
const quint16 COMMUNICATION_PORT = 10163;
const quint16 COMMUNICATION_PORT_JSON = 10164;

// The 38-byte braced GUIDs that name the service and this kind of client.
QByteArray serverHandshake();
QByteArray cpanelHandshake();

// The header at the front of the read buffer, consuming nothing. *ok is true exactly when the
// size is not negative and the whole message (8 + size bytes) is buffered.
MessageHeader peekMessageHeader(QTcpSocket *socket, bool *ok);

void writeHandshake(QTcpSocket *socket, const QByteArray &data);
// Consumes 8 + length bytes (what is there, when fewer) and returns the payload.
QByteArray readHandshake(QTcpSocket *socket, int length, bool *ok);

void writeRequestState(QTcpSocket *socket);
void writeRequestConfig(QTcpSocket *socket);

void writeState(QTcpSocket *socket, const vyr::StateData &data);
// Consumes exactly 8 + length bytes of a buffered message, accepted or rejected.
vyr::StateData readState(QTcpSocket *socket, int length, bool *ok);

void writeConfig(QTcpSocket *socket, const vyr::ConfigData &data);
// Consumes 8 + length bytes. Only ever clears *ok, so hand it a flag that is true.
vyr::ConfigData readConfig(QTcpSocket *socket, int length, bool *ok);

} // namespace vyr
