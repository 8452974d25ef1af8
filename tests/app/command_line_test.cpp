// The command line: what each argument list asks for, and the real program
// answering --help, --version, a bad option and a start of the window with
// no display at all.

#include "app/CommandLine.h"

#include "common/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct TCase {
    std::vector<const char*> Args;  // after the program's name
    bool Run;
    int Status;
    const char* Output;  // a piece the standard output holds ("" = empty)
    const char* Errors;  // a piece the standard error holds ("" = empty)
};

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
    {{"--version", "--help"}, false, 0, "Usage: zelvik", ""},
    {{"--list-ports"}, false, 0, "", ""},  // the program fills in the list
    {{"--list-ports", "COM1"}, false, 2, "", "Unexpected argument 'COM1'."},
    {{"--bogus"}, false, 2, "", "zelvik: Unknown option 'bogus'.\nTry 'zelvik --help' for more information.\n"},
    {{"--help", "--bogus"}, false, 2, "", "Unknown option 'bogus'."},
    {{"-hv"}, false, 2, "", "Unknown option 'hv'."},
    {{"COM1"}, false, 2, "", "zelvik: Unexpected argument 'COM1'."},
    {{"--version=2"}, false, 2, "", "Unexpected value after '--version'."},
    {{"-platform"}, false, 2, "", "Missing value after '-platform'."},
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
};

std::string Joined(const std::vector<const char*>& args) {
    std::string s;
    for (const char* a : args) s += std::string(" ") + a;
    return s;
}

TEST(CommandLine, EachArgumentListAsksForWhatItSays) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE("zelvik" + Joined(c.Args));
        QStringList args{QStringLiteral("zelvik")};
        for (const char* a : c.Args) args << QString::fromLatin1(a);
        const TCommandLine r = ParseCommandLine(args, QStringLiteral("9.8.7"));
        EXPECT_EQ(r.Run, c.Run);
        if (c.Run) continue;
        EXPECT_EQ(r.ExitStatus, c.Status);
        if (*c.Output) EXPECT_NE(r.Output.find(c.Output), std::string::npos) << r.Output;
        else EXPECT_EQ(r.Output, "");
        if (*c.Errors) EXPECT_NE(r.Errors.find(c.Errors), std::string::npos) << r.Errors;
        else EXPECT_EQ(r.Errors, "");
    }
}

TEST(CommandLine, CaptureTakesItsFileAndLimits) {
    const auto parse = [](QStringList args) {
        args.prepend(QStringLiteral("zelvik"));
        return ParseCommandLine(args, QStringLiteral("1"));
    };
    const TCommandLine none = parse({});
    EXPECT_EQ(none.CaptureFile, "");
    EXPECT_EQ(none.CaptureMegabytes, 0u);
    EXPECT_EQ(none.CaptureSeconds, 0);
    const TCommandLine all = parse({QStringLiteral("--capture"), QStringLiteral("/tmp/ś p.pcapng"),
                                    QStringLiteral("--capture-size=20"), QStringLiteral("--capture-seconds"),
                                    QStringLiteral("3600")});
    ASSERT_TRUE(all.Run) << all.Errors;
    EXPECT_EQ(all.CaptureFile, "/tmp/ś p.pcapng");
    EXPECT_EQ(all.CaptureMegabytes, 20u);
    EXPECT_EQ(all.CaptureSeconds, 3600);
}

TEST(CommandLine, HelpListsOnlyTheProgramsOwnOptions) {
    const TCommandLine r = ParseCommandLine({QStringLiteral("zelvik"), QStringLiteral("--help")}, QStringLiteral("1"));
    EXPECT_NE(r.Output.find("-h, --help"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("platform"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("help-all"), std::string::npos) << r.Output;
}

// Which starts of the window are refused for want of a display: only those
// with no display anywhere and no platform the user chose.
TEST(CommandLine, WindowNeedsADisplayOrAChosenPlatform) {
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
        RequireDisplay(r, [&](const char* name) {
            for (const char* set : c.Env)
                if (std::string(set) == name) return QStringLiteral("x");
            return QString();
        });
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

TEST(CommandLine, ProgramAnswersWithoutADisplay) {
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

}  // namespace
