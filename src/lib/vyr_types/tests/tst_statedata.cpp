/*
 * Tests StateData, a record that keeps each offset as a millisecond/second pair, packs status bits
 * into one word and converts to and from a QVariantMap. Each *_data slot builds named rows, and
 * QTest runs the slot of the same name once per row, fetching the columns and comparing results.
 * filled() supplies a record whose members are all non-default, and withOffsetText() builds a
 * record from the offset key alone. TimeZoneScope swaps the process TZ around the slots whose
 * output depends on the local zone. It must stay alive until the StateData calls it covers have
 * returned.
 */
#include <vyr_types/StateData.h>

#include <QDateTime>
#include <QFile>
#include <QTest>

#include <functional>
#include <limits>
#include <time.h>
#include <utility>

using vyr::StateData;

// Registers StateData with the meta-type system so it can be a QTest column type and be read back
// through QFETCH.
Q_DECLARE_METATYPE(vyr::StateData)

namespace
{

// localTimeOffset() reports this when fromVM() found no usable offset text, including when the key
// is absent; a default-constructed record reports 0 instead.
const qint32 NO_OFFSET = std::numeric_limits<qint32>::max();
// Saturation bounds: infinite seconds, too-large seconds and overflowing differences clamp to
// these millisecond values.
const qint64 MS_MAX = std::numeric_limits<qint64>::max();
const qint64 MS_MIN = std::numeric_limits<qint64>::min();
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// A record with every member set to something other than its default; the millisecond values
// survive the trip through seconds exactly.
StateData filled()
{
    StateData s;
    s.setUptime(250000);
    s.setSystemTime(1622548800123);
    s.setLastSyncUptime(249500);
    s.setCorrectionSum(-1500);
    s.setLastOffsetSec(0.25);
    s.setPeakOffsetSec(-0.5);
    s.setErrorFlags(0x1E5);
    s.setGpsSatelliteCount(7);
    s.setGpsGlonassSatelliteCount(5);
    s.setGpsVisibleSatelliteCount(11);
    s.setGpsGlonassVisibleSatelliteCount(9);
    s.setStratum(1);
    s.setGpsLatitude(55.75);
    s.setGpsLongitude(-37.5);
    s.setCurrentSource("gps");
    s.setVersion("2.4.1");
    return s;
}

// Builds a record through fromVM() with only the offset key, so localTimeOffset() and initValues()
// reflect just that text and every other member keeps its default.
StateData withOffsetText(const QString &text)
{
    return StateData::fromVM({ { QStringLiteral("timeISO8601_offset"), text } });
}

// Sets TZ for the lifetime of the object, as the C library sees it.
class TimeZoneScope
{
public:
    // m_had is read before qputenv() so the destructor can tell an unset TZ from one set to an
    // empty value, and restore the matching state.
    explicit TimeZoneScope(const QByteArray &tz)
        : m_had(qEnvironmentVariableIsSet("TZ"))
    {
        m_old = qgetenv("TZ");
        qputenv("TZ", tz);
        // tzset() makes the C library reread TZ now; without it, local-time conversions could keep
        // using the previous zone.
        tzset();
    }
    ~TimeZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        // Calls tzset() again after restoring, so later slots see the original zone.
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace

// Slots ending in _data fill a table for the slot of the same name; slots without one run once.
class tst_StateData : public QObject
{
    Q_OBJECT

private slots:
    void defaultAndCleared();
    void equality_data();
    void equality();
    void sameObjectWithNaN();
    void isValid_data();
    void isValid();
    void syncAge_data();
    void syncAge();
    void offsetPairs_data();
    void offsetPairs();
    void statusGetters_data();
    void statusGetters();
    void statusSetters_data();
    void statusSetters();
    void toVMDefault();
    void toVMFilled();
    void roundTrip();
    void offsetText_data();
    void offsetText();
    void fromOffsetText_data();
    void fromOffsetText();
    void fromVMEmpty();
    void fromVMSeconds_data();
    void fromVMSeconds();
    void fromVMTime_data();
    void fromVMTime();
    void fromVMSatellites_data();
    void fromVMSatellites();
};

void tst_StateData::defaultAndCleared()
{
    const StateData fresh;
    QCOMPARE(fresh.uptime(), 0);
    QCOMPARE(fresh.systemTime(), 0);
    QCOMPARE(fresh.localTimeOffset(), 0);
    QCOMPARE(fresh.lastOffsetMs(), 0);
    QCOMPARE(fresh.lastOffsetSec(), 0.0);
    QCOMPARE(fresh.errorFlags(), 0);
    QCOMPARE(fresh.stratum(), 0);
    QCOMPARE(fresh.syncAge(), 0);
    // Version and source start null, not merely empty.
    QVERIFY(fresh.version().isNull());
    QVERIFY(fresh.currentSource().isNull());
    QVERIFY(fresh.initValues().isEmpty());
    QVERIFY(!fresh.isValid());

    // The two members only fromVM() writes are reset too.
    StateData cleared = withOffsetText("+01:00");
    // "+01:00" parses to 3600 seconds, giving clear() a non-zero offset to reset.
    QCOMPARE(cleared.localTimeOffset(), 3600);
    cleared.setUptime(5);
    cleared.setVersion("v");
    cleared.clear();
    QCOMPARE(cleared, fresh);
    // Equality ignores the local offset and initValues (see the equality rows), so both are
    // checked separately here.
    QCOMPARE(cleared.localTimeOffset(), 0);
    QVERIFY(cleared.initValues().isEmpty());
    QVERIFY(cleared.version().isNull());

    const StateData copy = filled();
    QCOMPARE(copy, filled());
}

void tst_StateData::equality_data()
{
    QTest::addColumn<StateData>("left");
    QTest::addColumn<StateData>("right");
    QTest::addColumn<bool>("equal");

    const StateData base = filled();
    QTest::newRow("copies") << base << base << true;
    QTest::newRow("defaults") << StateData() << StateData() << true;

    // NaN or infinity stored on both sides still compares unequal, so floating members are not
    // compared bitwise.
    StateData other = base;
    other.setGpsLatitude(NaN);
    QTest::newRow("NaN latitude in both") << other << other << false;
    other = base;
    other.setGpsLongitude(Inf);
    QTest::newRow("infinite longitude in both") << other << other << false;

    StateData zero;
    StateData tiny;
    tiny.setLastOffsetSec(1e-300); // milliseconds truncate to 0, only the seconds differ
    QTest::newRow("0 against 1e-300") << zero << tiny << false;
    StateData negativeZero;
    negativeZero.setPeakOffsetSec(-0.0);
    // 0.0 and -0.0 compare equal.
    QTest::newRow("0 against -0") << zero << negativeZero << true;

    StateData large = base;
    large.setGpsLatitude(1000000.0);
    StateData nearby = base;
    nearby.setGpsLatitude(1000000.0000001);
    // 1000000.0 and 1000000.0000001 differ by 1e-13 relative, inside the 12-digit tolerance;
    // 1000000.001 differs by 1e-9 relative and falls outside it.
    QTest::newRow("large values agree to 12 digits") << large << nearby << true;
    nearby.setGpsLatitude(1000000.001);
    QTest::newRow("large values differ in 10th digit") << large << nearby << false;

    // Each compared member on its own: a member left out of the comparison lets the client keep
    // a stale state.
    const std::pair<const char *, std::function<void(StateData &)>> changes[] = {
        { "uptime differs", [](StateData &s) { s.setUptime(s.uptime() + 1); } },
        { "system time differs", [](StateData &s) { s.setSystemTime(s.systemTime() + 1); } },
        { "last sync differs", [](StateData &s) { s.setLastSyncUptime(s.lastSyncUptime() + 1); } },
        { "correction sum differs",
            [](StateData &s) { s.setCorrectionSum(s.correctionSum() + 1); } },
        { "last offset differs", [](StateData &s) { s.setLastOffsetMs(s.lastOffsetMs() + 1); } },
        { "peak offset differs", [](StateData &s) { s.setPeakOffsetMs(s.peakOffsetMs() + 1); } },
        { "status word differs", [](StateData &s) { s.setErrorFlags(s.errorFlags() ^ 1); } },
        { "gps used differs", [](StateData &s) { s.setGpsSatelliteCount(8); } },
        { "glonass used differs", [](StateData &s) { s.setGpsGlonassSatelliteCount(6); } },
        { "gps visible differs", [](StateData &s) { s.setGpsVisibleSatelliteCount(12); } },
        { "glonass visible differs",
            [](StateData &s) { s.setGpsGlonassVisibleSatelliteCount(10); } },
        { "stratum differs", [](StateData &s) { s.setStratum(2); } },
        { "latitude differs", [](StateData &s) { s.setGpsLatitude(55.5); } },
        { "longitude differs", [](StateData &s) { s.setGpsLongitude(-37.25); } },
        { "source differs", [](StateData &s) { s.setCurrentSource("ntp"); } },
        { "version differs", [](StateData &s) { s.setVersion("2.4.2"); } },
    };
    // Each row starts from a fresh copy of base, so exactly one member differs.
    for (const auto &change : changes) {
        other = base;
        change.second(other);
        QTest::newRow(change.first) << base << other << false;
    }
    StateData nullText;
    StateData emptyText;
    emptyText.setCurrentSource("");
    // A null source string and an empty one count as equal.
    QTest::newRow("null and empty text") << nullText << emptyText << true;
    other = base;
    // 0x10000 lies above the bits the status getters read, yet the whole word takes part in
    // equality.
    other.setErrorFlags(base.errorFlags() | 0x10000);
    QTest::newRow("high status bit differs") << base << other << false;
    // Both halves of a pair take part, so one offset reached from either half can differ.
    other = base;
    // base holds 0.25 s; setting 250 ms rewrites the seconds half to 0.25, so both halves match
    // base.
    other.setLastOffsetMs(250);
    QTest::newRow("same offset from either half") << base << other << true;
    StateData fromSeconds;
    // 0.0019 s truncates to 1 ms, while 1 ms sets the seconds to 0.001, so the milliseconds agree
    // and the seconds do not.
    fromSeconds.setLastOffsetSec(0.0019); // 1 ms
    StateData fromMs;
    fromMs.setLastOffsetMs(1); // 0.001 s
    QTest::newRow("halves out of step") << fromSeconds << fromMs << false;

    // Offsets of 3600 and 7200 seconds still compare equal because localTimeOffset takes no part.
    QTest::newRow("local offset only")
        << withOffsetText("+01:00") << withOffsetText("+02:00") << true;
    // "junk" gives NO_OFFSET and lists the key, while the empty map gives NO_OFFSET and lists
    // nothing; they are equal because initValues takes no part either.
    QTest::newRow("init values only") << withOffsetText("junk") << StateData::fromVM({}) << true;
}

void tst_StateData::equality()
{
    QFETCH(StateData, left);
    QFETCH(StateData, right);
    QFETCH(bool, equal);
    // Both argument orders and != are checked, so the operators stay symmetric and consistent with
    // each other.
    QCOMPARE(left == right, equal);
    QCOMPARE(right == left, equal);
    QCOMPARE(left != right, !equal);
}

void tst_StateData::sameObjectWithNaN()
{
    StateData s = filled();
    s.setGpsLatitude(NaN);
    const StateData &alias = s;
    // A NaN member still compares equal to the very same object, so identity must be settled
    // before values are compared; a copy holding the same NaN is unequal.
    QVERIFY(s == alias);
    QVERIFY(!(s != alias));
    const StateData copy = s;
    QVERIFY(s != copy);
}

void tst_StateData::isValid_data()
{
    QTest::addColumn<qint64>("uptime");
    QTest::addColumn<qint64>("lastSync");
    QTest::addColumn<qint64>("systemTime");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("valid");

    // Validity needs a non-zero uptime, a non-zero system time, a non-empty version and a last
    // sync no later than uptime; each later row breaks one rule alone.
    QTest::newRow("minimal valid") << qint64(5000) << qint64(5000) << qint64(1) << "x" << true;
    QTest::newRow("last sync after uptime")
        << qint64(5000) << qint64(5001) << qint64(1) << "x" << false;
    QTest::newRow("empty version") << qint64(5000) << qint64(0) << qint64(1) << "" << false;
    QTest::newRow("zero uptime") << qint64(0) << qint64(0) << qint64(1) << "x" << false;
    QTest::newRow("zero system time") << qint64(5000) << qint64(0) << qint64(0) << "x" << false;
    // A negative last sync is accepted: these rows show no lower bound.
    QTest::newRow("negative last sync") << qint64(1) << qint64(-100) << qint64(1) << "x" << true;
}

void tst_StateData::isValid()
{
    QFETCH(qint64, uptime);
    QFETCH(qint64, lastSync);
    QFETCH(qint64, systemTime);
    QFETCH(QString, version);
    QFETCH(bool, valid);

    StateData s;
    s.setUptime(uptime);
    s.setLastSyncUptime(lastSync);
    s.setSystemTime(systemTime);
    s.setVersion(version);
    QCOMPARE(s.isValid(), valid);
}

void tst_StateData::syncAge_data()
{
    QTest::addColumn<qint64>("uptime");
    QTest::addColumn<qint64>("lastSync");
    QTest::addColumn<qint64>("age");

    const qint64 min = MS_MIN;
    const qint64 max = MS_MAX;
    // syncAge() is uptime minus last sync, so a sync later than uptime gives a negative age.
    QTest::newRow("plain") << qint64(10000) << qint64(2500) << qint64(7500);
    QTest::newRow("last sync later") << qint64(10000) << qint64(12000) << qint64(-2000);
    // Any service can send these; the difference stops at the ends of the range.
    QTest::newRow("min minus 1") << min << qint64(1) << min;
    // max - (-1) would overflow, so the result clamps to max.
    QTest::newRow("max minus -1") << max << qint64(-1) << max;
    QTest::newRow("max minus min") << max << min << max;
    QTest::newRow("min minus max") << min << max << min;
    // 0 - min is 2^63, one past max, so it clamps; -1 - min is exactly max and needs no clamp.
    QTest::newRow("0 minus min") << qint64(0) << min << max;
    QTest::newRow("-1 minus min fits") << qint64(-1) << min << max;
    QTest::newRow("min minus 0 fits") << min << qint64(0) << min;
    QTest::newRow("min minus min") << min << min << qint64(0);
}

void tst_StateData::syncAge()
{
    QFETCH(qint64, uptime);
    QFETCH(qint64, lastSync);
    QFETCH(qint64, age);

    StateData s;
    s.setUptime(uptime);
    s.setLastSyncUptime(lastSync);
    QCOMPARE(s.syncAge(), age);
}

// Selects which of the four offset setters a row calls.
enum Setter { LastMs, LastSec, PeakMs, PeakSec };
Q_DECLARE_METATYPE(Setter)

void tst_StateData::offsetPairs_data()
{
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<double>("sec");
    QTest::addColumn<qint64>("expectedMs");
    QTest::addColumn<double>("expectedSec");

    QTest::newRow("last ms 1500") << LastMs << qint64(1500) << 0.0 << qint64(1500) << 1.5;
    QTest::newRow("peak ms -250") << PeakMs << qint64(-250) << 0.0 << qint64(-250) << -0.25;
    // 1.005 is held as a double slightly below 1.005, so multiplying by 1000 gives just under
    // 1005, and truncation yields 1004; the seconds half keeps 1.005 unchanged.
    QTest::newRow("last 1.005 s truncates")
        << LastSec << qint64(0) << 1.005 << qint64(1004) << 1.005;
    // -1.5 ms truncates toward zero to -1, not down to -2.
    QTest::newRow("peak -0.0015 s toward zero")
        << PeakSec << qint64(0) << -0.0015 << qint64(-1) << -0.0015;
    // NaN gives 0 ms; infinities and out-of-range values saturate to the qint64 ends while the
    // seconds half keeps the input.
    QTest::newRow("last NaN") << LastSec << qint64(0) << NaN << qint64(0) << NaN;
    QTest::newRow("peak NaN") << PeakSec << qint64(0) << NaN << qint64(0) << NaN;
    QTest::newRow("last +inf") << LastSec << qint64(0) << Inf << MS_MAX << Inf;
    QTest::newRow("peak -inf") << PeakSec << qint64(0) << -Inf << MS_MIN << -Inf;
    QTest::newRow("last 1e300") << LastSec << qint64(0) << 1e300 << MS_MAX << 1e300;
    QTest::newRow("peak -1e300") << PeakSec << qint64(0) << -1e300 << MS_MIN << -1e300;
    // 9223372036854775.808 s is 2^63 ms, one past the qint64 max, so it clamps; its negative is
    // exactly the qint64 min and fits.
    QTest::newRow("last just past qint64")
        << LastSec << qint64(0) << 9223372036854775.808 << MS_MAX << 9223372036854775.808;
    QTest::newRow("peak at qint64 min")
        << PeakSec << qint64(0) << -9223372036854775.808 << MS_MIN << -9223372036854775.808;
    // 9.0e15 s is 9e18 ms, below the qint64 max of about 9.22e18, so it converts without clamping.
    QTest::newRow("last large in range")
        << LastSec << qint64(0) << 9.0e15 << qint64(9000000000000000000) << 9.0e15;
}

void tst_StateData::offsetPairs()
{
    QFETCH(Setter, setter);
    QFETCH(qint64, ms);
    QFETCH(double, sec);
    QFETCH(qint64, expectedMs);
    QFETCH(double, expectedSec);

    StateData s;
    switch (setter) {
    case LastMs:
        s.setLastOffsetMs(ms);
        break;
    case LastSec:
        s.setLastOffsetSec(sec);
        break;
    case PeakMs:
        s.setPeakOffsetMs(ms);
        break;
    case PeakSec:
        s.setPeakOffsetSec(sec);
        break;
    }
    // last tells which pair the row wrote; the other pair must stay zero.
    const bool last = setter == LastMs || setter == LastSec;
    QCOMPARE(last ? s.lastOffsetMs() : s.peakOffsetMs(), expectedMs);
    QCOMPARE(last ? s.lastOffsetSec() : s.peakOffsetSec(), expectedSec);
    // The other pair stays untouched.
    QCOMPARE(last ? s.peakOffsetMs() : s.lastOffsetMs(), qint64(0));
    QCOMPARE(last ? s.peakOffsetSec() : s.lastOffsetSec(), 0.0);
}

void tst_StateData::statusGetters_data()
{
    QTest::addColumn<qint32>("word");
    QTest::addColumn<int>("corrector");
    QTest::addColumn<int>("gps");
    QTest::addColumn<bool>("primary");
    QTest::addColumn<bool>("additional");
    QTest::addColumn<bool>("dovane");

    // A clear port bit means bound, so a zero word reports every port bound and both states as 0.
    QTest::newRow("zero") << 0 << 0 << 0 << true << true << true;
    QTest::newRow("all bits") << -1 << 3 << 7 << false << false << false;
    // Bits 2, 3 and 4 (values 4, 8 and 16) each mark one port as unbound.
    QTest::newRow("primary port bit") << 4 << 0 << 0 << false << true << true;
    QTest::newRow("additional port bit") << 8 << 0 << 0 << true << false << true;
    QTest::newRow("dovane port bit") << 16 << 0 << 0 << true << true << false;
    // 162 is 128 + 32 + 2: the corrector state is the low two bits (2) and the gps state is bits 5
    // to 7 (160 >> 5 = 5).
    QTest::newRow("gps 5 corrector 2") << 162 << 2 << 5 << true << true << true;
    // Bits from 8 upward affect none of these getters.
    QTest::newRow("high bits only") << qint32(0xFFFFFF00) << 0 << 0 << true << true << true;
}

void tst_StateData::statusGetters()
{
    QFETCH(qint32, word);
    StateData s;
    s.setErrorFlags(word);
    QCOMPARE(s.errorFlags(), word);
    QTEST(s.timeCorrectorState(), "corrector");
    QTEST(s.gpsState(), "gps");
    QTEST(s.isNtpPrimaryPortBound(), "primary");
    QTEST(s.isNtpAdditionalPortBound(), "additional");
    QTEST(s.isDovanePortBound(), "dovane");
}

enum StatusSetter { TimeKeeper, Gps, Primary, Additional, Dovane };
Q_DECLARE_METATYPE(StatusSetter)

void tst_StateData::statusSetters_data()
{
    QTest::addColumn<qint32>("word");
    QTest::addColumn<StatusSetter>("setter");
    QTest::addColumn<int>("value");
    QTest::addColumn<qint32>("expected");

    // Unbinding sets the port bit and binding clears it: clearing bit 2 of all ones gives -5.
    QTest::newRow("primary unbound") << 0 << Primary << 0 << 4;
    QTest::newRow("primary bound again") << 4 << Primary << 1 << 0;
    QTest::newRow("primary bound keeps others") << -1 << Primary << 1 << -5;
    QTest::newRow("additional unbound") << 0 << Additional << 0 << 8;
    QTest::newRow("additional bound keeps others") << -1 << Additional << 1 << -9;
    QTest::newRow("dovane unbound") << 0 << Dovane << 0 << 16;
    QTest::newRow("dovane bound keeps others") << -1 << Dovane << 1 << -17;
    QTest::newRow("gps 5") << 0 << Gps << 5 << 160;
    // The gps setter ORs its value into bits 5 to 7 rather than replacing them: 160 | (2 << 5) =
    // 224, which reads back as 7.
    QTest::newRow("gps 2 adds to 5") << 160 << Gps << 2 << 224;
    // ORing 0 leaves the existing 64 in place.
    QTest::newRow("gps 0 changes nothing") << 64 << Gps << 0 << 64;
    // Values are masked to three bits before shifting: 9 & 7 = 1 gives 32, and -1 & 7 = 7 gives
    // 224.
    QTest::newRow("gps 9 cut to 1") << 0 << Gps << 9 << 32;
    QTest::newRow("gps -1 cut to 7") << 0 << Gps << -1 << 224;
    QTest::newRow("gps int max cut to 7") << 0 << Gps << std::numeric_limits<int>::max() << 224;
    // The time keeper value is masked to two bits and ORed into bits 0 and 1: 6 & 3 = 2, and 2 | 1
    // = 3.
    QTest::newRow("time keeper 6 cut to 2") << 0 << TimeKeeper << 6 << 2;
    QTest::newRow("time keeper adds 1 to 2") << 2 << TimeKeeper << 1 << 3;
    QTest::newRow("time keeper keeps high bits") << 0x100 << TimeKeeper << 1 << 0x101;
}

void tst_StateData::statusSetters()
{
    QFETCH(qint32, word);
    QFETCH(StatusSetter, setter);
    QFETCH(int, value);

    StateData s;
    s.setErrorFlags(word);
    switch (setter) {
    case TimeKeeper:
        s.setTimeKeeperState(value);
        break;
    case Gps:
        s.setGpsState(value);
        break;
    case Primary:
        // value != 0 turns the int column into the bool these setters take.
        s.setNtpPrimaryPortBound(value != 0);
        break;
    case Additional:
        s.setNtpAdditionalPortBound(value != 0);
        break;
    case Dovane:
        s.setDovanePortBound(value != 0);
        break;
    }
    QTEST(s.errorFlags(), "expected");
}

void tst_StateData::toVMDefault()
{
    const QVariantMap vm = StateData().toVM();
    // A default record still emits all 13 keys, with the satellite counts nested in a two-element
    // list and the position in a map.
    QCOMPARE(vm.size(), 13);
    QCOMPARE(vm.value("stratum"), QVariant(0));
    QCOMPARE(vm.value("errors"), QVariant(0));
    // version is a QString even when null, so the map carries a string rather than an invalid
    // value.
    QCOMPARE(vm.value("version").userType(), int(QMetaType::QString));
    QVERIFY(vm.value("version").toString().isEmpty());
    QVERIFY(vm.value("current_source").toString().isEmpty());
    for (const char *key : { "uptime_sec", "last_sync_uptime_sec", "correction_sum_sec",
             "last_offset_sec", "peak_offset_sec" })
        QCOMPARE(vm.value(key), QVariant(0.0));
    // A system time of 0 formats as the epoch, with milliseconds.
    QCOMPARE(vm.value("timeISO8601_utc"), QVariant("1970-01-01T00:00:00.000"));
    // Only presence is checked, since the offset text follows the local zone (see offsetText).
    QVERIFY(vm.contains("timeISO8601_offset"));

    const QVariantList satellites = vm.value("gnss_satellites").toList();
    QCOMPARE(satellites.size(), 2);
    const QVariantMap gps { { "name", "gps" }, { "used_cnt", 0 }, { "visible_cnt", 0 } };
    const QVariantMap glonass { { "name", "glonass" }, { "used_cnt", 0 }, { "visible_cnt", 0 } };
    QCOMPARE(satellites.at(0).toMap(), gps);
    QCOMPARE(satellites.at(1).toMap(), glonass);
    const QVariantMap position { { "latitude", 0.0 }, { "longitude", 0.0 } };
    QCOMPARE(vm.value("gnss").toMap(), position);
}

void tst_StateData::toVMFilled()
{
    const QVariantMap vm = filled().toVM();
    QCOMPARE(vm.value("stratum"), QVariant(1));
    QCOMPARE(vm.value("version"), QVariant("2.4.1"));
    // Millisecond members go out divided by 1000: 250000 ms becomes 250.0 and -1500 ms becomes
    // -1.5.
    QCOMPARE(vm.value("uptime_sec"), QVariant(250.0));
    QCOMPARE(vm.value("last_sync_uptime_sec"), QVariant(249.5));
    QCOMPARE(vm.value("correction_sum_sec"), QVariant(-1.5));
    QCOMPARE(vm.value("timeISO8601_utc"), QVariant("2021-06-01T12:00:00.123"));
    QCOMPARE(vm.value("last_offset_sec"), QVariant(0.25));
    QCOMPARE(vm.value("peak_offset_sec"), QVariant(-0.5));
    QCOMPARE(vm.value("current_source"), QVariant("gps"));
    QCOMPARE(vm.value("errors"), QVariant(0x1E5));
    const QVariantList satellites = vm.value("gnss_satellites").toList();
    QCOMPARE(satellites.at(0).toMap().value("used_cnt"), QVariant(7));
    QCOMPARE(satellites.at(0).toMap().value("visible_cnt"), QVariant(11));
    QCOMPARE(satellites.at(1).toMap().value("used_cnt"), QVariant(5));
    QCOMPARE(satellites.at(1).toMap().value("visible_cnt"), QVariant(9));
    QCOMPARE(vm.value("gnss").toMap().value("latitude"), QVariant(55.75));
    QCOMPARE(vm.value("gnss").toMap().value("longitude"), QVariant(-37.5));

    // The seconds halves travel, not the milliseconds.
    StateData split = filled();
    // The milliseconds become 1 while the seconds stay 0.0019; toVM() writes the seconds value.
    split.setLastOffsetSec(0.0019);
    QCOMPARE(split.toVM().value("last_offset_sec"), QVariant(0.0019));
}

void tst_StateData::roundTrip()
{
    const StateData original = filled();
    // The trip gives an equal record because filled() uses millisecond values that divide exactly,
    // and the offset and initValues take no part in equality.
    const StateData back = StateData::fromVM(original.toVM());
    QCOMPARE(back, original);
    // The offset text carries hours and minutes only, so the parsed value is the current local
    // offset with its seconds dropped by integer division; for example, 3630 becomes 3600.
    QCOMPARE(back.localTimeOffset(), QDateTime::currentDateTime().offsetFromUtc() / 60 * 60);
    // initValues() lists only the offset key, although toVM() wrote thirteen.
    QCOMPARE(back.initValues(), QStringList { "timeISO8601_offset" });
    QCOMPARE(back.lastOffsetMs(), qint64(250));
    QCOMPARE(back.peakOffsetMs(), qint64(-500));

    // 1001 ms goes out as 1.001 s and comes back one millisecond short.
    StateData odd;
    odd.setUptime(1001);
    // 1.001 is held slightly below 1.001, so multiplying by 1000 truncates to 1000.
    QCOMPARE(StateData::fromVM(odd.toVM()).uptime(), qint64(1000));
}

void tst_StateData::offsetText_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QString>("zoneFile");
    QTest::addColumn<QString>("text");

    // TZ values are POSIX rules, whose sign is reversed (a positive offset means west of UTC);
    // named zones also need their tz database file.
    QTest::newRow("UTC") << QByteArray("UTC0") << QString() << "+00:00";
    QTest::newRow("Moscow") << QByteArray("Europe/Moscow") << "Europe/Moscow"
                            << "+03:00";
    QTest::newRow("Kathmandu") << QByteArray("Asia/Kathmandu") << "Asia/Kathmandu"
                               << "+05:45";
    QTest::newRow("three and a half west") << QByteArray("<-0330>3:30") << QString() << "-03:30";
    QTest::newRow("eleven west") << QByteArray("<-11>11") << QString() << "-11:00";
    QTest::newRow("fourteen east") << QByteArray("<+14>-14") << QString() << "+14:00";
    // An offset of 30 seconds either way formats as +00:00: the seconds are dropped, and a zero
    // result takes the plus sign.
    QTest::newRow("30 s east") << QByteArray("<+000030>-0:00:30") << QString() << "+00:00";
    QTest::newRow("30 s west") << QByteArray("<-000030>0:00:30") << QString() << "+00:00";
}

void tst_StateData::offsetText()
{
    QFETCH(QByteArray, tz);
    QFETCH(QString, zoneFile);
    QFETCH(QString, text);
    // Only named zones read files, so rows with an empty zoneFile skip the check, and a missing
    // file fails with a readable message.
    if (!zoneFile.isEmpty())
        QVERIFY2(QFile::exists("/usr/share/zoneinfo/" + zoneFile),
            qPrintable("time zone data missing (package tzdata): " + zoneFile));

    // The scope must live until after toVM(), which reads the local zone.
    const TimeZoneScope zone(tz);
    QCOMPARE(StateData().toVM().value("timeISO8601_offset").toString(), text);
}

void tst_StateData::fromOffsetText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("seconds");

    QTest::newRow("+03:00") << "+03:00" << 10800;
    // The sign is optional, and up to three colon-separated parts are read as hours, minutes and
    // seconds.
    QTest::newRow("unsigned 03:00") << "03:00" << 10800;
    QTest::newRow("+05:45") << "+05:45" << 20700;
    QTest::newRow("-03:30") << "-03:30" << -12600;
    // The sign applies to the whole value, so -00:30 gives -1800 even though its hours part is
    // zero.
    QTest::newRow("-00:30") << "-00:30" << -1800;
    QTest::newRow("hours only") << "05" << 18000;
    QTest::newRow("hours minutes seconds") << "01:02:03" << 3723;
    QTest::newRow("negative with seconds") << "-01:02:03" << -3723;
    // Empty parts, non-numeric parts and more than three parts all yield NO_OFFSET.
    QTest::newRow("empty text") << "" << NO_OFFSET;
    QTest::newRow("empty minutes") << "+05:" << NO_OFFSET;
    QTest::newRow("minutes not a number") << "5:x" << NO_OFFSET;
    QTest::newRow("four parts") << "1:2:3:4" << NO_OFFSET;
    QTest::newRow("many parts") << QStringList(QVector<QString>(40, "99").toList()).join(':')
                                << NO_OFFSET;
    // 596523 h is 2147482800 s, which fits in qint32; 596524 h is 2147486400 s, past 2147483647,
    // so it is rejected rather than wrapped.
    QTest::newRow("largest hours that fit") << "596523" << 2147482800;
    QTest::newRow("hours past 32 bits") << "596524" << NO_OFFSET;
    QTest::newRow("negative hours past 32 bits") << "-596524" << NO_OFFSET;
    // Hours that parse but overflow once scaled are rejected too, and 2147483648 does not fit an
    // int at all.
    QTest::newRow("int max hours") << "2147483647:59:59" << NO_OFFSET;
    QTest::newRow("int min hours") << "-2147483648:00" << NO_OFFSET;
    QTest::newRow("hours past int") << "2147483648" << NO_OFFSET;
    // A negative seconds part is accepted and summed: 0 + 0 - 2147483647 fits.
    QTest::newRow("smallest that fits") << "0:0:-2147483647" << -2147483647;
}

void tst_StateData::fromOffsetText()
{
    QFETCH(QString, text);
    const StateData s = withOffsetText(text);
    QTEST(s.localTimeOffset(), "seconds");
    // Presence alone lists the key, whatever the text.
    QCOMPARE(s.initValues(), QStringList { "timeISO8601_offset" });
}

void tst_StateData::fromVMEmpty()
{
    const StateData s = StateData::fromVM(QVariantMap());
    // An empty map yields NO_OFFSET, unlike the 0 of a default record, yet the two still compare
    // equal below.
    QCOMPARE(s.localTimeOffset(), NO_OFFSET);
    QVERIFY(s.initValues().isEmpty());
    QCOMPARE(s, StateData());
    QCOMPARE(s.systemTime(), 0);
    // Missing text keys read as empty.
    QVERIFY(s.version().isEmpty());
    QVERIFY(s.currentSource().isEmpty());
}

void tst_StateData::fromVMSeconds_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("ms");

    // Each seconds value is converted to a number, multiplied by 1000 and truncated toward zero;
    // numeric text converts, and other text gives 0.
    QTest::newRow("1.5 s") << QVariant(1.5) << qint64(1500);
    QTest::newRow("1.001 s truncates") << QVariant(1.001) << qint64(1000);
    QTest::newRow("negative toward zero") << QVariant(-0.0015) << qint64(-1);
    QTest::newRow("decimal text") << QVariant("2.5") << qint64(2500);
    QTest::newRow("not a number text") << QVariant("soon") << qint64(0);
    // NaN gives 0 ms, and infinities and huge values saturate the same way as the offset setters.
    QTest::newRow("NaN") << QVariant(NaN) << qint64(0);
    QTest::newRow("+inf") << QVariant(Inf) << MS_MAX;
    QTest::newRow("-inf") << QVariant(-Inf) << MS_MIN;
    QTest::newRow("1e300") << QVariant(1e300) << MS_MAX;
    QTest::newRow("-1e300") << QVariant(-1e300) << MS_MIN;
}

void tst_StateData::fromVMSeconds()
{
    QFETCH(QVariant, value);
    QFETCH(qint64, ms);

    // One value feeds all five seconds keys, so every millisecond member goes through the same
    // conversion.
    const StateData s = StateData::fromVM({ { "uptime_sec", value },
        { "last_sync_uptime_sec", value }, { "correction_sum_sec", value },
        { "last_offset_sec", value }, { "peak_offset_sec", value } });
    QCOMPARE(s.uptime(), ms);
    QCOMPARE(s.lastSyncUptime(), ms);
    QCOMPARE(s.correctionSum(), ms);
    QCOMPARE(s.lastOffsetMs(), ms);
    QCOMPARE(s.peakOffsetMs(), ms);
    // The offset seconds halves keep the input value itself, not the truncated milliseconds
    // divided back.
    QCOMPARE(s.lastOffsetSec(), value.toDouble());
    QCOMPARE(s.peakOffsetSec(), value.toDouble());
}

void tst_StateData::fromVMTime_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms");

    // The UTC text must match exactly the yyyy-MM-ddTHH:mm:ss.zzz form and is read as UTC.
    QTest::newRow("epoch") << QByteArray("UTC0") << "1970-01-01T00:00:00.000" << qint64(0);
    QTest::newRow("with milliseconds")
        << QByteArray("UTC0") << "2021-06-01T12:00:00.123" << qint64(1622548800123);
    // Under another zone the same text gives the same instant, and a wall time that does not exist
    // locally still parses, since no local conversion takes place.
    QTest::newRow("read as UTC in Moscow")
        << QByteArray("Europe/Moscow") << "2021-06-01T12:00:00.123" << qint64(1622548800123);
    QTest::newRow("moment in the local DST gap")
        << QByteArray("Europe/Berlin") << "2021-03-28T02:30:00.000" << qint64(1616898600000);
    // Any other form (no milliseconds, a blank for the T, a trailing Z, an impossible day or empty
    // text) leaves the system time at 0.
    QTest::newRow("without milliseconds")
        << QByteArray("UTC0") << "2021-06-01T12:00:00" << qint64(0);
    QTest::newRow("blank for the T")
        << QByteArray("UTC0") << "2021-06-01 12:00:00.000" << qint64(0);
    QTest::newRow("zone designator")
        << QByteArray("UTC0") << "2021-06-01T12:00:00.000Z" << qint64(0);
    QTest::newRow("no such day") << QByteArray("UTC0") << "2021-02-29T12:00:00.000" << qint64(0);
    QTest::newRow("empty") << QByteArray("UTC0") << "" << qint64(0);
}

void tst_StateData::fromVMTime()
{
    QFETCH(QByteArray, tz);
    QFETCH(QString, text);
    QFETCH(qint64, ms);

    // The scope covers fromVM(), so these rows show that the zone has no effect.
    const TimeZoneScope zone(tz);
    QCOMPARE(StateData::fromVM({ { "timeISO8601_utc", text } }).systemTime(), ms);
}

void tst_StateData::fromVMSatellites_data()
{
    QTest::addColumn<QVariant>("satellites");
    QTest::addColumn<QList<int>>("counts"); // gps used, visible, glonass used, visible

    // An invalid QVariant argument leaves that key out, so rows can model incomplete entries.
    const auto entry = [](const QVariant &name, const QVariant &used, const QVariant &visible) {
        QVariantMap m;
        if (name.isValid())
            m.insert("name", name);
        if (used.isValid())
            m.insert("used_cnt", used);
        if (visible.isValid())
            m.insert("visible_cnt", visible);
        return QVariant(m);
    };

    QTest::newRow("both systems") << QVariant(QVariantList { entry("gps", 4, 9),
        entry("glonass", 3, 6) }) << QList<int> { 4, 9, 3, 6 };
    QTest::newRow("glonass only") << QVariant(QVariantList { entry("glonass", 3, 6) })
                                  << QList<int> { 0, 0, 3, 6 };
    // Names match case-sensitively, so "GPS" is ignored.
    QTest::newRow("name in capitals skipped")
        << QVariant(QVariantList { entry("GPS", 4, 9) }) << QList<int> { 0, 0, 0, 0 };
    // A later entry for the same system overwrites the earlier one.
    QTest::newRow("later gps wins")
        << QVariant(QVariantList { entry("gps", 4, 9), entry("gps", 1, 2) })
        << QList<int> { 1, 2, 0, 0 };
    // A missing count reads as 0.
    QTest::newRow("missing visible count")
        << QVariant(QVariantList { entry("gps", 4, QVariant()) }) << QList<int> { 4, 0, 0, 0 };
    // Entries without a name, or that are not maps, are skipped and do not stop the loop.
    QTest::newRow("nameless and non-map elements")
        << QVariant(QVariantList { entry(QVariant(), 4, 9), QVariant(17), entry("gps", 2, 3) })
        << QList<int> { 2, 3, 0, 0 };
    // A value that is not a list leaves all four counts at 0.
    QTest::newRow("not a list") << QVariant("gps") << QList<int> { 0, 0, 0, 0 };
}

void tst_StateData::fromVMSatellites()
{
    QFETCH(QVariant, satellites);
    QFETCH(QList<int>, counts);

    const StateData s = StateData::fromVM({ { "gnss_satellites", satellites } });
    const QList<int> actual { s.gpsSatelliteCount(), s.gpsVisibleSatelliteCount(),
        s.gpsGlonassSatelliteCount(), s.gpsGlonassVisibleSatelliteCount() };
    QCOMPARE(actual, counts);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(tst_StateData)
#include "tst_statedata.moc"
