// Splits one fuzz input into the values a check needs, front to back.
//
// Every take never fails: past the end it yields zeros or an empty array, so any input, even an
// empty one, is a usable case. Shared by the libFuzzer harnesses and the replay test, so it builds
// with every compiler and needs nothing from the fuzzer runtime.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

namespace vyr
{
namespace fuzz
{

    class FuzzInput
    {
    public:
        explicit FuzzInput(const QByteArray &data)
            : m_data(data)
        {
        }

        bool atEnd() const { return m_pos >= m_data.size(); }
        int remaining() const { return m_data.size() - m_pos; }

        quint8 takeByte()
        {
            if (atEnd())
                return 0;
            return static_cast<quint8>(m_data.at(m_pos++));
        }

        // Little-endian, zero-filled past the end.
        template <typename T> T takeValue()
        {
            unsigned char bytes[sizeof(T)] = {};
            for (size_t i = 0; i < sizeof(T); ++i)
                bytes[i] = takeByte();
            T value;
            std::memcpy(&value, bytes, sizeof(T));
            return value;
        }

        // Up to count bytes (fewer at the end).
        QByteArray takeBytes(int count)
        {
            count = qBound(0, count, remaining());
            const QByteArray out = m_data.mid(m_pos, count);
            m_pos += count;
            return out;
        }

        // A piece whose length is the next byte: short texts inside structured inputs.
        QByteArray takeShortBytes() { return takeBytes(takeByte()); }

        QByteArray takeRest() { return takeBytes(remaining()); }

    private:
        QByteArray m_data;
        int m_pos = 0;
    };

} // namespace fuzz
} // namespace vyr
