/*
 * Table checks of vyr::statusVerdict, which turns the service's state, a stopwatch since the last
 * healthy state and a blink phase into a health flag, an optional colour and the next phase. In
 * these rows, healthy means connected with a sync age below 10000 ms, negative ages included;
 * healthy gives light gray up to stratum 5 and yellow from 6, and keeps the phase. Otherwise there
 * is no colour until the stopwatch passes 10000 ms; then a false phase gives red and flips to
 * true, and a true one gives dark red and flips to false.
 */
#include "StatusColor.h"

#include <QtTest>

#include <optional>

using vyr::statusVerdict;
using vyr::StatusVerdict;

// Lets the table hold an optional colour, where an empty one means no colour is set.
Q_DECLARE_METATYPE(std::optional<Qt::GlobalColor>)

class tst_StatusColor : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void blinkPhaseSurvivesHealthySpell();
};

void tst_StatusColor::verdict_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<qint64>("sync_age_ms");
    QTest::addColumn<qint32>("stratum");
    QTest::addColumn<qint64>("since_healthy_ms");
    QTest::addColumn<bool>("show_red");
    QTest::addColumn<bool>("healthy");
    QTest::addColumn<std::optional<Qt::GlobalColor>>("color");
    QTest::addColumn<bool>("show_red_after");

    const std::optional<Qt::GlobalColor> none;
    // Healthy rows keep the phase, whatever it is, and ignore the stopwatch.
    QTest::newRow("all-zero state") << true << qint64(0) << 0 << qint64(0) << false << true
                                    << std::optional(Qt::lightGray) << false;
    QTest::newRow("sync age 9999") << true << qint64(9999) << 1 << qint64(60000) << true << true
                                   << std::optional(Qt::lightGray) << true;
    QTest::newRow("negative sync age") << true << qint64(-5000) << 1 << qint64(0) << false << true
                                       << std::optional(Qt::lightGray) << false;
    // The lowest qint64 age still counts as healthy, as any negative age does.
    QTest::newRow("lowest sync age") << true << std::numeric_limits<qint64>::min() << 1 << qint64(0)
                                     << false << true << std::optional(Qt::lightGray) << false;
    QTest::newRow("stratum 5") << true << qint64(100) << 5 << qint64(0) << false << true
                               << std::optional(Qt::lightGray) << false;
    QTest::newRow("stratum 6") << true << qint64(100) << 6 << qint64(0) << true << true
                               << std::optional(Qt::yellow) << true;
    QTest::newRow("negative stratum") << true << qint64(100) << -1 << qint64(0) << false << true
                                      << std::optional(Qt::lightGray) << false;
    QTest::newRow("highest stratum")
        << true << qint64(100) << std::numeric_limits<qint32>::max() << qint64(0) << false << true
        << std::optional(Qt::yellow) << false;

    // Not healthy: nothing until the stopwatch is past 10000 ms, then red and dark red.
    QTest::newRow("sync age 10000, fresh")
        << true << qint64(10000) << 1 << qint64(500) << false << false << none << false;
    // Exactly 10000 ms on the stopwatch still sets no colour; the first red comes at 10001.
    QTest::newRow("sync age 10000, stopwatch at 10000")
        << true << qint64(10000) << 1 << qint64(10000) << false << false << none << false;
    QTest::newRow("sync age 10000, stopwatch at 10001")
        << true << qint64(10000) << 1 << qint64(10001) << false << false << std::optional(Qt::red)
        << true;
    // A true phase, handed back unchanged while no colour is set.
    QTest::newRow("disconnected, stopwatch at 10000")
        << false << qint64(0) << 1 << qint64(10000) << true << false << none << true;
    QTest::newRow("disconnected, red step") << false << qint64(0) << 1 << qint64(10001) << false
                                            << false << std::optional(Qt::red) << true;
    // At 25000 ms a true phase gives dark red and hands back false.
    QTest::newRow("disconnected, dark red step") << false << qint64(0) << 1 << qint64(25000) << true
                                                 << false << std::optional(Qt::darkRed) << false;
    // A recent sync does not help while disconnected.
    QTest::newRow("disconnected, good last state")
        << false << qint64(100) << 1 << qint64(10001) << false << false << std::optional(Qt::red)
        << true;
}

void tst_StatusColor::verdict()
{
    QFETCH(bool, connected);
    QFETCH(qint64, sync_age_ms);
    QFETCH(qint32, stratum);
    QFETCH(qint64, since_healthy_ms);
    QFETCH(bool, show_red);
    QFETCH(bool, healthy);
    QFETCH(std::optional<Qt::GlobalColor>, color);
    QFETCH(bool, show_red_after);

    const StatusVerdict verdict
        = statusVerdict(connected, sync_age_ms, stratum, since_healthy_ms, show_red);
    QCOMPARE(verdict.healthy, healthy);
    // Presence is compared first, and the colour only when one is expected.
    QCOMPARE(verdict.color.has_value(), color.has_value());
    if (color)
        QCOMPARE(*verdict.color, *color);
    QCOMPARE(verdict.show_red, show_red_after);
}

// The blinking goes on where it stopped: red, a healthy spell, then dark red.
void tst_StatusColor::blinkPhaseSurvivesHealthySpell()
{
    bool phase = false;
    // Red at 11000 ms, turning the phase to true.
    StatusVerdict verdict = statusVerdict(false, 0, 1, 11000, phase);
    QCOMPARE(verdict.color, std::optional(Qt::red));
    phase = verdict.show_red;

    // Healthy, so the stopwatch is ignored and the true phase is handed back unchanged.
    verdict = statusVerdict(true, 0, 1, 11500, phase);
    QCOMPARE(verdict.color, std::optional(Qt::lightGray));
    QVERIFY(verdict.healthy);
    phase = verdict.show_red;

    // At 10500 ms the blink resumes with dark red, not red, and the next step gives red again.
    verdict = statusVerdict(false, 0, 1, 10500, phase);
    QCOMPARE(verdict.color, std::optional(Qt::darkRed));
    verdict = statusVerdict(false, 0, 1, 11000, verdict.show_red);
    QCOMPARE(verdict.color, std::optional(Qt::red));
}

QTEST_GUILESS_MAIN(tst_StatusColor)
#include "tst_statuscolor.moc"
