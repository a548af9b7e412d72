// Draws the window icon of vyr_clock: a grey clock face with a dark rim and dark hands at four
// o'clock, on a short stem down to a horizontal network line with a round node, on a transparent
// background. Writes a 290 by 290 RGBA PNG to the path given as the only argument.
//
//   make_icon src/app/vyr_clock/icons/vyr-clock.png
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>

namespace
{

constexpr int icon_size = 290;
const QColor dark(0x2b, 0x2b, 0x2b);
const QColor face(0xb4, 0xb4, 0xb4);

// The point at `length` from `centre` in the direction of a clock hand at `hours` o'clock.
QPointF handTip(QPointF centre, qreal hours, qreal length)
{
    const qreal angle = qDegreesToRadians(hours * 30.0 - 90.0);
    return centre + QPointF(std::cos(angle), std::sin(angle)) * length;
}

QImage drawIcon()
{
    QImage image(icon_size, icon_size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(145, 118);
    const qreal radius = 100;

    // Network: the stem from the face down to the line, the line, the node where they meet.
    const qreal line_y = 262;
    painter.setPen(QPen(dark, 14, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(centre.x(), centre.y() + radius), QPointF(centre.x(), line_y));
    painter.setPen(QPen(dark, 12, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(22, line_y), QPointF(268, line_y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark);
    painter.drawEllipse(QPointF(centre.x(), line_y), 17, 17);

    // Face and rim.
    painter.setPen(QPen(dark, 14));
    painter.setBrush(face);
    painter.drawEllipse(centre, radius, radius);

    // Hour marks.
    painter.setPen(QPen(dark, 6, Qt::SolidLine, Qt::RoundCap));
    for (int hour = 0; hour < 12; ++hour)
        painter.drawLine(handTip(centre, hour, radius - 22), handTip(centre, hour, radius - 12));

    // Four o'clock: the minute hand on twelve, the hour hand on four.
    painter.setPen(QPen(dark, 12, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre, handTip(centre, 4, 52));
    painter.setPen(QPen(dark, 8, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre, handTip(centre, 0, 76));
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark);
    painter.drawEllipse(centre, 9, 9);

    painter.end();
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: make_icon <output.png>\n");
        return 2;
    }
    if (!drawIcon().save(args.at(1), "PNG")) {
        std::fprintf(stderr, "make_icon: can't write %s\n", qPrintable(args.at(1)));
        return 1;
    }
    return 0;
}
