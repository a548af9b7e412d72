// The properties that the fuzz harnesses check, one function per harness.
//
// Each takes one raw fuzz input and returns an empty text when every property held, otherwise a
// description of the first one that broke. Faults that the sanitizers catch (out-of-bounds access,
// undefined behaviour, oversized allocations) end the process instead. The libFuzzer entry points
// in fuzz/ and the replay test tst_fuzz_regressions run the very same functions.
#pragma once

#include <QByteArray>
#include <QString>

namespace vyr
{
namespace fuzz
{

    // NetAddressData::fromString, isValid, toString and the ordering on an arbitrary text and
    // default port. Input: 4 bytes default port, then the text as UTF-8.
    QString checkNetAddress(const QByteArray &input);

    // StateData::fromVM on a map built from the input: the offset text, the time text, the seconds
    // values as raw doubles and the satellite list.
    QString checkStateVariantMap(const QByteArray &input);

    // The message readers on an arbitrary byte stream, framed the way the client frames it.
    QString checkReaders(const QByteArray &input);

    // The client's message loop fed the input over loopback in chunks that the input chooses,
    // authorised or not. Needs a QCoreApplication.
    QString checkClockLoop(const QByteArray &input);

} // namespace fuzz
} // namespace vyr
