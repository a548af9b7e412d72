// The window's texts, formatted only when they can change: every text equals fresh formatting,
// and formatting happens once per second unless a format shows milliseconds.
#include "ClockTexts.h"

#include <QtTest>

#include <time.h>

class tst_ClockTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void followsFreshFormatting_data();
    void followsFreshFormatting();
    void formatsAgainOnOtherInputs_data();
    void formatsAgainOnOtherInputs();
};

namespace
{

// Builds the time text that ClockTexts is expected to give: the formatted time, then " L" for
// local time or " U" for UTC. For example, noon in UTC with "hh:mm:ss" gives "12:00:00 U".
QString freshTime(const QDateTime &now, const QString &format, bool local)
{
    return now.toString(format) + (local ? QStringLiteral(" L") : QStringLiteral(" U"));
}

} // namespace

void tst_ClockTexts::initTestCase()
{
    // A zone with a daylight-saving change, for the local-time rows.
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library read TZ again, so local-time conversions made later in this
    // process follow the new zone before any row runs.
    tzset();
}

// Each row steps a simulated clock step_ms at a time. For example, 20 ms × 200 steps from
// 12:00:00.010 ends at 12:00:03.990, passing three whole seconds, so four formattings are
// expected.
void tst_ClockTexts::followsFreshFormatting_data()
{
    QTest::addColumn<qint64>("start_ms");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("time_format");
    QTest::addColumn<QString>("date_format");
    QTest::addColumn<int>("step_ms");
    QTest::addColumn<int>("steps");

    const QString time = QStringLiteral("hh:mm:ss");
    const QString date = QStringLiteral("yyyy-MM-dd");
    // 2026-03-14 12:00:00.010 UTC and the last second before the next midnight
    const qint64 noon = Q_INT64_C(1773489600010);
    QTest::newRow("UTC, 20 ms steps") << noon << false << time << date << 20 << 200;
    QTest::newRow("UTC, 7 ms steps") << noon << false << time << date << 7 << 500;
    // This row starts at 23:59:59.010 and runs for 2000 ms, so the date text must change at
    // midnight.
    QTest::newRow("UTC across midnight") << noon + 43199000 << false << time << date << 20 << 100;
    // This row runs from -2500 to 1480 ms. Truncating division would put -999..999 ms into one
    // second, so the floor division below is needed.
    QTest::newRow("UTC before 1970") << Q_INT64_C(-2500) << false << time << date << 20 << 200;
    QTest::newRow("local time") << noon << true << time << date << 20 << 200;
    // 2026-10-25 00:59:58 UTC: 02:59:58 summer time, then 02:00:00 winter time again
    QTest::newRow("local time across the end of summer time")
        << Q_INT64_C(1792889998000) << true << QStringLiteral("hh:mm:ss t") << date << 20 << 200;
    QTest::newRow("milliseconds shown")
        << noon << false << QStringLiteral("hh:mm:ss.zzz") << date << 20 << 100;
    QTest::newRow("milliseconds in the date line")
        << noon << true << time << QStringLiteral("z") << 20 << 100;
}

void tst_ClockTexts::followsFreshFormatting()
{
    QFETCH(qint64, start_ms);
    QFETCH(bool, local);
    QFETCH(QString, time_format);
    QFETCH(QString, date_format);
    QFETCH(int, step_ms);
    QFETCH(int, steps);

    // Any 'z' in either format makes every update format again, because the texts can change
    // within a second.
    const bool every_time = time_format.contains('z') || date_format.contains('z');
    vyr::ClockTexts texts;
    int formatted = 0;
    int expected = 0;
    for (int i = 0; i < steps; ++i) {
        const qint64 ms = start_ms + qint64(i) * step_ms;
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(ms, local ? Qt::LocalTime : Qt::UTC);
        // a new second begins at every whole thousand of milliseconds since the epoch
        const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
        // The second of the step before this one. At i == 0 it is not needed, because the first
        // update always counts.
        const qint64 previous
            = ms - step_ms >= 0 ? (ms - step_ms) / 1000 : (ms - step_ms - 999) / 1000;
        if (i == 0 || every_time || second != previous)
            ++expected;
        // update returns true only when it formatted the texts again.
        if (texts.update(now, time_format, date_format, local))
            ++formatted;
        // The texts must match fresh formatting at every step, whether or not this step formatted.
        QCOMPARE(texts.timeText(), freshTime(now, time_format, local));
        QCOMPARE(texts.dateText(), now.toString(date_format));
    }
    QCOMPARE(formatted, expected);
}

// Each other input formats the texts again, once, even within the same second of the day.
void tst_ClockTexts::formatsAgainOnOtherInputs_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<Qt::TimeSpec>("spec");
    QTest::addColumn<QString>("time_format");
    QTest::addColumn<QString>("date_format");
    QTest::addColumn<qint64>("later_ms");

    QTest::newRow("switch to local time") << true << Qt::LocalTime << "hh:mm:ss"
                                          << "yyyy-MM-dd" << qint64(500);
    // Only local differs from the first call: the instant is still UTC, so the digits stay the
    // same and only the suffix changes.
    QTest::newRow("suffix only") << true << Qt::UTC << "hh:mm:ss"
                                 << "yyyy-MM-dd" << qint64(500);
    QTest::newRow("other time format") << false << Qt::UTC << "hh:mm"
                                       << "yyyy-MM-dd" << qint64(500);
    QTest::newRow("other date format") << false << Qt::UTC << "hh:mm:ss"
                                       << "dd.MM.yy" << qint64(500);
    // The time text is the same as in the first call, so only the date tells the two inputs apart.
    QTest::newRow("a day later, same time of day") << false << Qt::UTC << "hh:mm:ss"
                                                   << "yyyy-MM-dd" << qint64(86400000);
}

// The first update, in UTC with the default formats, must format. The changed inputs, 500 ms later
// within the same second, must format again. A repeat 20 ms later with the same inputs must not.
void tst_ClockTexts::formatsAgainOnOtherInputs()
{
    QFETCH(bool, local);
    QFETCH(Qt::TimeSpec, spec);
    QFETCH(QString, time_format);
    QFETCH(QString, date_format);
    QFETCH(qint64, later_ms);

    const qint64 ms = Q_INT64_C(1773489600100);
    vyr::ClockTexts texts;
    QVERIFY(texts.update(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), QStringLiteral("hh:mm:ss"),
        QStringLiteral("yyyy-MM-dd"), false));

    const QDateTime later = QDateTime::fromMSecsSinceEpoch(ms + later_ms, spec);
    QVERIFY2(texts.update(later, time_format, date_format, local), "formats again");
    QCOMPARE(texts.timeText(), freshTime(later, time_format, local));
    QCOMPARE(texts.dateText(), later.toString(date_format));
    QVERIFY2(!texts.update(later.addMSecs(20), time_format, date_format, local),
        "the same inputs within the second keep the texts");
}

QTEST_GUILESS_MAIN(tst_ClockTexts)
#include "tst_clocktexts.moc"
