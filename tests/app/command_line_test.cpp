// The command line: what each argument list asks for, and the real program
// answering --help, --version, a bad option, a start of the window with
// no display at all, and a replay of a capture into pseudo-terminals.

#include "app/CommandLine.h"

#include "common/ChildProcess.h"
#include "common/Confined.h"
#include "common/PtyPair.h"
#include "common/ScriptServer.h"
#include "platform/serial/TermiosKernel.h"
#include "platform/system/ByteOrder.h"
#include "session/CaptureReader.h"
#include "session/CaptureWriter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One row of the argument table. When Run is true the parse lets the window start, and the test
// checks nothing else. Status, Output and Errors are checked only when Run is false.
struct TCase {
    std::vector<const char*> Args;  // after the program's name
    // True when the parse leaves the program to start its window. False when the parse itself has
    // decided the exit, which includes the rows for --list-ports and --replay, which the program
    // then carries out itself.
    bool Run;
    // The exit status expected when Run is false: 0 for an answer or an action the program goes on
    // to perform, and 2 for a misuse of the options.
    int Status;
    const char* Output;  // a piece the standard output holds ("" = empty)
    const char* Errors;  // a piece the standard error holds ("" = empty)
};

// Each row is checked by substring, so one help text can be probed by several rows, one piece
// each. The version 9.8.7 in the expected output comes from the second argument the test passes to
// ParseCommandLine, not from the build. Status 0 with both streams empty marks a request the parse
// hands on, such as listing ports or replaying. A usage error also names the program and points at
// --help.
const TCase kCases[] = {
    {{}, true, 0, "", ""},
    // The toolkit's options reach the application object untouched.
    {{"-platform", "offscreen"}, true, 0, "", ""},
    {{"--platform", "offscreen", "-reverse"}, true, 0, "", ""},
    {{"-style=Fusion"}, true, 0, "", ""},
    {{"--version"}, false, 0, "zelvik 9.8.7\n", ""},
    {{"-v"}, false, 0, "zelvik 9.8.7\n", ""},
    {{"--help"}, false, 0, "Usage: zelvik [option]\n", ""},
    {{"-h"}, false, 0, "-v, --version", ""},
    {{"-h"}, false, 0, "--run <file.lua>", ""},
    {{"--version", "--help"}, false, 0, "Usage: zelvik", ""},
    {{"--list-ports"}, false, 0, "", ""},  // the program fills in the list
    {{"--list-ports", "COM1"}, false, 2, "", "Unexpected argument 'COM1'."},
    {{"--bogus"}, false, 2, "", "zelvik: Unknown option 'bogus'.\nTry 'zelvik --help' for more information.\n"},
    {{"--help", "--bogus"}, false, 2, "", "Unknown option 'bogus'."},
    {{"-hv"}, false, 2, "", "Unknown option 'hv'."},
    {{"COM1"}, false, 2, "", "zelvik: Unexpected argument 'COM1'."},
    {{"--version=2"}, false, 2, "", "Unexpected value after '--version'."},
    {{"-platform"}, false, 2, "", "Missing value after '-platform'."},
    {{"--replay", "s.pcapng", "--to", "COM5"}, false, 0, "", ""},  // the program replays
    {{"--replay", "s.pcapng", "--to", ",COM6", "--speed", "max"}, false, 0, "", ""},
    {{"--replay"}, false, 2, "", "Missing value after '--replay'."},
    {{"--replay", "s.pcapng"}, false, 2, "", "zelvik: --replay needs --to COMa[,COMb]\n"},
    {{"--replay", "s", "--to", "COM5,COM5"}, false, 2, "", "zelvik: --to takes COMa, COMa,COMb or ,COMb"},
    {{"--replay", "s", "--to", "ttyS0"}, false, 2, "", "not 'ttyS0'\n"},
    {{"--replay", "s", "--to", "COM5", "--speed", "200"}, false, 2, "", "zelvik: --speed takes a factor"},
    {{"--replay", "s", "--to", "COM5", "--speed", "fast"}, false, 2, "", "or max, not 'fast'\n"},
    {{"--to", "COM5"}, false, 2, "", "zelvik: --to and --speed go with --replay FILE\n"},
    {{"--speed", "2"}, false, 2, "", "go with --replay"},
    {{"--replay", "-", "--to", "COM5", "--max-gap", "2,5"}, false, 0, "", ""},  // standard input
    {{"--replay", "s", "--to", "COM5", "--max-gap", "0"}, false, 2, "",
     "zelvik: --max-gap takes seconds from 0.001 to 1000000, not '0'\n"},
    {{"--max-gap", "1"}, false, 2, "", "zelvik: --max-gap goes with --replay FILE\n"},
    {{"--junit", "r.xml"}, false, 2, "", "zelvik: --junit goes with --run FILE\n"},
    // A device as the port map names it, the streams, settings, a capture.
    {{"--replay", "s", "--to", "/dev/pts/3,rfc2217://host:4001"}, false, 0, "", ""},
    {{"--replay", "s", "--to", "COM5", "--streams", "sent", "--settings", "115200,8E1"}, false, 0, "", ""},
    {{"--replay", "s", "--to", "COM5", "--capture", "r.pcapng", "--capture-size", "2"}, false, 0, "", ""},
    {{"--replay", "s", "--to", "COM5", "--to", "COM6"}, false, 2, "",
     "zelvik: --to is given twice; name both ports in one: --to A,B\n"},
    {{"--replay", "s", "--replay", "t", "--to", "COM5"}, false, 2, "", "zelvik: --replay is given twice\n"},
    {{"--replay", "s", "--to", "COM5", "--speed", "1", "--speed=2"}, false, 2, "", "zelvik: --speed is given twice\n"},
    {{"--capture", "a", "--capture", "b"}, false, 2, "", "zelvik: --capture is given twice\n"},
    {{"--replay", "s", "--to", "COM5", "--streams", "all"}, false, 2, "",
     "zelvik: --streams takes received, sent or both, not 'all'\n"},
    {{"--replay", "s", "--to", "COM5", "--settings", "115200"}, false, 2, "",
     "zelvik: --settings takes a rate and a frame such as 115200,8E1"},
    {{"--replay", "s", "--to", "COM5", "--settings", "115200,8X1"}, false, 2, "", "not '115200,8X1'\n"},
    {{"--streams", "sent"}, false, 2, "", "zelvik: --streams and --settings go with --replay FILE\n"},
    {{"--settings", "9600,8N1"}, false, 2, "", "go with --replay"},
    {{"--help"}, false, 0, "--streams <received|sent|both>", ""},
    {{"--capture", "s.pcapng", "--capture-size", "5", "--capture-seconds", "60"}, true, 0, "", ""},
    {{"--help"}, false, 0, "--capture <file>", ""},
    {{"--capture"}, false, 2, "", "Missing value after '--capture'."},
    {{"--capture="}, false, 2, "", "zelvik: --capture needs a file name."},
    {{"--capture-size", "5"}, false, 2, "", "zelvik: --capture-size needs --capture."},
    {{"--capture-seconds", "5"}, false, 2, "", "--capture-seconds needs --capture."},
    {{"--capture", "s", "--capture-size", "0"}, false, 2, "",
     "--capture-size takes a whole number from 1 to 1000000, not '0'."},
    {{"--capture", "s", "--capture-size", "1.5"}, false, 2, "", "not '1.5'."},
    {{"--capture", "s", "--capture-seconds", "-1"}, false, 2, "", "--capture-seconds takes a whole number"},
    // Standard output: one stream, which no limit splits.
    {{"--capture", "-"}, true, 0, "", ""},
    {{"--help"}, false, 0, "- for standard output", ""},
    {{"--capture", "-", "--capture-size", "5"}, false, 2, "",
     "zelvik: --capture-size and --capture-seconds need a file; standard output (-) is one stream.\n"},
    {{"--capture=-", "--capture-seconds", "60"}, false, 2, "", "standard output (-) is one stream."},
    // The silence that ends a packet: 0 keeps a packet per read or write.
    {{"--capture", "-", "--capture-gap", "0"}, true, 0, "", ""},
    {{"--help"}, false, 0, "--capture-gap <ms>", ""},
    {{"--capture-gap", "5"}, false, 2, "", "zelvik: --capture-gap needs --capture."},
    {{"--capture", "s", "--capture-gap", "10001"}, false, 2, "",
     "zelvik: --capture-gap takes a whole number of milliseconds from 0 to 10000, not '10001'."},
    {{"--capture", "s", "--capture-gap", "-1"}, false, 2, "", "not '-1'."},
    {{"--capture", "s", "--capture-gap", "2.5"}, false, 2, "", "not '2.5'."},
    // Sharing a panel's port over TCP; the address is numeric, no name is looked up.
    {{"--share", "A=4001"}, true, 0, "", ""},
    {{"--share", "a=4001,B=raw:4002", "--share-bind", "0.0.0.0"}, true, 0, "", ""},
    {{"--share=B=raw:65535", "--share-bind=::1"}, true, 0, "", ""},
    {{"--help"}, false, 0, "--share <A=PORT[,B=PORT]>", ""},
    {{"--help"}, false, 0, "--share-bind <address>", ""},
    {{"--share"}, false, 2, "", "Missing value after '--share'."},
    {{"--share", "A=0"}, false, 2, "",
     "zelvik: --share takes A=PORT, B=PORT or A=PORT,B=PORT (PORT 1 to 65535, raw:PORT for raw TCP), not 'A=0'\n"},
    {{"--share", "A=65536"}, false, 2, "", "not 'A=65536'\n"},
    {{"--share", "A=raw:"}, false, 2, "", "not 'A=raw:'\n"},
    {{"--share", "A=http"}, false, 2, "", "not 'A=http'\n"},
    {{"--share", "4001"}, false, 2, "", "not '4001'\n"},
    {{"--share", "C=4001"}, false, 2, "", "not 'C=4001'\n"},
    {{"--share", "A=4001,A=4002"}, false, 2, "", "not 'A=4001,A=4002'\n"},
    {{"--share", "A=4001", "--share", "B=4002"}, false, 2, "", "zelvik: --share is given twice\n"},
    {{"--share-bind", "0.0.0.0"}, false, 2, "", "zelvik: --share-bind needs --share.\n"},
    {{"--share", "A=4001", "--share-bind", "localhost"}, false, 2, "",
     "zelvik: --share-bind takes a numeric address such as 127.0.0.1, 0.0.0.0 or ::1, not 'localhost'\n"},
    {{"--share", "A=4001", "--share-bind", "127.0.0.256"}, false, 2, "", "not '127.0.0.256'\n"},
};

// Each argument gets a leading space, so "zelvik" plus the result reads as a command line in the
// trace. An empty list gives "", and {"-h", "x"} gives " -h x".
std::string Joined(const std::vector<const char*>& args) {
    std::string s;
    for (const char* a : args) s += std::string(" ") + a;
    return s;
}

// Walks the whole table. Each list starts with the program's name, because ParseCommandLine takes
// the full argument list, name included. fromLatin1 is enough here because every argument in the
// table is plain ASCII.
TEST(CommandLine, EachArgumentListAsksForWhatItSays) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE("zelvik" + Joined(c.Args));
        QStringList args{QStringLiteral("zelvik")};
        for (const char* a : c.Args) args << QString::fromLatin1(a);
        // The version string passed here is what --version and -v must print back as "zelvik
        // 9.8.7\n".
        const TCommandLine r = ParseCommandLine(args, QStringLiteral("9.8.7"));
        EXPECT_EQ(r.Run, c.Run);
        // A row that starts the window has no status or streams to compare.
        if (c.Run) continue;
        EXPECT_EQ(r.ExitStatus, c.Status);
        // An empty expectation means the stream must be exactly empty, not merely missing some
        // piece.
        if (*c.Output) EXPECT_NE(r.Output.find(c.Output), std::string::npos) << r.Output;
        else EXPECT_EQ(r.Output, "");
        if (*c.Errors) EXPECT_NE(r.Errors.find(c.Errors), std::string::npos) << r.Errors;
        else EXPECT_EQ(r.Errors, "");
    }
}

// Checks the parsed replay fields directly rather than the messages. The lambda adds the program's
// name and a version of "1", which none of these checks read.
TEST(CommandLine, ReplayTakesItsFileTargetsAndSpeed) {
    const auto parse = [](QStringList args) {
        args.prepend(QStringLiteral("zelvik"));
        return ParseCommandLine(args, QStringLiteral("1"));
    };
    // The file name keeps its space. ",com6" leaves panel A's target empty, giving {"", "com6"},
    // and keeps the lower case. "2,5" is read with a decimal comma as 2.5.
    TCommandLine r = parse({QStringLiteral("--replay"), QStringLiteral("a b.pcapng"), QStringLiteral("--to"),
                            QStringLiteral(",com6"), QStringLiteral("--speed"), QStringLiteral("2,5")});
    EXPECT_TRUE(r.Replay);
    EXPECT_FALSE(r.Run);
    EXPECT_EQ(r.ReplayFile, "a b.pcapng");
    EXPECT_EQ(r.ReplayTargets, (std::vector<std::string>{"", "com6"}));
    EXPECT_EQ(r.ReplaySpeed, 2.5);
    // Without --max-gap the value is 0, which the replay test further down shows means no gap is
    // shortened.
    EXPECT_EQ(r.ReplayMaxGapNs, 0);
    // Both the separate form and the "=" form are accepted. With no --speed the factor is 1.0, the
    // recorded pace.
    r = parse({QStringLiteral("--replay=x"), QStringLiteral("--to=COM1,COM2")});
    EXPECT_EQ(r.ReplayTargets, (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(r.ReplaySpeed, 1.0);
    // "MAX" is accepted in any case and stored as speed 0.0, which stands for as fast as possible.
    EXPECT_EQ(parse({QStringLiteral("--replay=x"), QStringLiteral("--to=COM1"), QStringLiteral("--speed=MAX")})
                  .ReplaySpeed,
              0.0);
    // Seconds are converted to nanoseconds: 0,5 s becomes 0.5 × 1,000,000,000 = 500,000,000 ns.
    EXPECT_EQ(parse({QStringLiteral("--replay=-"), QStringLiteral("--to=COM1"), QStringLiteral("--max-gap=0,5")})
                  .ReplayMaxGapNs,
              500'000'000);
    EXPECT_EQ(r.ReplayStreams, TReplayStreams::Received);
    EXPECT_EQ(r.ReplaySettings, std::nullopt);
    EXPECT_EQ(r.CaptureFile, "");
    // "Both" is accepted in any case. "19200,7O2" splits into rate 19200, 7 data bits, odd parity
    // and two stop bits. "--capture-gap=7" is in milliseconds, so it becomes 7 × 1,000,000 =
    // 7,000,000 ns.
    r = parse({QStringLiteral("--replay=x"), QStringLiteral("--to=/dev/pts/7"), QStringLiteral("--streams=Both"),
               QStringLiteral("--settings=19200,7O2"), QStringLiteral("--capture=out.pcapng"),
               QStringLiteral("--capture-seconds=60"), QStringLiteral("--capture-gap=7")});
    EXPECT_EQ(r.ReplayTargets, (std::vector<std::string>{"/dev/pts/7"}));
    EXPECT_EQ(r.ReplayStreams, TReplayStreams::Both);
    EXPECT_EQ(r.ReplaySettings, (TLineFormat{19200, 7, ODDPARITY, TWOSTOPBITS}));
    EXPECT_EQ(r.CaptureFile, "out.pcapng");
    EXPECT_EQ(r.CaptureSeconds, 60);
    EXPECT_EQ(r.CaptureGapNs, 7'000'000);
    // The help text must document each of the replay options in these exact forms.
    const std::string help = parse({QStringLiteral("--help")}).Output;
    for (const char* option : {"--replay <file>", "--to <ports>", "--speed <x>", "--max-gap <s>", "--settings <rate,frame>"})
        EXPECT_NE(help.find(option), std::string::npos) << help;
}

// Checks the capture fields: their defaults, and the values taken in both the separate and the "="
// form.
TEST(CommandLine, CaptureTakesItsFileAndLimits) {
    const auto parse = [](QStringList args) {
        args.prepend(QStringLiteral("zelvik"));
        return ParseCommandLine(args, QStringLiteral("1"));
    };
    const TCommandLine none = parse({});
    EXPECT_EQ(none.CaptureFile, "");
    EXPECT_EQ(none.CaptureMegabytes, 0u);
    EXPECT_EQ(none.CaptureSeconds, 0);
    // A negative gap means none was given on the command line.
    EXPECT_LT(none.CaptureGapNs, 0);  // 3.5 characters
    // The name holds a non-ASCII letter and a space. It must come back as the same UTF-8 bytes in
    // CaptureFile.
    const TCommandLine all = parse({QStringLiteral("--capture"), QStringLiteral("/tmp/ś p.pcapng"),
                                    QStringLiteral("--capture-size=20"), QStringLiteral("--capture-seconds"),
                                    QStringLiteral("3600"), QStringLiteral("--capture-gap=25")});
    // The parse must let the window start; if it does not, its errors are printed and the field
    // checks are skipped.
    ASSERT_TRUE(all.Run) << all.Errors;
    EXPECT_EQ(all.CaptureGapNs, 25'000'000);
    EXPECT_EQ(all.CaptureFile, "/tmp/ś p.pcapng");
    EXPECT_EQ(all.CaptureMegabytes, 20u);
    EXPECT_EQ(all.CaptureSeconds, 3600);
}

// Shares[0] belongs to panel A and Shares[1] to panel B. A panel not named keeps a
// default-constructed TShareAddress.
TEST(CommandLine, ShareTakesEachPanelsPortProtocolAndAddress) {
    const TShareAddress none;
    const TShareAddress rfcA{"127.0.0.1", 4001, TShareProtocol::Rfc2217};
    // The rows show that spaces around the parts and a lower-case panel letter are accepted, that
    // one --share-bind applies to both panels, and that "::" is taken as a numeric address.
    const struct {
        std::vector<const char*> Args;
        TShareAddress A, B;
    } cases[] = {
        {{}, none, none},
        {{"--share", "A=4001"}, rfcA, none},
        {{"--share", " b = raw:4002 "}, none, {"127.0.0.1", 4002, TShareProtocol::Raw}},
        {{"--share", "A=4001,B=raw:4002", "--share-bind", "0.0.0.0"},
         {"0.0.0.0", 4001, TShareProtocol::Rfc2217},
         {"0.0.0.0", 4002, TShareProtocol::Raw}},
        {{"--share=B=1", "--share-bind=::"}, none, {"::", 1, TShareProtocol::Rfc2217}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("zelvik" + Joined(c.Args));
        QStringList args{QStringLiteral("zelvik")};
        for (const char* a : c.Args) args << QString::fromLatin1(a);
        const TCommandLine r = ParseCommandLine(args, QStringLiteral("1"));
        ASSERT_TRUE(r.Run) << r.Errors;
        EXPECT_EQ(r.Shares[0], c.A);
        EXPECT_EQ(r.Shares[1], c.B);
    }
}

// --help lists the program's own options only. It must mention none of the toolkit's options, such
// as -platform or --help-all.
TEST(CommandLine, HelpListsOnlyTheProgramsOwnOptions) {
    const TCommandLine r = ParseCommandLine({QStringLiteral("zelvik"), QStringLiteral("--help")}, QStringLiteral("1"));
    EXPECT_NE(r.Output.find("-h, --help"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("platform"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("help-all"), std::string::npos) << r.Output;
}

// Which starts of the window are refused for want of a display: only those
// with no display anywhere and no platform the user chose.
TEST(CommandLine, WindowNeedsADisplayOrAChosenPlatform) {
    // Env lists the variables the lookup treats as set. A window start is refused only with none
    // of the three display variables, no -platform and no -display. -style alone does not count.
    // --version and --bogus are not window starts, so they pass through unchanged.
    struct {
        std::vector<const char*> Args;
        std::vector<const char*> Env;  // the variables that are set
        bool Refused;
    } const cases[] = {
        {{}, {}, true},
        {{}, {"DISPLAY"}, false},
        {{}, {"WAYLAND_DISPLAY"}, false},
        {{}, {"QT_QPA_PLATFORM"}, false},
        {{"-platform", "offscreen"}, {}, false},
        {{"-platform=vnc"}, {}, false},
        {{"-display", ":5"}, {}, false},
        {{"-style", "Fusion"}, {}, true},
        {{"--version"}, {}, false},  // not a start of the window
        {{"--bogus"}, {}, false},    // keeps its own status 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("zelvik" + Joined(c.Args) + " with" + Joined(c.Env));
        QStringList args{QStringLiteral("zelvik")};
        for (const char* a : c.Args) args << QString::fromLatin1(a);
        TCommandLine r = ParseCommandLine(args, QStringLiteral("1"));
        const TCommandLine before = r;
        // The lookup stands in for the process environment. It returns a non-empty "x" for the
        // names listed in Env and an empty QString for every other name, so no real variable is
        // read or changed.
        RequireDisplay(r, [&](const char* name) {
            for (const char* set : c.Env)
                if (std::string(set) == name) return QStringLiteral("x");
            return QString();
        });
        // A refusal turns Run off with status 1 and no output. The error must start at offset 0
        // with the program's name and contain exactly one newline, which is the one ending the
        // suggested command.
        if (c.Refused) {
            EXPECT_FALSE(r.Run);
            EXPECT_EQ(r.ExitStatus, 1);
            EXPECT_EQ(r.Output, "");
            EXPECT_EQ(r.Errors.find("zelvik: no display"), 0u) << r.Errors;
            EXPECT_NE(r.Errors.find("xvfb-run -a zelvik\n"), std::string::npos) << r.Errors;
            EXPECT_EQ(std::count(r.Errors.begin(), r.Errors.end(), '\n'), 1) << r.Errors;
        } else {
            EXPECT_EQ(r.Run, before.Run);
            EXPECT_EQ(r.ExitStatus, before.ExitStatus);
            EXPECT_EQ(r.Errors, before.Errors);
        }
    }
}

// Starts the built program as a child process, so the real output streams and exit status are
// checked, not the parsed structure.
TEST(CommandLine, ProgramAnswersWithoutADisplay) {
    // The version here is the build's own ZELVIK_VERSION, unlike the fixed 9.8.7 of the parse
    // table.
    const std::string version = std::string("zelvik ") + ZELVIK_VERSION + "\n";
    struct {
        const char* Arg;
        int Status;
        std::string Out;  // a piece of the standard output ("" = empty)
        std::string Err;  // likewise for the standard error
    } const cases[] = {
        {"--version", 0, version, ""},
        {"--help", 0, "--version", ""},
        {"--bogus", 2, "", "Unknown option 'bogus'."},
        // The window itself: one line and status 1, not the toolkit's abort.
        {nullptr, 1, "", "zelvik: no display to show the window on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arg ? c.Arg : "(no argument)");
        // A row with a null Arg passes no argument at all, which asks for the window.
        std::vector<std::string> argv{ZELVIK_PROGRAM};
        if (c.Arg) argv.push_back(c.Arg);
        const testcommon::TChildRun r = testcommon::RunChild(
            argv, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, std::chrono::seconds(60), true);
        EXPECT_EQ(r.exitCode, c.Status) << r.Tail();
        if (c.Out.empty()) EXPECT_EQ(r.output, "") << r.Tail();
        else EXPECT_NE(r.output.find(c.Out), std::string::npos) << r.Tail();
        if (c.Err.empty()) EXPECT_EQ(r.errors, "") << r.Tail();
        else EXPECT_NE(r.errors.find(c.Err), std::string::npos) << r.Tail();
    }
}

// A recorded session: what each panel's port received, with a line change
// and bytes panel A sent, which a replay leaves out.
std::vector<TSessionEvent> RecordedSession() {
    // Times start at a fixed epoch in nanoseconds, so every capture written from this session is
    // the same.
    std::vector<TSessionEvent> events;
    int64_t t = 1'700'000'000'000'000'000;
    // Each event comes 15 ms after the one before it. ComNumber is 3 + port, so panel A is COM3
    // and panel B is COM4.
    const auto add = [&](uint8_t port, TSessionKind kind, std::string bytes, uint32_t value = 0) {
        t += 15'000'000;  // 15 ms apart
        TSessionEvent e;
        e.TimeNs = t;
        e.Port = port;
        e.ComNumber = static_cast<uint16_t>(3 + port);
        e.Kind = kind;
        e.Value = value;
        e.Bytes = std::move(bytes);
        events.push_back(std::move(e));
    };
    // The Opened event describes the device and its settings. One of the replay tests rewrites
    // this first event to record other settings.
    add(0, TSessionKind::Opened, "/dev/ttyUSB0 9600 8N1");
    add(0, TSessionKind::Received, "AT\r");
    add(1, TSessionKind::Received, "OK");
    // A replay sends the received stream by default, so these bytes reach a port only when the
    // sent stream is chosen.
    add(0, TSessionKind::Sent, "not replayed");
    add(0, TSessionKind::Lines, "", 0x10);
    // The explicit length keeps the leading NUL byte. With it, panel A received "AT\r" + 4 bytes +
    // "last", which is 11 bytes, and panel B received "OK" + "\r\n", which is 4 bytes.
    add(0, TSessionKind::Received, std::string("\0\x01\xfe\xff", 4));
    add(1, TSessionKind::Received, "\r\n");
    add(0, TSessionKind::Received, "last");
    return events;
}

// The ASSERTs inside this void helper end only the helper. The calling test goes on, with the
// failure recorded.
void WriteCapture(const std::string& path, const std::vector<TSessionEvent>& events) {
    TCaptureWriter writer(path, "Zelvik test");
    ASSERT_TRUE(writer.Open()) << writer.Error();
    for (const TSessionEvent& e : events) ASSERT_TRUE(writer.Write(e)) << writer.Error();
    writer.Close();
}

// The first element of args follows --replay, so it is the capture file. The three display
// variable names are added to every run's environment list.
testcommon::TChildRun Replay(const std::vector<std::string>& args, std::vector<std::string> env) {
    std::vector<std::string> argv{ZELVIK_PROGRAM, "--replay"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const char* unset : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.push_back(unset);
    return testcommon::RunChild(argv, env, std::chrono::seconds(60), true);
}

// A bash script with the program as $0 and `args` as $1...; no display.
testcommon::TChildRun Script(const std::string& script, const std::vector<std::string>& args,
                             std::vector<std::string> env) {
    // With bash -c, the word after the script becomes $0, here the program's path, and the entries
    // of args become $1, $2 and so on.
    std::vector<std::string> argv{"bash", "-c", script, ZELVIK_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const char* unset : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.push_back(unset);
    return testcommon::RunChild(argv, env, std::chrono::seconds(60), true);
}

// Builds a received event for COM3. Port is left at the type's default, and the bytes are copied
// in.
TSessionEvent Received(int64_t timeNs, const std::string& bytes) {
    TSessionEvent e;
    e.TimeNs = timeNs;
    e.ComNumber = 3;
    e.Kind = TSessionKind::Received;
    e.Bytes = bytes;
    return e;
}

// Both panels' received streams, at the recorded pace and as fast as
// possible, each into its own pseudo-terminal: the bytes in order, and
// nothing said.
TEST(CommandLine, ReplaySendsTheCaptureWithoutADisplay) {
    // Each speed gets fresh pseudo-terminal pairs. The ZELVIK_COM41 and ZELVIK_COM42 variables map
    // the names given to --to onto the two slave paths.
    testcommon::TTempFolder folder("zelvik-replay");
    const std::string capture = folder.File("session.pcapng");
    WriteCapture(capture, RecordedSession());
    for (const char* speed : {"1", "max"}) {
        SCOPED_TRACE(speed);
        testcommon::TPtyPair a({.Raw = true}), b({.Raw = true});
        const testcommon::TChildRun r = Replay({capture, "--to", "COM41,COM42", "--speed", speed},
                                               {"ZELVIK_COM41=" + a.SlavePath(), "ZELVIK_COM42=" + b.SlavePath()});
        EXPECT_EQ(r.exitCode, 0) << r.Tail();
        EXPECT_EQ(r.errors, "");
        // Panel A's 11 received bytes arrive in order, and the sent event "not replayed" is
        // absent.
        EXPECT_EQ(a.Receive(11), std::string("AT\r\0\x01\xfe\xfflast", 11));
        EXPECT_EQ(b.Receive(4), "OK\r\n");
        // Nothing beyond the expected bytes may be waiting on either terminal.
        EXPECT_EQ(a.Pending() + b.Pending(), "");
    }
}

// The capture read once, as it comes: from standard input ("-" or
// /dev/stdin), a process substitution or a FIFO, the bytes go out and
// nothing is said.
TEST(CommandLine, ReplayReadsStandardInputPipesAndFifos) {
    // Each script gets the capture file as $1 and the FIFO path as $2.
    testcommon::TTempFolder folder("zelvik-replay");
    const std::string capture = folder.File("session.pcapng");
    WriteCapture(capture, RecordedSession());
    const std::string fifo = folder.File("fifo");
    // The FIFO script removes any earlier FIFO and creates a new one. It writes the capture into
    // the FIFO in the background and replays at the recorded pace, with no --speed.
    const char* const kScripts[] = {
        R"(cat "$1" | "$0" --replay - --to COM41 --speed max)",
        R"(cat "$1" | "$0" --replay /dev/stdin --to COM41 --speed max)",
        R"("$0" --replay <(cat "$1") --to COM41 --speed max)",
        R"(rm -f "$2" && mkfifo "$2" && { cat "$1" >"$2" & } && "$0" --replay "$2" --to COM41)",
    };
    for (const char* script : kScripts) {
        SCOPED_TRACE(script);
        testcommon::TPtyPair pty({.Raw = true});
        const testcommon::TChildRun r = Script(script, {capture, fifo}, {"ZELVIK_COM41=" + pty.SlavePath()});
        EXPECT_EQ(r.exitCode, 0) << r.Tail();
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(pty.Receive(11), std::string("AT\r\0\x01\xfe\xfflast", 11));
        EXPECT_EQ(pty.Pending(), "");
    }
}

// Into a pseudo-terminal named by its path: the bytes of the chosen
// streams, with the rate and stop bits recorded for the panel (read back
// from the kernel; a pseudo-terminal keeps no parity) or those --settings
// gives. Beside --capture, what went out is recorded: the port as opened,
// the settings set, and the bytes as panel A's sent ones, in packets by
// --capture-gap (0: one per write; 10 s: the fast replay's writes in one).
TEST(CommandLine, ReplayAppliesTheRecordedSettingsToTheChosenStreams) {
    // events.front() is the Opened event. Setting it to 115200 8N2 makes the recorded settings
    // differ from what a new pseudo-terminal starts with.
    testcommon::TTempFolder folder("zelvik-replay");
    const std::string capture = folder.File("session.pcapng");
    std::vector<TSessionEvent> events = RecordedSession();
    events.front().Bytes = "/dev/ttyUSB0 115200 8N2";
    WriteCapture(capture, events);
    const std::string received = std::string("AT\r\0\x01\xfe\xfflast", 11);
    // With --capture-gap 0, 3 packets means one for each of panel A's three received writes:
    // "AT\r", the 4 binary bytes, and "last". With both streams, the bytes go in event order:
    // "AT\r", then "not replayed", then received.substr(3), which is the remaining 8 bytes.
    const struct {
        std::vector<std::string> Args;
        std::string Bytes;
        uint32_t Rate;
        bool TwoStopBits;
        size_t Packets;  // 0: as the line's timing makes them
    } cases[] = {
        {{}, received, 115200, true, 0},
        {{"--settings", "57600,8n1", "--capture-gap", "0"}, received, 57600, false, 3},
        {{"--streams", "sent"}, "not replayed", 115200, true, 0},
        {{"--streams", "both", "--speed", "max", "--capture-gap", "10000"}, "AT\rnot replayed" + received.substr(3),
         115200, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        testcommon::TPtyPair pty({.Raw = true});
        // Every case records into the same file name in the folder.
        const std::string recorded = folder.File("replayed.pcapng");
        std::vector<std::string> args{capture, "--to", pty.SlavePath(), "--capture", recorded};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const testcommon::TChildRun r = Replay(args, {});
        EXPECT_EQ(r.exitCode, 0) << r.Tail();
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(pty.Receive(c.Bytes.size()), c.Bytes);
        EXPECT_EQ(pty.Pending(), "");
        TLineSettings line;
        // The settings are read back through the master side. Only the rate and the stop bits are
        // compared.
        ASSERT_EQ(KernelGetSettings(pty.Master(), line), 0);
        EXPECT_EQ(line.baud, c.Rate);
        EXPECT_EQ(line.twoStopBits, c.TwoStopBits);

        TCaptureReader reader(recorded);
        std::string sent;
        size_t packets = 0;
        std::vector<std::string> opened;
        // Every recorded event must belong to port 0. The Sent events are joined into one string
        // and counted as packets, and each Opened text is kept.
        while (const std::optional<TSessionEvent> e = reader.Next()) {
            EXPECT_EQ(e->Port, 0);
            if (e->Kind == TSessionKind::Sent) {
                sent += e->Bytes;
                ++packets;
            }
            if (e->Kind == TSessionKind::Opened) opened.push_back(e->Bytes);
        }
        EXPECT_EQ(reader.Error(), "");
        // The reader describes port 0 as the path with 9600 8N1, while the Opened events compared
        // below carry the settings that were set.
        EXPECT_EQ(reader.Described(0), pty.SlavePath() + " 9600 8N1");
        EXPECT_EQ(sent, c.Bytes);
        // A row with 0 packets skips this count, because there the line's timing decides how the
        // bytes are grouped.
        if (c.Packets != 0) {
            EXPECT_EQ(packets, c.Packets);
        }
        // Only the --settings row sets 57600 8N1. Every other row applies the recorded 115200 8N2.
        const std::string set = c.Rate == 57600 ? " 57600 8N1" : " 115200 8N2";
        EXPECT_EQ(opened, std::vector<std::string>{pty.SlavePath() + set});
    }
}

// A device whose clock was set forward by 31 years while it recorded: with
// --max-gap the jump takes that long and the rest follows; without, the
// wait is said before it starts (the test stops the program then).
TEST(CommandLine, ReplayCutsAClockJumpOrSaysItWaits) {
    testcommon::TTempFolder folder("zelvik-replay");
    const std::string capture = folder.File("jump.pcapng");
    // 10^18 ns since the epoch, a start far enough in that adding 31 years still fits in int64_t.
    const int64_t t = 1'000'000'000'000'000'000;
    // A year of 365.25 days is 31,557,600 s. 31 × 31,557,600 = 978,285,600 s, which is about 9.78
    // × 10^17 ns. The LL suffix makes the multiplication by 10^9 happen in 64 bits.
    const int64_t years31 = 31 * 31'557'600 * 1'000'000'000LL;
    WriteCapture(capture, {Received(t, "now"), Received(t + years31, "later"),
                           Received(t + years31 + 1'000'000'000, "last")});

    // At speed 100 with --max-gap 0.05, the jump becomes a 0.05 s wait and the following 1 s gap
    // becomes 10 ms. All 3 + 5 + 4 = 12 bytes arrive.
    testcommon::TPtyPair cut({.Raw = true});
    const testcommon::TChildRun r = Replay({capture, "--to", "COM41", "--speed", "100", "--max-gap", "0.05"},
                                           {"ZELVIK_COM41=" + cut.SlavePath()});
    EXPECT_EQ(r.exitCode, 0) << r.Tail();
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(cut.Receive(12), "nowlaterlast");

    testcommon::TPtyPair waits({.Raw = true});
    // The program runs in the background with its errors sent to a file. The script polls every 50
    // ms until "waiting" appears or the process has gone, then stops the program, waits for it,
    // and copies the file to its own standard error.
    const testcommon::TChildRun w = Script(
        R"("$0" --replay "$1" --to COM41 --speed 100 2>"$2" & pid=$!
           until grep -qs waiting "$2"; do kill -0 $pid || break; sleep 0.05; done
           kill $pid; wait $pid; cat "$2" >&2)",
        {capture, folder.File("errors")}, {"ZELVIK_COM41=" + waits.SlavePath()});
    // The gap of 978,285,600 s at speed 100 is 9,782,856 s. Divided by 86,400 that is about 113.2,
    // reported as 113 days.
    EXPECT_EQ(w.errors, "zelvik: " + capture +
                            ": waiting 113 days for the next event, a gap in the capture (--max-gap SECONDS "
                            "shortens such gaps)\n")
        << w.Tail();
    // Only the event before the jump was sent before the program was stopped.
    EXPECT_EQ(waits.Receive(3), "now");
    EXPECT_EQ(waits.Pending(), "");
}

// Each failure: its exit status and one line on standard error; a capture
// cut short replays up to its last whole block.
TEST(CommandLine, ReplayFailuresSayWhatInOneLine) {
    testcommon::TTempFolder folder("zelvik-replay");
    const std::string good = folder.File("good.pcapng");
    WriteCapture(good, RecordedSession());
    const std::string cut = folder.File("cut.pcapng");
    std::filesystem::copy_file(good, cut);
    // Dropping the last 5 bytes leaves the final block incomplete. The expected result further
    // down is that panel A's "last" never arrives.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 5);
    const std::string text = folder.File("notes.txt");
    std::ofstream(text) << "not a capture\n";
    const std::string missing = folder.File("missing.pcapng");
    const std::string damaged = folder.File("damaged.pcapng");
    std::filesystem::copy_file(good, damaged);
    uintmax_t lastBlock = 0;
    {
        // The last block's trailing length no longer matches its leading one.
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // The last 4 bytes of the file hold the last block's trailing length, read as
        // little-endian.
        f.seekg(-4, std::ios::end);
        char length[4] = {};
        f.read(length, sizeof length);
        lastBlock = LoadLe32(length);
        f.seekp(-4, std::ios::end);
        // Overwrites the lowest byte of that trailing length, so the trailing length no longer
        // equals the leading one.
        f.put('\x7f');
    }
    // The file size minus the last block's length is the offset where that block starts, which the
    // error must report.
    const std::string damagedAt = std::to_string(std::filesystem::file_size(good) - lastBlock);
    const std::string oneByte = folder.File("one-byte.pcapng");
    std::ofstream(oneByte, std::ios::binary) << '\x0a';
    const std::string fourBytes = folder.File("four-bytes.pcapng");
    std::ofstream(fourBytes, std::ios::binary) << std::string("\x0a\x0d\x0d\x0a", 4);
    // Keeps only panel A's events. Replaying with --to ",COM41" then chooses panel B alone, which
    // received nothing.
    const std::string onlyA = folder.File("only-a.pcapng");
    std::vector<TSessionEvent> ofA = RecordedSession();
    ofA.erase(std::remove_if(ofA.begin(), ofA.end(), [](const TSessionEvent& e) { return e.Port != 0; }),
              ofA.end());
    WriteCapture(onlyA, ofA);
    // A TCP address that refuses connections and a script server that closes each connection at
    // once. The cases reach them through ZELVIK_COM41 mappings.
    const testcommon::TRefusingPort refusing;
    const std::string refused = "ZELVIK_COM41=tcp://" + refusing.Address();
    testcommon::TScriptServer closing(testcommon::TScriptServer::TMode::CloseAtOnce);

    // One pseudo-terminal serves every case. Each case checks that nothing remains pending, so
    // bytes left over by one case would show up in that case, not a later one.
    testcommon::TPtyPair pty({.Raw = true});
    const std::string port = "ZELVIK_COM41=" + pty.SlavePath();
    // Status 1 is for a failure of the file or the port, and 2 for a misuse of the options, such
    // as speed 0.01. A capture cut short still ends with 0, after replaying its whole blocks.
    const struct {
        std::vector<std::string> Args;
        std::string Env;
        int Status;
        std::string Error;    // a piece of the one line
        std::string Arrives;  // at the pseudo-terminal
    } cases[] = {
        {{missing, "--to", "COM41"}, port, 1, "zelvik: " + missing + ": cannot open the file: No such file", ""},
        {{text, "--to", "COM41"}, port, 1, "zelvik: " + text + ": not a capture file", ""},
        {{cut, "--to", "COM41", "--speed", "max"}, port, 0,
         "zelvik: " + cut + ": the capture is cut short; replayed up to its last whole block",
         std::string("AT\r\0\x01\xfe\xff", 7)},
        {{good, "--to", "COM41", "--speed", "0.01"}, port, 2, "zelvik: --speed takes a factor", ""},
        {{folder.Path(), "--to", "COM41"}, port, 1, "zelvik: " + folder.Path() + ": is a directory\n", ""},
        {{oneByte, "--to", "COM41"}, port, 1,
         "zelvik: " + oneByte + ": not a capture file (it ends inside its section header)\n", ""},
        {{fourBytes, "--to", "COM41"}, port, 1,
         "zelvik: " + fourBytes + ": not a capture file (it ends inside its section header)\n", ""},
        {{onlyA, "--to", ",COM41"}, port, 1,
         "zelvik: " + onlyA + ": the chosen panels' ports received nothing in it; nothing was sent\n", ""},
        {{damaged, "--to", "COM41", "--speed", "max"}, port, 1,
         "zelvik: " + damaged + ": damaged block at offset " + damagedAt +
             ": its two lengths differ; the replay stopped there\n",
         std::string("AT\r\0\x01\xfe\xff", 7)},
        {{good, "--to", "COM41"}, "ZELVIK_COM41=" + folder.File("no-such-tty"), 1, "zelvik: COM41: no such port", ""},
        {{good, "--to", ",COM41"}, "ZELVIK_COM41=cable:x:C", 1, "zelvik: COM41: its mapping names no device", ""},
        {{good, "--to", "COM41"}, "ZELVIK_COM41=/dev/ptmx", 1,
         "zelvik: COM41: /dev/ptmx makes a new pseudo-terminal at each open and is no port; map a /dev/pts/N\n", ""},
        {{good, "--to", "COM41"}, refused, 1, "zelvik: COM41: the server refused the connection\n", ""},
        {{good, "--to", "COM41"}, "ZELVIK_COM41=" + closing.Mapping(), 1,
         "zelvik: COM41: the server closed the connection before the port was set up (in use?)\n", ""},
    };
    // Each failure prints nothing on standard output. Its message must start at offset 0 and hold
    // exactly one newline. The terminal gets up to 5 s to receive what the case expects.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.front() + " " + c.Env);
        const testcommon::TChildRun r = Replay(c.Args, {c.Env});
        EXPECT_EQ(r.exitCode, c.Status) << r.Tail();
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.errors.find(c.Error), 0u) << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        EXPECT_EQ(pty.Receive(c.Arrives.size(), std::chrono::seconds(5)), c.Arrives);
        EXPECT_EQ(pty.Pending(), "");
    }
}

// The terminal the program runs in is no port: the replay refuses it before
// touching it, so the terminal keeps its echo and gets none of the bytes.
TEST(CommandLine, ReplayRefusesTheTerminalItRunsIn) {
    // When RunConfined returns true, the rest of this test does not run in the current process.
    if (testcommon::RunConfined(testcommon::TConfinement::OwnTerminal)) return;
    testcommon::TTempFolder folder("zelvik-replay");
    const std::string good = folder.File("good.pcapng");
    WriteCapture(good, RecordedSession());
    // /dev/tty in the mapping is the program's controlling terminal. c_lflag is compared before
    // and after, because it holds the echo flags and would show any change the replay made to the
    // terminal's local modes.
    testcommon::TPtyPair& own = testcommon::ConfinedTerminal();
    termios before{};
    ASSERT_EQ(tcgetattr(own.Slave(), &before), 0);
    const testcommon::TChildRun r = Replay({good, "--to", "COM41"}, {"ZELVIK_COM41=/dev/tty"});
    EXPECT_EQ(r.exitCode, 1) << r.Tail();
    EXPECT_EQ(r.errors, "zelvik: COM41: it is the terminal this program runs in, not a serial port\n");
    termios after{};
    ASSERT_EQ(tcgetattr(own.Slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(own.Pending(), "");
}

// A name server that never answers: the replay gives up with the connect's
// 3 s, where the system's resolver alone waits 10 s.
TEST(CommandLine, ReplayGivesUpOnASilentNameServerWithTheConnect) {
    // When RunConfined returns true, the test body is skipped in the current process.
    if (testcommon::RunConfined(testcommon::TConfinement::SilentNameServer)) return;
    testcommon::TTempFolder folder("zelvik-replay");
    const std::string good = folder.File("good.pcapng");
    WriteCapture(good, RecordedSession());
    // The time is measured around the whole child run and printed for information. Only the coarse
    // bound below is asserted.
    const auto start = std::chrono::steady_clock::now();
    const testcommon::TChildRun r = Replay(
        {good, "--to", "COM41"}, {std::string("ZELVIK_COM41=rfc2217://") + testcommon::kSilentHostName + ":2217"});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "replay into a port behind a silent name server: ended after " << took.count() << " ms\n";
    EXPECT_EQ(r.exitCode, 1) << r.Tail();
    EXPECT_EQ(r.errors,
              "zelvik: COM41: the host name could not be looked up: no answer from the name server within 3 s\n");
    // A sanity bound only.
    EXPECT_LT(took, std::chrono::seconds(8));
}

// Whether the process blocks the signal (its main thread, as
// /proc/PID/status says).
bool Blocks(int pid, int signal) {
    // The SigBlk line holds the blocked-signal mask in hexadecimal, with signal n at bit n−1. For
    // SIGTERM (15) that is bit 14, mask 0x4000. substr(7) skips the 7 characters of "SigBlk:". A
    // missing file or a missing line gives false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// zelvik --capture - | tshark -r -: the window (offscreen) writes the
// capture to its standard output, and a termination ends it as a close of
// the window does, with the stream whole for the analyser.
TEST(CommandLine, CaptureToStandardOutputEndsWholeOnATermination) {
    // The consumer here is tshark reading the capture from its standard input. Without it the test
    // is skipped, not failed.
    if (!testcommon::HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
    const testcommon::TPrivateHome home;
    // The window runs with a private home and the offscreen platform, so it needs no display.
    std::vector<std::string> env = home.Environment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    // The program's output is piped into the analyser, which prints one frame number per frame.
    // The callback gets the program's process ID.
    const testcommon::TPipelineRun run = testcommon::RunPipeline(
        {ZELVIK_PROGRAM, "--capture", "-"},
        {"tshark", "-n", "-r", "-", "-T", "fields", "-e", "frame.number"}, env, std::chrono::seconds(60), 1,
        [](int zelvik) {
            // Once it listens for the signal (before its window starts), it
            // is asked to end.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Polls every 5 ms for up to 30 s. When the deadline passes, the signal is sent
            // anyway.
            while (!Blocks(zelvik, SIGTERM) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kill(zelvik, SIGTERM);
        });
    // Both ends exit with 0, which shows the analyser read a stream it accepted after the program
    // was terminated.
    EXPECT_EQ(run.Producer.exitCode, 0) << run.Producer.Tail();
    EXPECT_EQ(run.Consumer.exitCode, 0) << run.Consumer.Tail();
    // Nothing happened in the window: a header and no frame.
    EXPECT_EQ(run.Consumer.output, "") << run.Consumer.Tail();
}

}  // namespace
