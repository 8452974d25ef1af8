// A sequence run in-process: the API's steps and their timing on ports whose
// answers the test times, the cases' outcomes and messages with their
// lines, script errors, and the same steps on real ports (the virtual
// cable) with the session hearing them.

#include "script/sequence_support.h"

#include "session/SessionEvent.h"

#include "platform/serial/SerialTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sequence_test;
using TOutcome = TSequenceCase::TOutcome;
constexpr int64_t kMs = 1'000'000;

class SequenceEngineTest : public ::testing::Test {
protected:
    // Fake ports, each answering as `answer` says.
    TSequenceEngine::TOpener FakePorts(std::function<std::vector<TFakePort::TReply>(const std::string&)> answer) {
        return [this, answer](const std::string&, const std::string&, uint8_t) {
            auto port = std::make_unique<TFakePort>();
            port->Answer = answer;
            port->ModemLines = FLines;
            return port;
        };
    }

    testcommon::TTempFolder FFolder{"zelvik-sequence"};
    TUiThreadHere FUi;
    uint32_t FLines = 0;
};

// An expect measures from the end of the step before it to the arrival
// stamp of its match's last byte; the values come back to the script.
TEST_F(SequenceEngineTest, ExpectMeasuresFromTheStepBeforeToTheArrival) {
    std::string written;
    const auto answer = [&written](const std::string& w) -> std::vector<TFakePort::TReply> {
        written += w;
        if (w == "Q") return {{"xxA", 5 * kMs}, {"B", 7 * kMs}};
        return {};
    };
    const TSequenceSuite suite = RunScript(FFolder, R"(
        local p = port("FAKE")
        test("timing", function()
            p:send("Q")
            local a, ms = p:expect("A", 1000)
            check(a == "A" and ms == 5, "first " .. a .. " " .. ms)
            local b, ms2 = p:expect_match("%u", 1000)
            check(b == "B" and ms2 == 2, "second " .. b .. " " .. ms2)
        end)
    )",
                                           FakePorts(answer));
    ASSERT_EQ(suite.Cases.size(), 1u) << Describe(suite);
    const TSequenceCase& c = suite.Cases[0];
    EXPECT_EQ(c.Outcome, TOutcome::Passed) << Describe(suite);
    ASSERT_EQ(c.Latencies.size(), 2u);
    EXPECT_EQ(c.Latencies[0].Line, 5);
    EXPECT_EQ(c.Latencies[0].Ms, 5.0);
    EXPECT_EQ(c.Latencies[1].Ms, 2.0);
    EXPECT_EQ(written, "Q");
}

// What each failing step says, where, and how the case ends.
TEST_F(SequenceEngineTest, FailuresAndErrorsNameTheirLine) {
    const auto answer = [](const std::string& w) -> std::vector<TFakePort::TReply> {
        if (w == "LATE") return {{"OK", 500 * kMs}};
        if (w == "SOME") return {{"PART\x01", 1 * kMs}};
        return {};
    };
    const struct {
        const char* Body;  // line 3 of the script, inside the case
        TOutcome Outcome;
        const char* Message;
    } kCases[] = {
        {"check(1 == 2, \"one is not two\")", TOutcome::Failed, "seq.lua:3: one is not two"},
        {"check(false)", TOutcome::Failed, "seq.lua:3: check failed"},
        {"pcall(check, false, \"caught\") ; check(true)", TOutcome::Failed, "seq.lua:3: caught"},
        {"send(\"SOME\") ; expect(\"PARTS\", 50)", TOutcome::Failed,
         "seq.lua:3: expect \"PARTS\" on FAKE: nothing matched within 50 ms; arrived: \"PART\\x01\""},
        {"send(\"LATE\") ; expect(\"OK\", 100)", TOutcome::Failed,
         "seq.lua:3: expect \"OK\" on FAKE: \"OK\" came after 500.000 ms, later than the 100 ms allowed"},
        {"expect_line(\"cts\", 1, 30)", TOutcome::Failed, "seq.lua:3: expect CTS=1 on FAKE: CTS stayed 0 for 30 ms"},
        {"nothing()", TOutcome::Error, "seq.lua:3: attempt to call a nil value (global 'nothing')"},
        {"send_hex(\"01 0\")", TOutcome::Error, "seq.lua:3: send_hex takes pairs of hex digits"},
        {"expect_match(\"[a\", 10)", TOutcome::Error, "seq.lua:3: expect_match: malformed pattern"},
        {"expect_line(\"RTS\", 1)", TOutcome::Error, "seq.lua:3: bad argument #1 to 'expect_line'"},
        {"test(\"inner\", function() end)", TOutcome::Error, "seq.lua:3: test() inside a test"},
        {"error({})", TOutcome::Error, "table: "},
        {"os.execute(\"true\")", TOutcome::Error, "(field 'execute')"},
        {"io.popen(\"true\")", TOutcome::Error, "(field 'popen')"},
        {"p:close() ; p:send(\"x\")", TOutcome::Error, "seq.lua:3: the port is closed"},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.Body);
        const std::string script = std::string("local p = port(\"FAKE\")\ntest(\"case\", function()\n") + k.Body +
                                   "\nend)\ntest(\"after\", function() check(true) end)\n";
        const TSequenceSuite suite = RunScript(FFolder, script, FakePorts(answer));
        const TSequenceCase* c = FindCase(suite, "case");
        ASSERT_NE(c, nullptr) << Describe(suite);
        EXPECT_EQ(c->Outcome, k.Outcome) << Describe(suite);
        EXPECT_NE(c->Message.find(k.Message), std::string::npos) << c->Message;
        // A case's end is not the script's: the next case runs.
        const TSequenceCase* after = FindCase(suite, "after");
        ASSERT_NE(after, nullptr) << Describe(suite);
        EXPECT_EQ(after->Outcome, TOutcome::Passed);
        EXPECT_EQ(suite.ExitStatus(), k.Outcome == TOutcome::Error ? 2 : 1);
    }
}

TEST_F(SequenceEngineTest, LinesAreWaitedFor) {
    FLines = MS_CTS_ON | MS_RLSD_ON;
    const TSequenceSuite suite = RunScript(FFolder, R"(
        port("FAKE")
        test("lines", function()
            expect_line("CTS", 1, 100)
            expect_line("DCD", true, 100)
            expect_line("DSR", 0, 100)
        end)
    )",
                                           FakePorts({}));
    ASSERT_EQ(suite.Cases.size(), 1u) << Describe(suite);
    EXPECT_EQ(suite.Cases[0].Outcome, TOutcome::Passed) << Describe(suite);
    EXPECT_EQ(suite.Cases[0].Latencies.size(), 3u);
}

// Outside any case: a syntax error, a failure that ends the script before
// its cases, and a script with no case at all, which is one of its own.
TEST_F(SequenceEngineTest, TheScriptOutsideItsCases) {
    const struct {
        const char* Script;
        TOutcome Outcome;
        const char* Message;
        size_t Cases;
    } kCases[] = {
        {"test(\"x\", function()\n  check(true\nend)\n", TOutcome::Error, "seq.lua:3: ')' expected", 1},
        {"check(false, \"setup\")\ntest(\"never\", function() end)\n", TOutcome::Failed, "seq.lua:1: setup", 1},
        {"port(\"FAKE\")\nsend(\"x\")\ncheck(true)\n", TOutcome::Passed, "", 1},
        {"test(\"a\", function() end)\n", TOutcome::Passed, "", 1},
        {"", TOutcome::Passed, "", 1},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.Script);
        const TSequenceSuite suite = RunScript(FFolder, k.Script, FakePorts({}));
        ASSERT_EQ(suite.Cases.size(), k.Cases) << Describe(suite);
        EXPECT_EQ(suite.Cases[0].Outcome, k.Outcome) << Describe(suite);
        EXPECT_NE(suite.Cases[0].Message.find(k.Message), std::string::npos) << suite.Cases[0].Message;
    }
    // Without a port there is nothing to send to.
    const TSequenceSuite none = RunScript(FFolder, "send(\"x\")\n", FakePorts({}));
    EXPECT_NE(none.Cases[0].Message.find("seq.lua:1: no port is open"), std::string::npos) << Describe(none);
}

// Real ports on the virtual cable: both ends in one script, what one sends
// the other expects, the lines cross, and the session hears every step.
TEST_F(SequenceEngineTest, CrossesTheCableAndTellsTheSession) {
    TSessionHub hub;
    std::vector<TSessionEvent> heard;
    hub.Subscribe([&](const TSessionEvent& e) { heard.push_back(e); });
    const TSequenceSuite suite = RunScript(FFolder, R"(
        local a = port("cable:seqtest:A", "115200 8N1")
        local b = port("cable:seqtest:B", "115200 8N1")
        test("cross", function()
            a:send("PING")
            local m = b:expect("PING", 5000)
            check(m == "PING")
            b:send_hex("01 03 00 0A")
            check(hex(a:expect_match("\3%z", 5000)) == "03 00")
            a:rts(false)
            b:expect_line("CTS", 0, 5000)
            a:rts(true)
            b:expect_line("CTS", 1, 5000)
            a:brk(10)
            note("done")
        end)
        test("opens nothing", function()
            port("/nonexistent/tty-of-a-test")
        end)
    )",
                                           RealPorts(hub), &hub);
    const TSequenceCase* cross = FindCase(suite, "cross");
    ASSERT_NE(cross, nullptr) << Describe(suite);
    EXPECT_EQ(cross->Outcome, TOutcome::Passed) << Describe(suite);
    ASSERT_EQ(cross->Latencies.size(), 4u);
    for (const TSequenceLatency& l : cross->Latencies) std::printf("line %d: %s: %.3f ms\n", l.Line, l.What.c_str(), l.Ms);

    // The port that does not open fails its case with the reason.
    const TSequenceCase* nothing = FindCase(suite, "opens nothing");
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->Outcome, TOutcome::Failed);
    EXPECT_NE(nothing->Message.find("seq.lua:18: COM"), std::string::npos) << nothing->Message;
    EXPECT_NE(nothing->Message.find("(/nonexistent/tty-of-a-test): no such port"), std::string::npos)
        << nothing->Message;

    const auto count = [&](TSessionKind kind, uint8_t port, const std::string& piece = {}) {
        size_t n = 0;
        for (const TSessionEvent& e : heard)
            n += e.Kind == kind && e.Port == port && e.Bytes.find(piece) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count(TSessionKind::Opened, 0, "cable:seqtest:A 115200 8N1"), 1u);
    EXPECT_EQ(count(TSessionKind::Opened, 1, "cable:seqtest:B 115200 8N1"), 1u);
    EXPECT_EQ(count(TSessionKind::Sent, 0, "PING"), 1u);
    EXPECT_GE(count(TSessionKind::Received, 1), 1u);
    EXPECT_EQ(count(TSessionKind::OutputLines, 0), 2u);
    EXPECT_EQ(count(TSessionKind::Break, 0), 2u);
    EXPECT_EQ(count(TSessionKind::Note, 0, "test \"cross\" begins"), 1u);
    EXPECT_EQ(count(TSessionKind::Note, 1, "expect \"PING\" on COM"), 1u);
    EXPECT_EQ(count(TSessionKind::Note, 0, "sequence: done"), 1u);
    EXPECT_EQ(count(TSessionKind::Closed, 0) + count(TSessionKind::Closed, 1), 2u);
}

}  // namespace
