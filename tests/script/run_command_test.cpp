// `zelvik --run`: the real program runs sequences against scripted devices
// on pseudo-terminals (one that answers, one that answers late, one that
// forwards A to B with a delay), with the exit status each outcome gives,
// a JUnit report as a real parser reads it, and a capture of the run.

#include "common/ChildProcess.h"
#include "common/PtyDevice.h"
#include "common/PtyPair.h"
#include "common/TempFolder.h"
#include "session/CaptureReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testcommon::TPtyDevice;
using testcommon::TPtyPair;

// Debian's interpreter, where python3-junitparser is installed (PATH may
// lead to another).
constexpr char kPython[] = "/usr/bin/python3";
// Reads the report with python3-junitparser: a line per suite and per case.
constexpr char kReadReport[] = R"(
import sys
from junitparser import JUnitXml
for suite in JUnitXml.fromfile(sys.argv[1]):
    print("suite|%s|%d|%d|%d" % (suite.name, suite.tests, suite.failures, suite.errors))
    for case in suite:
        results = ["%s:%s" % (type(r).__name__, r.message) for r in case.result]
        print("case|%s|%.3f|%s" % (case.name, case.time, ";".join(results) or "passed"))
)";

// Each test gets its own temporary folder and four raw pseudo-terminal pairs, with three scripted
// devices on their master sides, so the program opens the slave paths as serial ports. Members are
// built in declaration order, so the pairs exist before the devices that take their masters.
class RunCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ZELVIK_PROGRAM is fixed at build time; when it is empty, every test here is skipped
        // rather than failed.
        if (std::string(ZELVIK_PROGRAM).empty()) GTEST_SKIP() << "built without the program";
    }

    // The script in folder/name, with @ANSWERS@, @LATE@, @A@ and @B@ made the
    // devices' paths.
    std::string Script(const std::string& name, std::string text) {
        const std::map<std::string, std::string> paths = {{"@ANSWERS@", FAnswers.SlavePath()},
                                                          {"@LATE@", FLate.SlavePath()},
                                                          {"@A@", FForwardA.SlavePath()},
                                                          {"@B@", FForwardB.SlavePath()}};
        // After each replacement the search starts again from the beginning, so every occurrence
        // of each placeholder is replaced.
        for (const auto& [key, path] : paths)
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), path);
        const std::string file = FFolder.File(name);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is returned.
        std::ofstream(file) << text;
        return file;
    }

    // argv[0] is the program, followed by the test's arguments; the child also gets ZELVIK_COM41
    // set to the answering device's slave path, and a 120-second limit.
    testcommon::TChildRun Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ZELVIK_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        // The answering device is also COM41, as a port map would name it.
        return testcommon::RunChild(argv, {"ZELVIK_COM41=" + FAnswers.SlavePath(), "DISPLAY", "WAYLAND_DISPLAY"},
                                    std::chrono::seconds(120), true);
    }

    testcommon::TTempFolder FFolder{"zelvik-run"};
    TPtyPair FAnswers{{.Raw = true}};
    TPtyPair FLate{{.Raw = true}};
    TPtyPair FForwardA{{.Raw = true}};
    TPtyPair FForwardB{{.Raw = true}};
    static std::string Pong(const std::string& request) { return request == "PING\n" ? "PONG\n" : ""; }
    // Reads and writes the same master, so it answers on the port it was sent to; FAnsweringLate
    // does the same with a 300 ms delay.
    TPtyDevice FAnswering{FAnswers.Master(), FAnswers.Master(), Pong, {}};
    TPtyDevice FAnsweringLate{FLate.Master(), FLate.Master(), Pong, {.Delay = std::chrono::milliseconds(300)}};
    // Reads A's master and writes what it read, unchanged, to B's master, with a 50 ms delay.
    TPtyDevice FForwarding{FForwardA.Master(), FForwardB.Master(), [](const std::string& r) { return r; },
                           {.Delay = std::chrono::milliseconds(50)}};
};

// Three cases pass and three fail. The failures are a 100 ms expect against a device that answers
// after 300 ms, a 20 ms expect against a 50 ms forward, and a port on a path that does not exist.
// Failed cases give exit status 1, unlike the status 2 of a script error.
TEST_F(RunCommandTest, PassesAndFailsWhereItShouldWithAReport) {
    // COM41 is not replaced here; it reaches the answering device through the ZELVIK_COM41
    // variable that Run sets.
    const std::string script = Script("bench.lua", R"(local dut = port("COM41", "115200 8N1")
local slow = port("@LATE@", "115200 8N1")
local a = port("@A@", "9600 8N1")
local b = port("@B@", "9600 8N1")
test("answers", function()
  dut:send("PING\n")
  check(dut:expect("PONG\n", 10000) == "PONG\n")
end)
test("answers late, in time", function()
  slow:send("PING\n")
  local _, ms = slow:expect("PONG\n", 10000)
  check(ms >= 300, "too early: " .. ms)
end)
test("answers late, too late", function()
  slow:send("PING\n")
  slow:expect("PONG\n", 100)
end)
test("forwards", function()
  a:send("DATA\n")
  local _, ms = b:expect("DATA\n", 10000)
  check(ms >= 50, "too early: " .. ms)
end)
test("forwards too slowly", function()
  a:send("MORE\n")
  b:expect("MORE\n", 20)
end)
test("opens no port", function()
  port("/nonexistent/tty-of-a-run")
end)
)");
    const std::string report = FFolder.File("report.xml");
    const testcommon::TChildRun r = Run({"--run", script, "--junit", report});
    EXPECT_EQ(r.exitCode, 1) << r.Tail();
    std::printf("%s", r.output.c_str());
    EXPECT_NE(r.output.find("6 cases, 3 passed, 3 failed, 0 with a script error"), std::string::npos) << r.Tail();
    EXPECT_EQ(r.errors, "");

    // The Python script prints suite rows as suite|name|tests|failures|errors and case rows as
    // case|name|seconds|results, which the loop below splits on '|'.
    const testcommon::TChildRun parsed = testcommon::RunChild({kPython, "-c", kReadReport, report});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.Tail();
    std::istringstream lines(parsed.output);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string f; std::getline(cells, f, '|');) fields.push_back(f);
        rows.push_back(fields);
    }
    // One suite row plus six case rows; the suite is named bench, after the script file without
    // its extension.
    ASSERT_EQ(rows.size(), 7u) << parsed.output;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"suite", "bench", "6", "3", "0"}));
    const struct {
        const char* Name;
        const char* Result;  // "passed", or the start of "Failure:message"
    } kCases[] = {
        {"answers", "passed"},
        {"answers late, in time", "passed"},
        {"answers late, too late", "Failure:"},
        {"forwards", "passed"},
        {"forwards too slowly", "Failure:"},
        {"opens no port", "Failure:"},
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const std::vector<std::string>& row = rows[i + 1];
        // A message holding '|' would split into more fields, so the width is checked before any
        // cell is read.
        ASSERT_EQ(row.size(), 4u) << parsed.output;
        EXPECT_EQ(row[1], kCases[i].Name);
        // rfind with a start of 0 returns 0 only when the cell begins with the expected text.
        EXPECT_EQ(row[3].rfind(kCases[i].Result, 0), 0u) << row[3];
    }
    // A case's time is its own: the late answer's case took the device's wait.
    EXPECT_GE(std::stod(rows[2][2]), 0.3) << parsed.output;
    EXPECT_NE(rows[3][3].find("bench.lua:16: expect \"PONG\\n\" on "), std::string::npos) << rows[3][3];
    EXPECT_NE(rows[3][3].find("nothing matched within 100 ms"), std::string::npos) << rows[3][3];
    EXPECT_NE(rows[5][3].find("bench.lua:25: expect \"MORE\\n\""), std::string::npos) << rows[5][3];
    // The unopened port is named COM followed by its path in parentheses.
    EXPECT_NE(rows[6][3].find("bench.lua:28: COM"), std::string::npos) << rows[6][3];
    EXPECT_NE(rows[6][3].find("(/nonexistent/tty-of-a-run): no such port"), std::string::npos) << rows[6][3];
}

// Every check passes: status 0, and the capture holds the bytes and the
// steps as notes.
TEST_F(RunCommandTest, PassingRunWithCapture) {
    // Uses the slave path directly; the Lua pattern %u matches any upper-case letter, so PO%uG
    // matches PONG.
    const std::string script = Script("pass.lua", R"(local dut = port("@ANSWERS@", "115200 8N1")
test("answers", function()
  dut:send("PING\n")
  dut:expect_match("PO%uG", 10000)
end)
)");
    const std::string capture = FFolder.File("run.pcapng");
    const testcommon::TChildRun r = Run({"--run=" + script, "--capture", capture});
    EXPECT_EQ(r.exitCode, 0) << r.Tail();
    EXPECT_NE(r.output.find("PASS  answers"), std::string::npos) << r.Tail();

    TCaptureReader reader(capture);
    std::vector<std::string> seen;
    // Next yields nothing at the end of the capture or on a read error, and Error() afterwards
    // tells the two apart. Sent bytes, received bytes and notes are kept in order; other kinds are
    // skipped.
    while (const std::optional<TSessionEvent> e = reader.Next()) {
        if (e->Kind == TSessionKind::Sent) seen.push_back("sent " + e->Bytes);
        if (e->Kind == TSessionKind::Received) seen.push_back("received " + e->Bytes);
        if (e->Kind == TSessionKind::Note) seen.push_back(e->Bytes);
    }
    ASSERT_TRUE(reader.Error().empty()) << reader.Error();
    // Each entry is a prefix of the recorded text; the notes go on past these words.
    const std::vector<std::string> expected = {
        "sequence: port COM",
        "sequence: test \"answers\" begins",
        "sent PING\n",
        "received PONG\n",
        "sequence: expect pattern \"PO%uG\" on COM",
        "sequence: test \"answers\" passed",
    };
    ASSERT_EQ(seen.size(), expected.size()) << ::testing::PrintToString(seen);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i].rfind(expected[i], 0), 0u) << seen[i];
}

// A script error: status 2 and its file:line on standard error, whatever
// passed before it; arguments the run cannot use: status 2 too.
TEST_F(RunCommandTest, ScriptErrorsAndBadArguments) {
    const std::string broken = Script("broken.lua", "test(\"ok\", function() end)\ntest(\"bad\", function()\n  local x = nil\n  x.field = 1\nend)\n");
    const std::string syntax = Script("syntax.lua", "test(\"x\", function()\n");
    const std::string report = FFolder.File("errors.xml");
    const struct {
        std::vector<std::string> Args;
        const char* Errors;
    } kCases[] = {
        {{"--run", broken, "--junit", report}, "broken.lua:4: attempt to index a nil value (local 'x')\n"},
        {{"--run", syntax}, "syntax.lua:2: 'end' expected"},
        {{"--run", FFolder.File("missing.lua")}, "cannot open"},
        {{"--run"}, "zelvik: --run needs a file name\n"},
        {{"--run", broken, "--bogus"}, "zelvik: --run takes --junit REPORT.xml and --capture FILE, not '--bogus'\n"},
        {{"--run", broken, "--junit", FFolder.File("no/such/folder.xml")}, "zelvik: cannot write the report"},
        {{"--run", broken, "--run", broken}, "zelvik: --run is given twice\n"},
    };
    // Each case must end with status 2 and have its text somewhere in standard error; SCOPED_TRACE
    // names the case by its last argument.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Args.back());
        const testcommon::TChildRun r = Run(c.Args);
        EXPECT_EQ(r.exitCode, 2) << r.Tail();
        EXPECT_NE(r.errors.find(c.Errors), std::string::npos) << r.errors;
    }
    // "-" reads the script from standard input.
    const testcommon::TChildRun piped = testcommon::RunChild(
        {"bash", "-c", "echo 'nothing()' | \"$0\" --run -", ZELVIK_PROGRAM}, {}, std::chrono::seconds(60), true);
    // In the bash command, $0 is the program path given after the command string; with - the
    // script comes from the pipe, so errors name the chunk stdin.
    EXPECT_EQ(piped.exitCode, 2) << piped.Tail();
    EXPECT_NE(piped.errors.find("zelvik: stdin:1: attempt to call a nil value (global 'nothing')"),
              std::string::npos)
        << piped.errors;
    // The report of the broken script says which case erred.
    const testcommon::TChildRun parsed = testcommon::RunChild({kPython, "-c", kReadReport, report});
    // This report was written by the first table case, which ran broken.lua with --junit.
    EXPECT_NE(parsed.output.find("case|ok|"), std::string::npos) << parsed.output;
    EXPECT_NE(parsed.output.find("|Error:"), std::string::npos) << parsed.output;
    EXPECT_NE(parsed.output.find("broken.lua:4: attempt to index"), std::string::npos) << parsed.output;
}

}  // namespace
