// What the window's two LCD lines show, read from their pictures: each line is drawn and compared
// with a fresh LCD line of the same size and style that shows the text expected for the moment,
// formatted here from the wall clock.
#include "Clock.h"
#include "ClockWidget.h"
#include "WidgetTestMain.h"

#include <QtTest>

#include <QLCDNumber>
#include <QSettings>

#include <memory>

namespace
{

// The line's own drawing on a white ground: the window background, which the status colour
// changes, is left out.
QImage picture(QLCDNumber *line)
{
    QImage image(line->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    line->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The picture of `text` on a line of ten flat digits with the size and palette of `line`.
QImage pictureOf(const QString &text, QLCDNumber *line)
{
    QLCDNumber reference(10);
    reference.setSegmentStyle(QLCDNumber::Flat);
    reference.setPalette(line->palette());
    reference.resize(line->size());
    reference.display(text);
    return picture(&reference);
}

} // namespace

class tst_ClockDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void linesShowTheClock_data();
    void linesShowTheClock();

private:
    // Nothing listens on the service port here: the client stays unconnected.
    std::unique_ptr<vyr::Clock> m_client;
};

void tst_ClockDisplay::initTestCase() { m_client = std::make_unique<vyr::Clock>(); }

void tst_ClockDisplay::init()
{
    QSettings settings;
    settings.clear();
    settings.sync();
}

void tst_ClockDisplay::linesShowTheClock_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("time_format");
    QTest::addColumn<QString>("date_format");

    QTest::newRow("UTC") << false << "hh:mm:ss"
                         << "yyyy-MM-dd";
    // Local time runs 13:45 ahead of UTC here, so digits and date tell the two apart as well.
    QTest::newRow("local time") << true << "hh:mm:ss"
                                << "yyyy-MM-dd";
    QTest::newRow("stored formats") << false << "mm:ss"
                                    << "dd-MM-yy";
}

void tst_ClockDisplay::linesShowTheClock()
{
    QFETCH(bool, local);
    QFETCH(QString, time_format);
    QFETCH(QString, date_format);
    {
        QSettings settings;
        settings.setValue("show_local_time", local);
        settings.setValue("time_format", time_format);
        settings.setValue("date_format", date_format);
    }

    vyr::ClockWidget widget(m_client.get());
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QTRY_VERIFY(widget.last_dt_display.isValid());
    // The first refresh restarts the refresh timer in step with the wall clock's second, unless
    // it happened to tick in step already: then realign it as for a tick out of step.
    if (!widget.m_refresh_aligned.isValid())
        widget.alignRefresh(10);
    QVERIFY(widget.m_refresh_aligned.isValid());

    QString expected;
    // True when both lines show the texts of one instant read just before or just after the
    // pictures were taken: the second may turn in between.
    const auto showsNow = [&] {
        const auto now = [local] {
            return local ? QDateTime::currentDateTime() : QDateTime::currentDateTimeUtc();
        };
        const QDateTime before = now();
        const QImage time_picture = picture(widget.m_time_line);
        const QImage date_picture = picture(widget.m_date_line);
        const QDateTime after = now();
        for (const QDateTime &instant : { before, after }) {
            const QString time_text = instant.toString(time_format)
                + (local ? QLatin1String(" L") : QLatin1String(" U"));
            const QString date_text = instant.toString(date_format);
            expected = QStringLiteral("\"%1\" above \"%2\"").arg(time_text, date_text);
            if (time_picture == pictureOf(time_text, widget.m_time_line)
                && date_picture == pictureOf(date_text, widget.m_date_line))
                return true;
        }
        return false;
    };

    QTRY_VERIFY2_WITH_TIMEOUT(showsNow(), qPrintable(expected), 10000);
    // More than a second later the lines must have moved on: a display that stopped refreshing
    // still shows the first second.
    QTest::qWait(1100);
    QTRY_VERIFY2_WITH_TIMEOUT(showsNow(), qPrintable(expected), 10000);
}

int main(int argc, char **argv)
{
    // A zone of its own, far from UTC, that needs no time zone database.
    qputenv("TZ", "VYR-13:45");
    return runWidgetTest<tst_ClockDisplay>(argc, argv);
}

#include "tst_clockdisplay.moc"
