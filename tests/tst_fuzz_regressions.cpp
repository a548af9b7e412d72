// Replays every input that ever made a fuzz harness fail (tests/fuzz_regressions/<harness>/), and
// the harnesses' starting corpus (fuzz/corpus/<harness>/), through the same property checks the
// harnesses run. A row is named after its folder and file, so one input can be rerun:
// ./tst_fuzz_regressions replay:"readers/state text past payload"
#include "FuzzChecks.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace
{

using Check = QString (*)(const QByteArray &);

struct Harness {
    const char *name;
    Check check;
};

const Harness HARNESSES[] = {
    { "netaddress", vyr::fuzz::checkNetAddress },
    { "state_vm", vyr::fuzz::checkStateVariantMap },
    { "readers", vyr::fuzz::checkReaders },
    { "clock_loop", vyr::fuzz::checkClockLoop },
};

} // namespace

class tst_FuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replay_data();
    void replay();
};

void tst_FuzzRegressions::initTestCase()
{
    // The inputs are hostile on purpose; what the code logs about them is not the point here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(text));
            abort();
        }
    });
}

void tst_FuzzRegressions::replay_data()
{
    QTest::addColumn<int>("harness");
    QTest::addColumn<QString>("path");
    int rows = 0;
    const QString roots[]
        = { QStringLiteral(VYR_FUZZ_REGRESSIONS_DIR), QStringLiteral(VYR_FUZZ_CORPUS_DIR) };
    for (int r = 0; r < 2; ++r) {
        const QString &root = roots[r];
        for (int h = 0; h < int(sizeof(HARNESSES) / sizeof(HARNESSES[0])); ++h) {
            const QString name = QString::fromLatin1(HARNESSES[h].name);
            const QDir dir(root + QLatin1Char('/') + name);
            for (const QString &file : dir.entryList(QDir::Files, QDir::Name)) {
                const QString row
                    = QLatin1String(r == 0 ? "" : "corpus/") + name + QLatin1Char('/') + file;
                QTest::newRow(qPrintable(row)) << h << dir.filePath(file);
                ++rows;
            }
        }
    }
    QVERIFY2(rows > 0, "no kept inputs found");
}

void tst_FuzzRegressions::replay()
{
    QFETCH(int, harness);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QString failure = HARNESSES[harness].check(file.readAll());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_GUILESS_MAIN(tst_FuzzRegressions)
#include "tst_fuzz_regressions.moc"
