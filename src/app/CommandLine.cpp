/*
 * Turns the program's argument list into a TCommandLine that either starts the window or carries
 * an exit status with text for standard output and standard error. ParseCommandLine registers the
 * program's options beside hidden toolkit options, parses, then answers in a fixed order: help,
 * version, repeated values, the port listing, capture limits, sharing, replay, and last the
 * options that belong only to a replay or a run. Every refusal is an early return built by Exit,
 * BadValue (one line) or Misuse (plus a pointer to --help), all with status 2, so only the first
 * problem found is reported. RequireDisplay then lets a window run through only when a display or
 * platform is known, and ArgumentList builds the list from argv without an application object.
 */
#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "session/PacketBuilder.h"

namespace {

// Used in usage, version and error lines instead of the application's name, since no application
// object exists while the command line is read.
const QString kProgram = QStringLiteral("zelvik");

// What QGuiApplication and QApplication read from the command line. They
// remove these from argv themselves; the parser only has to let them by.
struct TToolkitOption {
    const char* Name;
    bool TakesValue;
};
// TakesValue gives the hidden option a value name, so the parser takes the following word as its
// value: "-style fusion" then leaves no "fusion" behind to be refused as an unexpected argument.
constexpr TToolkitOption kToolkitOptions[] = {
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},     {"qwindowgeometry", true},    {"qwindowicon", true},
    {"qwindowtitle", true}, {"display", true},          {"geometry", true},
    {"session", true},    {"style", true},              {"stylesheet", true},
    {"reverse", false},   {"widgetcount", false},
};

// Builds a result that does not start the window: Run is false, the texts are converted with
// toStdString (UTF-8), and every other field keeps TCommandLine's default.
TCommandLine Exit(int status, const QString& output, const QString& errors = {}) {
    TCommandLine exit;
    exit.Run = false;
    exit.ExitStatus = status;
    exit.Output = output.toStdString();
    exit.Errors = errors.toStdString();
    return exit;
}

bool IsNumericAddress(const std::string& text) {
    // Sized for an IPv6 address, the larger of the two, so either family's conversion fits.
    unsigned char buffer[sizeof(in6_addr)];
    // inet_pton answers 1 only for a well-formed numeric address of that family; a host name fails
    // both, so nothing is looked up.
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// A bad value: one line, status 2.
TCommandLine BadValue(const QString& message) {
    return Exit(2, {}, kProgram + QStringLiteral(": ") + message + QLatin1Char('\n'));
}

// For a mistake in how options are combined or spelled, e.g. "zelvik: --capture-gap needs
// --capture." followed by the line pointing to --help.
TCommandLine Misuse(const QString& message) {
    return Exit(2, {},
                kProgram + QStringLiteral(": ") + message + QStringLiteral("\nTry '") + kProgram +
                    QStringLiteral(" --help' for more information.\n"));
}

}  // namespace

// The first entry of arguments is taken by the parser as the program's name; the result is built
// by returning at the first problem, so later checks may assume the earlier ones passed.
TCommandLine ParseCommandLine(const QStringList& arguments, const QString& version) {
    QCommandLineParser parser;
    // -platform and -style are single-dash words, as the toolkit writes them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Watch and exercise two serial ports side by side.\n"
        "COMn opens the device named by ZELVIK_COMn, else by the port map, else a\n"
        "serial device found on this machine or /dev/ttyS(n-1); see zelvik(1)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption showVersion({QStringLiteral("v"), QStringLiteral("version")},
                                         QStringLiteral("Show the version and exit."));
    const QCommandLineOption listPorts(QStringLiteral("list-ports"),
                                       QStringLiteral("List the serial ports and their COM numbers, and exit."));
    const QCommandLineOption replay(QStringLiteral("replay"),
                                    QStringLiteral("Replay a capture into ports, and exit: what panel A's port "
                                                   "received goes out through the first port of --to, panel "
                                                   "B's through the second, with the settings recorded for "
                                                   "each; - reads standard input."),
                                    QStringLiteral("file"));
    // Answered before the window's options (script/RunCommand.h); here for
    // the help, and so that --junit alone is a mistake said as such.
    const QCommandLineOption sequence(QStringLiteral("run"),
                                      QStringLiteral("Run a Lua test sequence with no window, and exit: 0 when "
                                                     "every check passed, 1 when one failed, 2 for a script "
                                                     "error; see docs/sequences.md."),
                                      QStringLiteral("file.lua"));
    const QCommandLineOption junit(QStringLiteral("junit"),
                                   QStringLiteral("With --run: write a JUnit XML report of the sequence."),
                                   QStringLiteral("report.xml"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("The ports for --replay: A, A,B or ,B, each COMn, a device path "
                                               "or rfc2217://HOST:PORT."),
                                QStringLiteral("ports"));
    const QCommandLineOption streams(QStringLiteral("streams"),
                                     QStringLiteral("For --replay: what each panel's port received (default), what "
                                                    "it sent, or both."),
                                     QStringLiteral("received|sent|both"));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("For --replay: the rate and frame for every port instead of "
                                                     "the recorded ones, e.g. 115200,8E1."),
                                      QStringLiteral("rate,frame"));
    const QCommandLineOption speed(QStringLiteral("speed"),
                                   QStringLiteral("For --replay: the recorded pace times x, from 0.1 to 100 "
                                                  "(default 1); max or 0: as fast as the ports take it."),
                                   QStringLiteral("x"));
    const QCommandLineOption maxGap(QStringLiteral("max-gap"),
                                    QStringLiteral("For --replay: wait at most <s> seconds between two events "
                                                   "(after --speed), for a capture whose clock jumped."),
                                    QStringLiteral("s"));
    const QCommandLineOption capture(QStringLiteral("capture"),
                                     QStringLiteral("Record both ports' session into <file> (pcapng) from the start "
                                                    "(with --replay: what it sends); - for standard output. A FIFO "
                                                    "is waited for."),
                                     QStringLiteral("file"));
    const QCommandLineOption captureSize(
        QStringLiteral("capture-size"),
        QStringLiteral("With --capture: go on in name_00001.ext, name_00002.ext, ... each time a file would pass "
                       "<MB> million bytes."),
        QStringLiteral("MB"));
    const QCommandLineOption captureSeconds(
        QStringLiteral("capture-seconds"),
        QStringLiteral("With --capture: go on in the next file <s> seconds after a file's first event."),
        QStringLiteral("s"));
    const QCommandLineOption captureGap(
        QStringLiteral("capture-gap"),
        QStringLiteral("With --capture: a packet ends after <ms> milliseconds of silence on the line (default 3.5 "
                       "characters at the port's settings, at least 2 ms; 0: a packet per read or write)."),
        QStringLiteral("ms"));
    const QCommandLineOption share(
        QStringLiteral("share"),
        QStringLiteral("Share panel A's and/or B's port over TCP: A=4001 as an RFC 2217 server, A=raw:4002 as a raw "
                       "TCP server; e.g. A=4001,B=raw:4002. Anyone who can reach the port drives the device."),
        QStringLiteral("A=PORT[,B=PORT]"));
    const QCommandLineOption shareBind(
        QStringLiteral("share-bind"),
        QStringLiteral("With --share: listen on this numeric address instead of 127.0.0.1 (e.g. 0.0.0.0; no "
                       "authentication)."),
        QStringLiteral("address"));
    // A new option of the program goes beside these and is answered after
    // them below.
    parser.addOptions({help, showVersion, listPorts, capture, captureSize, captureSeconds, captureGap, replay, to,
                       speed, maxGap, streams, settings, sequence, junit, share, shareBind});
    // The toolkit options are added only so that parse() accepts them; apart from -platform and
    // -display, read at the end, their values are not used here.
    for (const TToolkitOption& t : kToolkitOptions) {
        QCommandLineOption option(QString::fromLatin1(t.Name));
        if (t.TakesValue) option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // parse() fails on an unknown option or an option missing its value, and errorText names
    // which.
    if (!parser.parse(arguments)) return Misuse(parser.errorText());
    // The program takes no bare words; only the first one given is named in the message.
    if (!parser.positionalArguments().isEmpty())
        return Misuse(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        // Without an application object the parser cannot know the
        // program's name for its usage line.
        const QString text = parser.helpText();
        // helpText begins with its own usage line; everything from its first newline on is kept,
        // after a usage line built with kProgram.
        return Exit(0, QStringLiteral("Usage: ") + kProgram + QStringLiteral(" [option]") +
                           text.mid(text.indexOf(QLatin1Char('\n'))));
    }
    // Answered after help, so "-h -v" shows the help only.
    if (parser.isSet(showVersion)) return Exit(0, kProgram + QLatin1Char(' ') + version + QLatin1Char('\n'));
    // A value given twice is a mistake, not a choice of the last.
    for (const QCommandLineOption* option :
         {&capture, &captureSize, &captureSeconds, &captureGap, &replay, &to, &speed, &maxGap, &streams, &settings,
          &share, &shareBind}) {
        // values() holds one entry per occurrence, so two entries mean the option was written
        // twice, e.g. "--speed 2 --speed 3", whatever the values.
        if (parser.values(*option).size() < 2) continue;
        // Each of these options has a single long name, so the first name is the one to quote.
        const QString name = QStringLiteral("--") + option->names().constFirst();
        return BadValue(option == &to ? QStringLiteral("--to is given twice; name both ports in one: --to A,B")
                                      : name + QStringLiteral(" is given twice"));
    }
    // Answered before any value is checked, so a listing is given even beside a value the later
    // checks would refuse.
    if (parser.isSet(listPorts)) {
        TCommandLine list = Exit(0, {});
        list.ListPorts = true;
        return list;
    }
    TCommandLine run;
    if (parser.isSet(capture)) {
        run.CaptureFile = parser.value(capture).toStdString();
        // An empty value such as "--capture=" is refused here rather than opening a file with no
        // name.
        if (run.CaptureFile.empty()) return Misuse(QStringLiteral("--capture needs a file name."));
    }
    // Both rolling limits share one check: each needs --capture and a whole number from 1 to its
    // Max, so "--capture-size 0" and "--capture-size 1000001" are both refused.
    const struct {
        const QCommandLineOption& Option;
        const char* Name;
        uint64_t Max;
    } kLimits[] = {{captureSize, "--capture-size", 1'000'000}, {captureSeconds, "--capture-seconds", 100'000'000}};
    // limits[0] is the size in millions of bytes, limits[1] the seconds; 0 stays when the option
    // is not given, which the result reads as no limit.
    uint64_t limits[2] = {0, 0};
    for (size_t i = 0; i < 2; ++i) {
        if (!parser.isSet(kLimits[i].Option)) continue;
        const QString name = QString::fromLatin1(kLimits[i].Name);
        if (run.CaptureFile.empty()) return Misuse(name + QStringLiteral(" needs --capture."));
        bool ok = false;
        limits[i] = parser.value(kLimits[i].Option).toULongLong(&ok);
        if (!ok || limits[i] == 0 || limits[i] > kLimits[i].Max)
            return Misuse(QStringLiteral("%1 takes a whole number from 1 to %2, not '%3'.")
                              .arg(name)
                              .arg(kLimits[i].Max)
                              .arg(parser.value(kLimits[i].Option)));
    }
    // Checked after both limits are read, so either one alone with "-" is refused.
    if (run.CaptureFile == "-" && (limits[0] != 0 || limits[1] != 0))
        return Misuse(QStringLiteral("--capture-size and --capture-seconds need a file; standard output (-) is "
                                     "one stream."));
    if (parser.isSet(captureGap)) {
        if (run.CaptureFile.empty()) return Misuse(QStringLiteral("--capture-gap needs --capture."));
        bool ok = false;
        const uint64_t ms = parser.value(captureGap).toULongLong(&ok);
        // Unlike the rolling limits, 0 is accepted: it asks for a packet per read or write.
        if (!ok || ms > static_cast<uint64_t>(TPacketGap::kMaxMs))
            return Misuse(QStringLiteral("--capture-gap takes a whole number of milliseconds from 0 to %1, not '%2'.")
                              .arg(TPacketGap::kMaxMs)
                              .arg(parser.value(captureGap)));
        // Milliseconds to nanoseconds, e.g. 5 gives 5'000'000; without the option CaptureGapNs
        // keeps -1, which asks for the gap derived from the port's settings.
        run.CaptureGapNs = static_cast<int64_t>(ms) * 1'000'000;
    }
    // Checked first so that a lone --share-bind is reported as missing its partner rather than as
    // a bad address.
    if (parser.isSet(shareBind) && !parser.isSet(share)) return Misuse(QStringLiteral("--share-bind needs --share."));
    if (parser.isSet(share)) {
        // Without --share-bind the shares listen on the loopback address only.
        const QString bind = parser.isSet(shareBind) ? parser.value(shareBind) : QStringLiteral("127.0.0.1");
        // Refused here rather than after the window opens: the listener
        // takes numeric addresses only, so no name server is asked.
        if (!IsNumericAddress(bind.toStdString()))
            return BadValue(QStringLiteral("--share-bind takes a numeric address such as 127.0.0.1, 0.0.0.0 or ::1, "
                                           "not '%1'")
                                .arg(bind));
        // One message serves every malformed item, quoting the whole --share value.
        const QString bad = QStringLiteral("--share takes A=PORT, B=PORT or A=PORT,B=PORT (PORT 1 to 65535, raw:PORT "
                                           "for raw TCP), not '%1'")
                                .arg(parser.value(share));
        // Each comma-separated item is one panel's share, e.g. "A=4001,B=raw:4002" gives two
        // items.
        for (const QString& item : parser.value(share).split(QLatin1Char(','))) {
            // eq is -1 when the item has no '='; left and mid then yield the whole item, and the
            // eq < 0 test below refuses it.
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            // The panel letter is matched after upper-casing, so "a=4001" is accepted.
            const QString panel = item.left(eq).trimmed().toUpper();
            QString port = item.mid(eq + 1).trimmed();
            TShareAddress address;
            address.Address = bind.toStdString();
            // The "raw:" prefix is matched as written, after trimming; without it Protocol keeps
            // TShareAddress's default.
            if (port.startsWith(QStringLiteral("raw:"))) {
                address.Protocol = TShareProtocol::Raw;
                port = port.mid(4);
            }
            bool ok = false;
            const uint32_t number = port.toUInt(&ok);
            const int index = panel == QStringLiteral("A") ? 0 : panel == QStringLiteral("B") ? 1 : -1;
            // An unset share has port 0, so a non-zero port on the same index refuses a panel
            // named twice, e.g. "A=4001,A=4002"; toUInt fails on an empty or non-numeric port.
            if (eq < 0 || index < 0 || !ok || number == 0 || number > 65535 || run.Shares[index].Port != 0)
                return BadValue(bad);
            address.Port = static_cast<uint16_t>(number);
            run.Shares[index] = address;
        }
    }
    // Stored only after the sharing checks, so both the window run and the replay below take them
    // from here.
    run.CaptureMegabytes = limits[0];
    run.CaptureSeconds = static_cast<int64_t>(limits[1]);

    if (parser.isSet(replay)) {
        // A replay ends the program without a window; r starts from defaults, so the capture
        // settings are copied into it one by one.
        TCommandLine r = Exit(0, {});
        r.Replay = true;
        r.ReplayFile = parser.value(replay).toStdString();
        r.CaptureFile = run.CaptureFile;
        r.CaptureMegabytes = run.CaptureMegabytes;
        r.CaptureSeconds = run.CaptureSeconds;
        r.CaptureGapNs = run.CaptureGapNs;
        if (!parser.isSet(to)) return BadValue(QStringLiteral("--replay needs --to COMa[,COMb]"));
        // Each of these parsers answers an empty optional for text it refuses, which is then
        // quoted back.
        const auto targets = ParseReplayTargets(parser.value(to).toStdString());
        if (!targets)
            return BadValue(QStringLiteral("--to takes COMa, COMa,COMb or ,COMb (two different ports, each COMn, "
                                           "a device path or rfc2217://HOST:PORT), not '%1'")
                                .arg(parser.value(to)));
        r.ReplayTargets = *targets;
        if (parser.isSet(streams)) {
            const auto chosen = ParseReplayStreams(parser.value(streams).toStdString());
            if (!chosen)
                return BadValue(QStringLiteral("--streams takes received, sent or both, not '%1'")
                                    .arg(parser.value(streams)));
            r.ReplayStreams = *chosen;
        }
        if (parser.isSet(settings)) {
            const auto format = ParseLineFormat(parser.value(settings).toStdString());
            if (!format)
                return BadValue(QStringLiteral("--settings takes a rate and a frame such as 115200,8E1 (data bits "
                                               "5 to 8, parity N, O, E, M or S, stop bits 1, 1.5 or 2), not '%1'")
                                    .arg(parser.value(settings)));
            r.ReplaySettings = *format;
        }
        if (parser.isSet(speed)) {
            const auto factor = ParseReplaySpeed(parser.value(speed).toStdString());
            if (!factor)
                return BadValue(QStringLiteral("--speed takes a factor from 0.1 to 100, or max, not '%1'")
                                    .arg(parser.value(speed)));
            r.ReplaySpeed = *factor;
        }
        if (parser.isSet(maxGap)) {
            const auto gap = ParseReplayGap(parser.value(maxGap).toStdString());
            if (!gap)
                return BadValue(QStringLiteral("--max-gap takes seconds from 0.001 to 1000000, not '%1'")
                                    .arg(parser.value(maxGap)));
            r.ReplayMaxGapNs = *gap;
        }
        return r;
    }
    // The replay branch has returned, so what remains here was given without --replay; --junit is
    // refused here because --run is answered before this parser.
    if (parser.isSet(junit)) return BadValue(QStringLiteral("--junit goes with --run FILE"));
    if (parser.isSet(maxGap)) return BadValue(QStringLiteral("--max-gap goes with --replay FILE"));
    if (parser.isSet(to) || parser.isSet(speed))
        return BadValue(QStringLiteral("--to and --speed go with --replay FILE"));
    if (parser.isSet(streams) || parser.isSet(settings))
        return BadValue(QStringLiteral("--streams and --settings go with --replay FILE"));
    // The hidden options are looked up by name; either one being given makes RequireDisplay skip
    // its check.
    run.PlatformGiven = parser.isSet(QStringLiteral("platform"));
    run.DisplayGiven = parser.isSet(QStringLiteral("display"));
    return run;
}

void RequireDisplay(TCommandLine& commandLine, const std::function<QString(const char*)>& environment) {
    // Only a window run is checked, and a user's -platform or -display leaves the choice to the
    // user.
    if (!commandLine.Run || commandLine.PlatformGiven || commandLine.DisplayGiven) return;
    // Any non-empty one of these counts: an X or Wayland display, or a platform chosen through the
    // environment.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!environment(name).isEmpty()) return;
    // The whole result is replaced, so its capture and share settings are dropped along with the
    // run.
    commandLine = Exit(1, {},
                       kProgram + QStringLiteral(": no display to show the window on (DISPLAY and WAYLAND_DISPLAY "
                                                 "are unset); to run it without a screen, start it under Xvfb: "
                                                 "xvfb-run -a ") +
                           kProgram + QLatin1Char('\n'));
}

QStringList ArgumentList(int argc, const char* const* argv) {
    QStringList list;
    // Each argument is decoded with the locale's encoding, and argv[0] is kept since the parser
    // takes the first entry as the program's name.
    for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
}
