// vyr_service_stub: a stand-in for the local VYR service, see --help.
#include "Chaos.h"
#include "ServiceStub.h"

#include <vyr_types/Protocol.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <memory>

#include <unistd.h>

namespace
{

// The --help text; its numbers are written out by hand from stubConfig, Chaos and the option
// defaults, so they must be changed with those.
const char DESCRIPTION[] = R"(A stand-in for the local VYR service, for tests and demos.

Listens on 127.0.0.1 (port 10163 unless --port says otherwise) and speaks the
service side of the clock's protocol: each client handshake is answered with
the service identifier, each state request with a state whose uptime follows
this program's own monotonic clock (milliseconds since it started), whose
last-sync uptime and stratum follow the scenario (a last-sync uptime past
either end of the 64-bit range stops at that end, so the age keeps its sign)
and whose source is "vyr_service_stub" and version "stub-1", and each
configuration request with a fixed configuration (offset limit 1000 ms,
correction step 25 ms, server 127.0.0.1:123, no GPS port).

The scenario is set by the options below and can be changed while the stub
runs by lines on its standard input:
  stratum N               stratum of the states sent from now on
  sync-age N              sync age (uptime minus last-sync uptime) in ms
  silent on|off           answer nothing, or answer again
  wrong-handshake on|off  answer handshakes with an identifier no client expects
  drop                    close every client connection (the stub keeps listening)
  quit                    end the stub
A line that is none of these, or whose value is not of the kind shown, is
reported on standard error and changes nothing.

With --chaos the stub turns hostile, for soak tests of a client: it sends good
states whose stratum alternates between 3 and 6 every 3 seconds and, halfway
through each period, one bad input to every connected client, each kind in
turn:
  garbage                  64 bytes of no structure (their first header
                           announces a negative size)
  large configuration      a configuration message of 1 MiB, unrequested:
                           116506 distinct valid servers
  unknown id               a message of id 0x7e57ab1e with 12 payload bytes
  negative size            a state header of size -8
  size 0x7fffffff          a state header of size 2147483647
  truncated, then close    the first 40 bytes of a state message, then the
                           connection is closed
  text counts past payload a state message of size 88 whose text counts reach
                           past its end
  wrong handshake          an identifier no client expects; the right one
                           follows a second later
  silence                  no answers for 2.5 seconds
and then again from the top. Requests are answered as usual in between.

Everything the stub receives, everything chaos sends, and every scenario change
is logged on standard error, one line each.)";

bool parseOnOff(const QString &word, bool *value)
{
    // Only the exact lower-case words count; anything else returns false and leaves *value as it
    // was.
    if (word == QLatin1String("on"))
        *value = true;
    else if (word == QLatin1String("off"))
        *value = false;
    else
        return false;
    return true;
}

// Runs one line of standard input; returns what is wrong with the line, or an empty text when
// it was run (or blank).
QString runCommand(vyr::ServiceStub *stub, const QString &line)
{
    // Splits on spaces only: "stratum  3" works, but a tab inside the line keeps two words
    // together, and the result is an unknown command.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    const QString &command = words.at(0);
    // "drop x" or "quit now" is refused and does nothing.
    if (command == QLatin1String("quit") || command == QLatin1String("drop")) {
        if (words.size() != 1)
            return QStringLiteral("%1 takes no value").arg(command);
        if (command == QLatin1String("quit")) {
            vyr::stubLog(QStringLiteral("quitting"));
            // This only asks the event loop to end; the remaining lines of the same read are still
            // run before exec returns.
            QCoreApplication::quit();
        } else {
            stub->dropConnections();
        }
        return QString();
    }

    // Changes go into a copy that is stored only once every check has passed, so a bad line leaves
    // the scenario as it was.
    vyr::StubScenario scenario = stub->scenario();
    // Empty when the line has no value; the count check below then reports it before the value
    // check can.
    const QString value = words.value(1);
    QString wanted;
    bool ok = false;
    if (command == QLatin1String("stratum")) {
        wanted = QStringLiteral("a number");
        // Any int is taken, negative ones included; "stratum x" leaves ok false and gives "stratum
        // wants a number, not "x"".
        scenario.stratum = value.toInt(&ok);
    } else if (command == QLatin1String("sync-age")) {
        wanted = QStringLiteral("a number");
        // Any 64-bit value is taken; currentState clamps a last sync that would go past the range.
        scenario.sync_age_ms = value.toLongLong(&ok);
    } else if (command == QLatin1String("silent")) {
        wanted = QStringLiteral("on or off");
        ok = parseOnOff(value, &scenario.silent);
    } else if (command == QLatin1String("wrong-handshake")) {
        wanted = QStringLiteral("on or off");
        ok = parseOnOff(value, &scenario.wrong_handshake);
    } else {
        // Checked before the word count, so an unknown command is reported as one whatever follows
        // it.
        return QStringLiteral("unknown command \"%1\"").arg(line);
    }
    if (words.size() != 2)
        return QStringLiteral("%1 wants one value, %2").arg(command, wanted);
    if (!ok)
        return QStringLiteral("%1 wants %2, not \"%3\"").arg(command, wanted, value);
    stub->setScenario(scenario);
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vyr_service_stub"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(DESCRIPTION));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port_option(QStringLiteral("port"),
        QStringLiteral("TCP port to listen on (default 10163)."), QStringLiteral("port"),
        QString::number(vyr::COMMUNICATION_PORT));
    const QCommandLineOption stratum_option(QStringLiteral("stratum"),
        QStringLiteral("Stratum of the states sent (default 1)."), QStringLiteral("N"),
        QStringLiteral("1"));
    const QCommandLineOption sync_age_option(QStringLiteral("sync-age-ms"),
        QStringLiteral("Sync age of the states sent, in ms (default 100)."), QStringLiteral("N"),
        QStringLiteral("100"));
    const QCommandLineOption wrong_option(QStringLiteral("wrong-handshake"),
        QStringLiteral("Answer handshakes with an identifier that no client expects."));
    const QCommandLineOption silent_option(
        QStringLiteral("silent"), QStringLiteral("Accept connections but answer nothing."));
    const QCommandLineOption chaos_option(QStringLiteral("chaos"),
        QStringLiteral("Hostile mode: alternate strata 3 and 6 and send a bad input every 3 "
                       "seconds (see above)."));
    parser.addOptions({ port_option, stratum_option, sync_age_option, wrong_option, silent_option,
        chaos_option });
    // Handles --help and --version and ends the program on an unknown option before anything below
    // runs.
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (!arguments.isEmpty()) {
        vyr::stubLog(
            QStringLiteral("unexpected argument \"%1\"; the stub takes options only, see --help")
                .arg(arguments.first()));
        // Exit code 2 for a bad command line, 1 when the port cannot be bound.
        return 2;
    }

    bool ok = false;
    const uint port = parser.value(port_option).toUInt(&ok);
    // Ports 0 and above 65535 are refused, so the quint16 cast at listen never truncates.
    if (!ok || port < 1 || port > 65535) {
        vyr::stubLog(QStringLiteral("--port wants a number from 1 to 65535, not \"%1\"")
                         .arg(parser.value(port_option)));
        return 2;
    }
    vyr::StubScenario scenario;
    scenario.stratum = parser.value(stratum_option).toInt(&ok);
    if (!ok) {
        vyr::stubLog(QStringLiteral("--stratum wants a number, not \"%1\"")
                         .arg(parser.value(stratum_option)));
        return 2;
    }
    scenario.sync_age_ms = parser.value(sync_age_option).toLongLong(&ok);
    if (!ok) {
        vyr::stubLog(QStringLiteral("--sync-age-ms wants a number, not \"%1\"")
                         .arg(parser.value(sync_age_option)));
        return 2;
    }
    scenario.wrong_handshake = parser.isSet(wrong_option);
    scenario.silent = parser.isSet(silent_option);

    vyr::ServiceStub stub(scenario);
    // The constructor logs nothing; this call logs the starting scenario.
    stub.setScenario(scenario);
    if (!stub.listen(quint16(port)))
        return 1;
    // Declared after the stub, so it is destroyed first, as Chaos needs the stub to outlive it.
    std::unique_ptr<vyr::Chaos> chaos;
    if (parser.isSet(chaos_option))
        chaos = std::make_unique<vyr::Chaos>(&stub);

    // Commands on standard input; at its end the stub goes on as it is.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // The bytes after the last newline seen, kept across reads until their line is complete.
    QByteArray pending;
    // Captures locals by reference; they all live until app.exec returns.
    QObject::connect(&input, &QSocketNotifier::activated, &stub, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At end of input or on an error the notifier is disabled so it stops firing; a last line
        // without a newline is never run.
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, int(count));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            // trimmed() also drops a trailing carriage return, so lines ending in CRLF work.
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const QString error = runCommand(&stub, line);
            if (!error.isEmpty())
                vyr::stubLog(error);
        }
        // Over 4096 bytes with no newline are dropped whole; the rest of that line, up to its
        // newline, is then run as a line of its own.
        if (pending.size() > 4096) {
            vyr::stubLog(QStringLiteral("input line too long; dropped"));
            pending.clear();
        }
    });

    return app.exec();
}
