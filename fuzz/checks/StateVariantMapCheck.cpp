/*
 * Builds a QVariantMap from the input, inserting each key only where a 16-bit presence mask says
 * so, with values of the wrong type or unreadable text where the input chooses them. The map goes
 * through StateData::fromVM, and each resulting field is compared with a reference computed here.
 * The offset text, the time text and the five seconds values are always taken from the input,
 * whether or not their keys are inserted. The remaining values are taken only when their key is
 * present. toVM() must then give 13 keys.
 */
#include "FuzzChecks.h"
#include "FuzzInput.h"

#include <vyr_types/StateData.h>

#include <QStringList>
#include <QVariantList>

#include <cmath>
#include <limits>

namespace vyr
{
namespace fuzz
{

    namespace
    {

        // The sentinel for "no offset". localTimeOffset() must equal it when the key is absent or
        // its text is unreadable.
        const qint32 NoOffset = std::numeric_limits<qint32>::max();

        // The offset text read as hours[:minutes[:seconds]] in 64 bits, so that every value a text
        // can name is exact; NoOffset for a text that is no offset.
        qint64 referenceOffset(const QString &value)
        {
            const QStringList parts = value.split(QLatin1Char(':'), Qt::KeepEmptyParts);
            if (parts.size() > 3)
                return NoOffset; // no part need be looked at, and three int parts cannot overflow
            // The sign of the first part applies to every later part. For example, "-0:30" gives 0
            // * 60 - 30 = -30, which scales to -1800 seconds.
            const bool negative = parts.at(0).startsWith(QLatin1Char('-'));
            qint64 total = 0;
            for (int i = 0; i < parts.size(); ++i) {
                bool ok = false;
                // Each part must parse as a base-10 int, so an empty text or an empty part such as
                // in "5:" gives NoOffset.
                const qint64 part = parts.at(i).toInt(&ok, 10);
                if (!ok)
                    return NoOffset;
                if (i == 0)
                    total = part;
                else
                    total = total * 60 + (negative ? -part : part);
            }
            // Missing parts scale the total up to seconds. For example, "5:30" gives 330 * 60 =
            // 19800, and "2" gives 7200.
            for (int i = parts.size(); i < 3; ++i)
                total *= 60;
            return total;
        }

        // What a seconds value becomes in milliseconds, where the conversion is exact enough to
        // say: finite, and well inside the 64-bit range.
        bool referenceMs(double seconds, qint64 *ms)
        {
            const double scaled = seconds * 1000.0;
            // 9e18 lies below 2^63 (about 9.22e18), so the cast below is defined. Truncation goes
            // toward zero: 2.5 s gives 2500 ms, and -0.0015 s gives -1.5, which becomes -1 ms.
            if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18)
                return false;
            *ms = static_cast<qint64>(std::trunc(scaled));
            return true;
        }

        // NaN matches NaN here, and 0.0 matches -0.0 through ==.
        bool sameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

        // A value for an int key: a number, a numeric text or some other text, as the input
        // chooses.
        QVariant takeIntVariant(FuzzInput &in)
        {
            // The three cases produce an int, a QString and a double, so an int field also meets
            // text and fractional values.
            switch (in.takeByte() % 3) {
            case 0:
                return in.takeValue<qint32>();
            case 1:
                return QString::fromUtf8(in.takeShortBytes());
            default:
                return in.takeValue<double>();
            }
        }

    } // namespace

    QString checkStateVariantMap(const QByteArray &input)
    {
        FuzzInput in(input);
        // Bits 0 and 1 select the texts, bits 2 to 6 the seconds values, bit 7 stratum, 8 errors,
        // 9 the gnss map, 10 the satellites and 11 the version.
        const quint16 present = in.takeValue<quint16>();
        auto has = [present](int bit) { return (present >> bit) & 1; };

        QVariantMap vm;
        const QString offset_text = QString::fromUtf8(in.takeShortBytes());
        if (has(0))
            vm.insert(QStringLiteral("timeISO8601_offset"), offset_text);
        const QString time_text = QString::fromUtf8(in.takeShortBytes());
        if (has(1))
            vm.insert(QStringLiteral("timeISO8601_utc"), time_text);

        const char *const seconds_keys[] = { "uptime_sec", "last_sync_uptime_sec",
            "correction_sum_sec", "last_offset_sec", "peak_offset_sec" };
        double seconds[5];
        for (int i = 0; i < 5; ++i) {
            // The value is taken even when its key is left out, so later bytes keep their place.
            seconds[i] = in.takeValue<double>();
            if (has(2 + i))
                vm.insert(QLatin1String(seconds_keys[i]), seconds[i]);
        }
        if (has(7))
            vm.insert(QStringLiteral("stratum"), takeIntVariant(in));
        if (has(8))
            vm.insert(QStringLiteral("errors"), takeIntVariant(in));
        if (has(9)) {
            QVariantMap position;
            position.insert(QStringLiteral("latitude"), in.takeValue<double>());
            position.insert(QStringLiteral("longitude"), QString::fromUtf8(in.takeShortBytes()));
            vm.insert(QStringLiteral("gnss"), position);
        }
        if (has(10)) {
            QVariantList satellites;
            const int count = in.takeByte() % 8;
            for (int i = 0; i < count; ++i) {
                const quint8 kind = in.takeByte();
                // kind % 5 picks the entry shape: 0 to 2 give the fixed names, 3 a name from the
                // input, and 4 a text instead of a map. Bits 0x10 and 0x20 independently add the
                // counts. For example, kind 0x12 = 18 gives 18 % 5 = 3, an input name with
                // used_cnt only.
                if (kind % 5 == 4) {
                    satellites.append(QString::fromUtf8(in.takeShortBytes())); // not a map at all
                    continue;
                }
                const char *const names[] = { "gps", "glonass", "GPS" };
                QVariantMap entry;
                entry.insert(QStringLiteral("name"),
                    kind % 5 < 3 ? QString::fromLatin1(names[kind % 5])
                                 : QString::fromUtf8(in.takeShortBytes()));
                if (kind & 0x10)
                    entry.insert(QStringLiteral("used_cnt"), takeIntVariant(in));
                if (kind & 0x20)
                    entry.insert(QStringLiteral("visible_cnt"), takeIntVariant(in));
                satellites.append(entry);
            }
            vm.insert(QStringLiteral("gnss_satellites"), satellites);
        }
        if (has(11))
            vm.insert(QStringLiteral("version"), QString::fromUtf8(in.takeShortBytes()));

        const StateData data = StateData::fromVM(vm);

        // The offset: present or not shows in initValues(), a readable one in localTimeOffset().
        const QStringList expected_init
            = has(0) ? QStringList { QStringLiteral("timeISO8601_offset") } : QStringList();
        // initValues() must list only the offset key, and only when it is present, whatever other
        // keys the map holds.
        if (data.initValues() != expected_init)
            return QStringLiteral("initValues() is \"%1\"")
                .arg(data.initValues().join(QLatin1Char(',')));
        const qint64 offset = has(0) ? referenceOffset(offset_text) : NoOffset;
        // An offset outside the int32 range is not checked. Otherwise, an absent or unreadable
        // offset must come out as NoOffset.
        if (offset >= std::numeric_limits<qint32>::min() && offset <= NoOffset
            && data.localTimeOffset() != offset)
            return QStringLiteral("offset text \"%1\" gave %2, expected %3")
                .arg(offset_text, QString::number(data.localTimeOffset()), QString::number(offset));

        const qint64 ms_fields[3] = { data.uptime(), data.lastSyncUptime(), data.correctionSum() };
        for (int i = 0; i < 3; ++i) {
            qint64 ms = 0;
            // An absent key counts as 0.0, so 0 ms is expected.
            const double value = has(2 + i) ? seconds[i] : 0.0;
            if (referenceMs(value, &ms) && ms_fields[i] != ms)
                return QStringLiteral("%1 %2 gave %3 ms, expected %4")
                    .arg(QLatin1String(seconds_keys[i]))
                    .arg(value, 0, 'g', 17)
                    .arg(ms_fields[i])
                    .arg(ms);
        }
        const double offsets_sec[2] = { data.lastOffsetSec(), data.peakOffsetSec() };
        const qint64 offsets_ms[2] = { data.lastOffsetMs(), data.peakOffsetMs() };
        for (int i = 0; i < 2; ++i) {
            const double value = has(5 + i) ? seconds[3 + i] : 0.0;
            qint64 ms = 0;
            // The seconds value must come through exactly. The milliseconds are checked only where
            // referenceMs can state them.
            if (!sameDouble(offsets_sec[i], value)
                || (referenceMs(value, &ms) && offsets_ms[i] != ms))
                return QStringLiteral("%1 %2 gave %3 s and %4 ms")
                    .arg(QLatin1String(seconds_keys[3 + i]))
                    .arg(value, 0, 'g', 17)
                    .arg(offsets_sec[i], 0, 'g', 17)
                    .arg(offsets_ms[i]);
        }

        // A system time that was read is one that the time text names exactly: formatting it again
        // and reading that back gives the same milliseconds.
        if (data.systemTime() != 0) {
            // A non-zero systemTime() is taken to mean the time text was read.
            QVariantMap again;
            again.insert(QStringLiteral("timeISO8601_utc"),
                data.toVM().value(QStringLiteral("timeISO8601_utc")));
            const qint64 reread = StateData::fromVM(again).systemTime();
            if (reread != data.systemTime())
                return QStringLiteral("time text \"%1\" gave %2, which reads back as %3")
                    .arg(time_text, QString::number(data.systemTime()), QString::number(reread));
        }

        // The record's own map form never fails, whatever the record holds.
        const QVariantMap out = data.toVM();
        // The key count is fixed: absent or unreadable input must still produce every key.
        if (out.size() != 13)
            return QStringLiteral("toVM() gave %1 keys").arg(out.size());
        return QString();
    }

} // namespace fuzz
} // namespace vyr
