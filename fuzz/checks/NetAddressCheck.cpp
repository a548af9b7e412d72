#include "FuzzChecks.h"
#include "FuzzInput.h"

#include <vyr_types/NetAddressData.h>

#include <QStringList>

namespace vyr
{
namespace fuzz
{

    namespace
    {

        bool isLabelChar(QChar c)
        {
            const ushort u = c.unicode();
            return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                || u == '-';
        }

        // An independent statement of the accepted hosts: labels of ASCII letters, digits and inner
        // hyphens joined by single dots. Every dotted IPv4 address is such a text too.
        bool referenceHostValid(const QString &host)
        {
            if (host.isEmpty())
                return false;
            const QStringList labels = host.split(QLatin1Char('.'), Qt::KeepEmptyParts);
            for (const QString &label : labels) {
                if (label.isEmpty() || label.front() == QLatin1Char('-')
                    || label.back() == QLatin1Char('-'))
                    return false;
                for (QChar c : label) {
                    if (!isLabelChar(c))
                        return false;
                }
            }
            return true;
        }

        bool referenceValid(const QString &host, int port)
        {
            return referenceHostValid(host) && port >= 1 && port <= 65535;
        }

        QString describe(const NetAddressData &a)
        {
            // One arg() call: a host holding "%1" must not be taken for a placeholder.
            return QStringLiteral("host \"%1\" (null %2) port %3")
                .arg(a.host(), a.host().isNull() ? QStringLiteral("yes") : QStringLiteral("no"),
                    QString::number(a.port()));
        }

    } // namespace

    QString checkNetAddress(const QByteArray &input)
    {
        FuzzInput in(input);
        const int default_port = in.takeValue<qint32>();
        const QString text = QString::fromUtf8(in.takeRest());

        const NetAddressData parsed = NetAddressData::fromString(text, default_port);
        const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        if (parts.size() == 1) {
            if (parsed.host() != text || parsed.port() != default_port)
                return QStringLiteral("text without colon parsed to %1").arg(describe(parsed));
        } else if (parts.size() == 2) {
            if (parsed.host() != parts.at(0).trimmed() || parsed.port() < 0
                || parsed.port() > 65535)
                return QStringLiteral("host:port parsed to %1").arg(describe(parsed));
        } else if (!parsed.host().isNull() || parsed.port() != 0) {
            return QStringLiteral("text of %1 parts parsed to %2")
                .arg(parts.size())
                .arg(describe(parsed));
        }

        if (parsed.isValid() != referenceValid(parsed.host(), parsed.port()))
            return QStringLiteral("isValid() says %1 for %2")
                .arg(parsed.isValid())
                .arg(describe(parsed));

        // The whole text as a host, with the default port: blanks, colons and every other character
        // reach the host check this way.
        NetAddressData raw;
        raw.setHost(text);
        raw.setPort(default_port);
        if (raw.isValid() != referenceValid(text, default_port))
            return QStringLiteral("isValid() says %1 for %2").arg(raw.isValid()).arg(describe(raw));

        const QString form = parsed.toString();
        if (form != parsed.host() + QLatin1Char(':') + QString::number(parsed.port()))
            return QStringLiteral("toString() gave \"%1\" for %2").arg(form, describe(parsed));

        // A valid address survives its own text form.
        if (parsed.isValid()) {
            const NetAddressData back = NetAddressData::fromString(form, default_port);
            if (!(back == parsed) || !back.isValid())
                return QStringLiteral("\"%1\" read back as %2").arg(form, describe(back));
        }

        // The text form tells addresses apart, so exactly one of <, > and == holds, and > mirrors
        // <.
        const int relations = int(parsed < raw) + int(raw < parsed) + int(parsed == raw);
        if (relations != 1 || (parsed > raw) != (raw < parsed)
            || (parsed == raw) == (parsed != raw))
            return QStringLiteral("ordering of %1 and %2 is inconsistent")
                .arg(describe(parsed), describe(raw));
        if (parsed < parsed || parsed > parsed || !(parsed == parsed))
            return QStringLiteral("%1 is not equal to itself").arg(describe(parsed));
        return QString();
    }

} // namespace fuzz
} // namespace vyr
