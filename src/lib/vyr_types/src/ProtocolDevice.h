// Device-level forms of the protocol functions, for in-tree tests and fuzz harnesses.
//
// The public functions of <vyr_types/Protocol.h> take the client's QTcpSocket and forward to
// these, so a QBuffer driven through this header runs the very code a socket does. Not installed
// and not part of the library's interface: reach it by adding src/lib/vyr_types/src to a target's
// include path.
#pragma once

#include <vyr_types/ConfigData.h>
#include <vyr_types/Protocol.h>
#include <vyr_types/StateData.h>

#include <QtGlobal>

class QIODevice;

namespace vyr
{
namespace detail
{

    MessageHeader peekMessageHeader(QIODevice *socket, bool *ok);

    void writeHandshake(QIODevice *socket, const QByteArray &data);
    QByteArray readHandshake(QIODevice *socket, int length, bool *ok);

    void writeRequestState(QIODevice *socket);
    void writeRequestConfig(QIODevice *socket);

    void writeState(QIODevice *socket, const StateData &data);
    StateData readState(QIODevice *socket, int length, bool *ok);

    void writeConfig(QIODevice *socket, const ConfigData &data);
    ConfigData readConfig(QIODevice *socket, int length, bool *ok);

    // total + more for message sizes, both not negative: a sum beyond 2147483647 gives
    // 2147483647, the largest size a header can carry.
    qint32 addSize(qint32 total, qint32 more);

} // namespace detail
} // namespace vyr
