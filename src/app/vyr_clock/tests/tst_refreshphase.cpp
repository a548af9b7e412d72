// Where the refresh timer is started again: a tick 1 to 6 ms after a 20 ms mark of the wall clock
// stays, any other waits for 3 ms after the next mark.
#include "RefreshPhase.h"

#include <QtTest>

class tst_RefreshPhase : public QObject
{
    Q_OBJECT

private slots:
    void realignDelay_data();
    void realignDelay();
};

void tst_RefreshPhase::realignDelay_data()
{
    QTest::addColumn<int>("ms_of_second");
    QTest::addColumn<int>("delay_ms");

    QTest::newRow("on the second's turn") << 0 << 3;
    QTest::newRow("1 ms after it") << 1 << -1;
    QTest::newRow("6 ms after it") << 6 << -1;
    QTest::newRow("7 ms after it") << 7 << 16;
    QTest::newRow("on a mark within the second") << 500 << 3;
    QTest::newRow("3 ms after a mark within the second") << 503 << -1;
    QTest::newRow("halfway between marks") << 510 << 13;
    QTest::newRow("1 ms before a mark") << 519 << 4;
    QTest::newRow("last millisecond of the second") << 999 << 4;
}

void tst_RefreshPhase::realignDelay()
{
    QFETCH(int, ms_of_second);
    QFETCH(int, delay_ms);
    QCOMPARE(vyr::refreshRealignDelay(ms_of_second, 20), delay_ms);
}

QTEST_APPLESS_MAIN(tst_RefreshPhase)
#include "tst_refreshphase.moc"
