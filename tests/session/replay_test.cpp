// The replay engine: what it reads from a speed or a target list, which
// recorded events go where and when (against a clock the test holds), what
// reaches the far end of the cable, and how a stop and a lost port end it.

#include "session/Replay.h"

#include "common/PtyPair.h"
#include "platform/serial/TermiosKernel.h"
#include "platform/serial/VirtualCable.h"
#include "platform/serial/serial_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

using namespace serialtest;

namespace {

constexpr int64_t kMs = 1'000'000;

TSessionEvent Event(int64_t timeMs, uint8_t port, TSessionKind kind, std::string bytes, uint32_t value = 0) {
    TSessionEvent e;
    e.TimeNs = 1'700'000'000'000 * kMs + timeMs * kMs;
    e.Port = port;
    e.ComNumber = static_cast<uint16_t>(port + 1);
    e.Kind = kind;
    e.Value = value;
    e.Bytes = std::move(bytes);
    return e;
}

TReplaySource FromList(std::vector<TSessionEvent> events) {
    auto list = std::make_shared<std::vector<TSessionEvent>>(std::move(events));
    auto next = std::make_shared<size_t>(0);
    return [list, next]() -> std::optional<TSessionEvent> {
        if (*next >= list->size()) return std::nullopt;
        return (*list)[(*next)++];
    };
}

// Time moves only when the replay waits; every deadline is kept.
class TFakeClock final : public TReplayClock {
public:
    int64_t Now() override { return FNow; }
    bool WaitUntil(int64_t deadline, THandle) override {
        Deadlines.push_back(deadline - kStart);
        FNow = std::max(FNow, deadline);
        return true;
    }
    static constexpr int64_t kStart = 5'000 * kMs;
    std::vector<int64_t> Deadlines;

private:
    int64_t FNow = kStart;
};

std::string UniqueCable() {
    static std::atomic<int> n{0};
    return "replay-test-" + std::to_string(++n);
}

// A cable whose end A the replay writes to, with the test reading at end B.
struct TCable {
    std::shared_ptr<TVirtualCable> Cable = TVirtualCable::Get(UniqueCable());
    THandle A = Cable->Open(TVirtualCable::EndA);
    THandle B = Cable->Open(TVirtualCable::EndB);
    TCable() { SetCommTimeouts(B, ImmediateReads()); }
    ~TCable() {
        CloseHandle(A);
        CloseHandle(B);
    }
    uint32_t FarLines() {
        uint32_t status = 0;
        GetCommModemStatus(B, status);
        return status & (MS_CTS_ON | MS_DSR_ON);
    }
};

// A session of both panels: bytes each way, line changes, and events that
// are never replayed.
std::vector<TSessionEvent> Session() {
    return {
        Event(0, 0, TSessionKind::Opened, "otwarty"),
        Event(100, 0, TSessionKind::Received, "he"),
        Event(110, 1, TSessionKind::Received, "wo"),
        Event(150, 0, TSessionKind::Sent, "ignored"),
        Event(180, 0, TSessionKind::Lines, "", MS_CTS_ON | MS_RING_ON),
        Event(300, 0, TSessionKind::Received, std::string("llo\0\xff", 5)),
        Event(305, 1, TSessionKind::Lines, "", MS_DSR_ON),
        Event(400, 1, TSessionKind::Received, "rld"),
        Event(420, 1, TSessionKind::Note, "note"),
    };
}

TEST(ReplayText, SpeedsAndTargets) {
    const struct {
        const char* Text;
        std::optional<double> Speed;
    } speeds[] = {
        {"1", 1.0},   {"0.1", 0.1}, {"100", 100.0}, {"2,5", 2.5},  {"max", 0.0},  {"MAX", 0.0},
        {"0", 0.0},   {"0.0", 0.0}, {"0.05", {}},   {"100.5", {}}, {"-1", {}},    {"", {}},
        {"1e1", {}},  {"inf", {}},  {"nan", {}},    {"2x", {}},    {" 2", {}},    {"1..2", {}},
    };
    for (const auto& c : speeds) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseReplaySpeed(c.Text), c.Speed);
    }

    using TNames = std::vector<std::string>;
    const struct {
        const char* Text;
        std::optional<TNames> Names;
    } targets[] = {
        {"COM5", TNames{"COM5"}},
        {"com5,COM6", TNames{"com5", "COM6"}},
        {",COM6", TNames{"", "COM6"}},
        {"COM5,", TNames{"COM5", ""}},
        {"", {}},
        {",", {}},
        {"COM0", {}},
        {"COM5,COM5", {}},
        {"COM5,COM6,COM7", {}},
        {"/dev/ttyS0", TNames{"/dev/ttyS0"}},
        {"5", {}},
        {"COM65536", {}},
        // Devices given as the port map gives them.
        {"/dev/pts/3,rfc2217://server:4001", TNames{"/dev/pts/3", "rfc2217://server:4001"}},
        {",tcp://[::1]:7", TNames{"", "tcp://[::1]:7"}},
        {"cable:bench:A,COM2", TNames{"cable:bench:A", "COM2"}},
        {"ttyS0", {}},
        {"dev/ttyS0", {}},
        {"/dev/pts/3,/dev/pts/3", {}},
        {"COM5,com5", {}},
    };
    for (const auto& c : targets) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseReplayTargets(c.Text), c.Names);
    }

    const struct {
        const char* Text;
        std::optional<int64_t> Ns;
    } gaps[] = {
        {"1", 1'000'000'000}, {"0,5", 500'000'000}, {"0.001", 1'000'000}, {"1000000", 1'000'000'000'000'000},
        {"0", {}},            {"0.0009", {}},       {"1000001", {}},      {"-1", {}},
        {"1e3", {}},          {"", {}},             {"max", {}},
    };
    for (const auto& c : gaps) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseReplayGap(c.Text), c.Ns);
    }

    const std::vector<TReplayRoute> routes = ReceivedRoutes({"", "COM6"});
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].Port, 1);
    EXPECT_EQ(routes[0].Output, 0u);

    const struct {
        const char* Text;
        std::optional<TReplayStreams> Streams;
    } streams[] = {
        {"received", TReplayStreams::Received}, {"Sent", TReplayStreams::Sent}, {"BOTH", TReplayStreams::Both},
        {"", {}}, {"send", {}}, {"received,sent", {}},
    };
    for (const auto& c : streams) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseReplayStreams(c.Text), c.Streams);
    }
    // Both of a panel's streams go to its one port.
    const std::vector<TReplayRoute> both = ReplayRoutes({"COM5", "COM6"}, TReplayStreams::Both);
    ASSERT_EQ(both.size(), 4u);
    for (size_t i = 0; i < both.size(); ++i) {
        EXPECT_EQ(both[i].Port, i / 2);
        EXPECT_EQ(both[i].Output, i / 2);
        EXPECT_EQ(both[i].Kind, i % 2 ? TSessionKind::Sent : TSessionKind::Received);
    }
}

// Both panels' received streams into two cables: the bytes in order, the
// lines as the far end sees them, and each event due at its recorded offset
// from the first replayed one, divided by the speed.
TEST(Replay, SendsEachStreamToItsPortAtTheScaledOffsets) {
    for (const double speed : {1.0, 4.0, 0.0}) {
        SCOPED_TRACE(speed);
        TCable one, two;
        TFakeClock clock;
        TReplayOptions options;
        options.Routes = ReceivedRoutes({"COM1", "COM2"});
        options.Speed = speed;
        TReplay replay({{"COM1", one.A}, {"COM2", two.A}}, options, clock);
        ASSERT_TRUE(replay.Run(FromList(Session())));
        EXPECT_EQ(replay.Error(), "");

        EXPECT_EQ(ReadAll(one.B), std::string("hello\0\xff", 7));
        EXPECT_EQ(ReadAll(two.B), "world");
        // CTS recorded at A comes out as RTS, which the far end reads as
        // CTS; RING is not replayed. B's DSR comes out as DTR.
        EXPECT_EQ(one.FarLines(), MS_CTS_ON);
        EXPECT_EQ(two.FarLines(), MS_DSR_ON);

        const std::vector<int64_t> offsets{0, 10, 80, 200, 205, 300};
        std::vector<int64_t> expected;
        if (speed > 0)
            for (const int64_t ms : offsets) expected.push_back(std::llround(ms * kMs / speed));
        EXPECT_EQ(clock.Deadlines, expected);
        EXPECT_EQ(replay.Progress().Bytes, 12u);
        EXPECT_EQ(replay.Progress().Events, 6u);
        EXPECT_EQ(replay.Progress().PositionNs, 300 * kMs);
    }
}

// Received, sent or both streams of a panel into its port, in recorded
// order; only a received stream carries the line changes. Each write is
// told as a Sent event of the recorded panel with the port's number.
TEST(Replay, SendsTheChosenStreamsAndTellsWhatItSent) {
    const struct {
        TReplayStreams Streams;
        std::string Bytes;
        uint32_t Lines;
    } cases[] = {
        {TReplayStreams::Received, std::string("hello\0\xff", 7), MS_CTS_ON},
        {TReplayStreams::Sent, "ignored", ~0u},  // the lines as they were
        {TReplayStreams::Both, std::string("heignoredllo\0\xff", 14), MS_CTS_ON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Streams));
        TCable cable;
        TFakeClock clock;
        TReplayOptions options;
        options.Routes = ReplayRoutes({"COM9"}, c.Streams);
        std::string told;
        options.OnEvent = [&](const TSessionEvent& e) {
            EXPECT_EQ(e.Kind, TSessionKind::Sent);
            EXPECT_EQ(e.Port, 0);
            EXPECT_EQ(e.ComNumber, 9);
            EXPECT_GT(e.TimeNs, 0);
            told += e.Bytes;
        };
        const uint32_t linesBefore = cable.FarLines();
        TReplay replay({{"COM9", cable.A}}, options, clock);
        ASSERT_TRUE(replay.Run(FromList(Session())));
        EXPECT_EQ(ReadAll(cable.B), c.Bytes);
        EXPECT_EQ(told, c.Bytes);
        EXPECT_EQ(cable.FarLines(), c.Lines == ~0u ? linesBefore : c.Lines);
    }
}

TEST(Replay, RoutesAChosenStreamAndLeavesLinesWhenAsked) {
    TCable cable;
    TFakeClock clock;
    TReplayOptions options;
    // What panel A sent, into one port, without lines: the lines recorded
    // at A are what A's far end did, not what A sent.
    options.Routes = {{0, TSessionKind::Sent, 0}};
    options.Lines = false;
    options.Speed = 0;
    const uint32_t linesBefore = cable.FarLines();
    TReplay replay({{"COM1", cable.A}}, options, clock);
    ASSERT_TRUE(replay.Run(FromList(Session())));
    EXPECT_EQ(ReadAll(cable.B), "ignored");
    EXPECT_EQ(cable.FarLines(), linesBefore);

    const TReplaySurvey survey = SurveyReplay(FromList(Session()), ReceivedRoutes({"COM1", "COM2"}));
    EXPECT_EQ(survey.Bytes, 12u);
    EXPECT_EQ(survey.Events, 6u);
    EXPECT_EQ(survey.DurationNs, 300 * kMs);
}

// A recorded clock that jumps: a forward jump longer than the longest gap
// is cut to it and moves every later event up by the cut; a wait over a
// minute is told before it starts; stamps at the ends of int64 give
// deadlines without overflow (the undefined-behaviour sanitizer watches).
TEST(Replay, LongGapsAreCutToTheLongestAndToldBeforeTheyStart) {
    constexpr int64_t kSecond = 1'000 * kMs;
    constexpr int64_t kYears31 = 31 * 31'557'600 * kSecond;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const auto at = [](int64_t ns, const char* bytes) {
        TSessionEvent e = Event(0, 0, TSessionKind::Received, bytes);
        e.TimeNs = ns;
        return e;
    };
    const int64_t t0 = Event(0, 0, TSessionKind::Received, "").TimeNs;
    const struct {
        const char* Name;
        std::vector<TSessionEvent> Events;
        double Speed;
        int64_t MaxGapNs;
        std::vector<int64_t> Deadlines;  // from the start
        std::vector<int64_t> LongWaits;
        int64_t Position;  // the last event's offset
        int64_t Duration;  // the latest event's
    } cases[] = {
        {"a 31-year jump at speed 100, cut to a second",
         {at(t0, "a"), at(t0 + kYears31, "b"), at(t0 + kYears31 + kSecond, "c")},
         100,
         kSecond,
         {0, kSecond, kSecond + 10 * kMs},
         {},
         kYears31 + kSecond,
         kYears31 + kSecond},
        {"the same jump with no longest gap: told, then waited",
         {at(t0, "a"), at(t0 + kYears31, "b")},
         100,
         0,
         {0, kYears31 / 100},
         {kYears31 / 100},
         kYears31,
         kYears31},
        {"a jump back, then on: only forward gaps are cut",
         {at(t0, "a"), at(t0 + 10 * kSecond, "b"), at(t0 + 5 * kSecond, "c"), at(t0 + 6 * kSecond, "d")},
         1,
         2 * kSecond,
         {0, 2 * kSecond, 0, 0},
         {},
         6 * kSecond,
         10 * kSecond},
        {"from the smallest stamp to the largest",
         {at(kMin, "a"), at(kMax, "b"), at(0, "c")},
         0.1,
         0,
         {0, kMax - TFakeClock::kStart, kMax - TFakeClock::kStart},
         {kMax - TFakeClock::kStart},
         kMax,
         kMax},
        {"the same, cut",
         {at(kMin, "a"), at(kMax, "b"), at(kMax, "c")},
         0.1,
         kSecond,
         {0, kSecond, kSecond},
         {},
         kMax,
         kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCable cable;
        TFakeClock clock;
        TReplayOptions options;
        options.Routes = ReceivedRoutes({"COM1"});
        options.Speed = c.Speed;
        options.MaxGapNs = c.MaxGapNs;
        std::vector<int64_t> waits;
        options.OnLongWait = [&](int64_t ns) { waits.push_back(ns); };
        TReplay replay({{"COM1", cable.A}}, options, clock);
        ASSERT_TRUE(replay.Run(FromList(c.Events)));
        EXPECT_EQ(clock.Deadlines, c.Deadlines);
        EXPECT_EQ(waits, c.LongWaits);
        EXPECT_EQ(replay.Progress().PositionNs, c.Position);
        EXPECT_EQ(ReadAll(cable.B).size(), c.Events.size());
        EXPECT_EQ(SurveyReplay(FromList(c.Events), options.Routes).DurationNs, c.Duration);
    }
}

// Each port gets the settings recorded for the panel whose stream it
// replays: the last before the replayed range at once, a later one at its
// time, what the file began with when nothing came before; chosen settings
// hold instead of all of them. Read back from the cable end's state.
TEST(Replay, SetsTheRecordedSettingsOrTheChosenOnes) {
    using K = TSessionKind;
    const struct {
        const char* Name;
        std::vector<TSessionEvent> Events;
        std::string Described;  // what the file began with
        std::optional<TLineFormat> Chosen;
        std::vector<std::string> Told;  // "=settings" set, "+bytes" sent
        std::string Left;               // the port's settings at the end
        std::vector<int64_t> Deadlines;
    } cases[] = {
        {"the last before the range; the other panel's are not this port's",
         {Event(0, 0, K::Opened, "/dev/ttyUSB0 9600 8N1"), Event(1, 0, K::Opened, "/dev/ttyUSB0 115200 8E1"),
          Event(2, 1, K::Opened, "/dev/ttyUSB1 300 7O2"), Event(3, 0, K::Received, "ab")},
         "/dev/ttyUSB0 1200 8N1",
         {},
         {"=115200 8E1", "+ab"},
         "115200 8E1",
         {0}},
        {"a reopen within the range, at its time",
         {Event(0, 0, K::Opened, "cable:x:A 115200 8E1"), Event(1, 0, K::Received, "a"), Event(2, 0, K::Closed, ""),
          Event(3, 0, K::Reconnected, "cable:x:A 19200 7o2"), Event(4, 0, K::Received, "b")},
         "",
         {},
         {"=115200 8E1", "+a", "=19200 7O2", "+b"},
         "19200 7O2",
         {0, 2 * kMs, 3 * kMs}},
        {"the settings changed with the port open, its flow said and left",
         {Event(0, 0, K::Opened, "/dev/ttyUSB0 9600 8N1, przepływ: RTS/CTS"),
          Event(1, 0, K::Settings, "2400 8O1, przepływ: brak"), Event(2, 0, K::Received, "a"),
          Event(3, 0, K::Settings, "300 6N2, przepływ: Xon / Xoff"), Event(4, 0, K::Received, "b")},
         "",
         {},
         {"=2400 8O1", "+a", "=300 6N2", "+b"},
         "300 6N2",
         {0, 1 * kMs, 2 * kMs}},
        {"nothing before the range: what the file began with",
         {Event(0, 0, K::Received, "a"), Event(1, 0, K::Opened, "/dev/ttyUSB0 4800 5S1.5"),
          Event(2, 0, K::Received, "b")},
         "/dev/ttyUSB0 57600 8N2",
         {},
         {"=57600 8N2", "+a", "=4800 5S1.5", "+b"},
         "4800 5S1.5",
         {0, 1 * kMs, 2 * kMs}},
        {"chosen: the recorded ones are left out",
         {Event(0, 0, K::Opened, "/dev/ttyUSB0 115200 8E1"), Event(1, 0, K::Received, "a"),
          Event(2, 0, K::Reconnected, "/dev/ttyUSB0 19200 7O2"), Event(3, 0, K::Received, "b")},
         "",
         TLineFormat{38400, 7, MARKPARITY, TWOSTOPBITS},
         {"=38400 7M2", "+a", "+b"},
         "38400 7M2",
         {0, 2 * kMs}},
        {"none to be read: the port keeps what it had",
         {Event(0, 0, K::Opened, "otwarty"), Event(1, 0, K::Received, "a")},
         "zamknięty",
         {},
         {"+a"},
         "9600 8N1",
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCable cable;
        TFakeClock clock;
        TReplayOptions options;
        options.Routes = ReceivedRoutes({"COM7"});
        options.Settings = c.Chosen;
        options.Described = [&](uint8_t panel) { return panel == 0 ? c.Described : std::string(); };
        std::vector<std::string> told;
        options.OnEvent = [&](const TSessionEvent& e) {
            EXPECT_EQ(e.ComNumber, 7);
            if (e.Kind == TSessionKind::Opened) {
                ASSERT_EQ(e.Bytes.find("COM7 "), 0u) << e.Bytes;
                told.push_back("=" + e.Bytes.substr(5));
            } else {
                told.push_back("+" + e.Bytes);
            }
        };
        TReplay replay({{"COM7", cable.A}}, options, clock);
        EXPECT_TRUE(replay.Run(FromList(c.Events))) << replay.Error();
        EXPECT_EQ(told, c.Told);
        EXPECT_EQ(LineFormatText(LineFormatOf(cable.Cable->State(TVirtualCable::EndA))), c.Left);
        EXPECT_EQ(clock.Deadlines, c.Deadlines);
    }
}

// A pseudo-terminal named by its path: the recorded rate and stop bits are
// what its kernel then holds (TCGETS2 on the master). Its kernel keeps
// eight bits and no parity whatever it is told, so a recorded parity is
// refused, in the language asked for, before anything goes out.
TEST(Replay, APseudoTerminalTakesTheRecordedRateOrSaysWhatItRefuses) {
    const struct {
        const char* Recorded;
        TLanguage Language;
        std::string Error;  // after the path
        uint32_t Rate;
        bool TwoStopBits;
    } cases[] = {
        {"/dev/ttyUSB0 115200 8N2", TLanguage::English, "", 115200, true},
        {"/dev/ttyUSB0 1234567 8N1", TLanguage::English, "", 1234567, false},
        {"/dev/ttyUSB0 115200 8E1", TLanguage::English, ": the port refuses the settings 115200 8E1", 9600, false},
        {"/dev/ttyUSB0 57600 7N1", TLanguage::Polish, ": port nie przyjmuje ustawień 57600 7N1", 9600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Recorded);
        testcommon::TPtyPair pty({.Raw = true});
        std::string error;
        const THandle port = OpenReplayPort(pty.SlavePath(), error);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << error;
        TReplayOptions options;
        options.Routes = ReceivedRoutes({pty.SlavePath()});
        options.Speed = 0;
        options.Language = c.Language;
        TReplay replay({{pty.SlavePath(), port}}, options);
        const bool done = replay.Run(
            FromList({Event(0, 0, TSessionKind::Opened, c.Recorded), Event(1, 0, TSessionKind::Received, "abc")}));
        EXPECT_EQ(done, c.Error.empty());
        EXPECT_EQ(replay.Error(), c.Error.empty() ? "" : pty.SlavePath() + c.Error);
        TLineSettings line;
        ASSERT_EQ(KernelGetSettings(pty.Master(), line), 0);
        EXPECT_EQ(line.baud, c.Rate);
        EXPECT_EQ(line.twoStopBits, c.TwoStopBits);
        EXPECT_EQ(pty.Receive(done ? 3 : 0, std::chrono::seconds(5)), done ? "abc" : "");
        CloseHandle(port);
    }
}

// Settings the port refuses end the replay before anything goes out.
TEST(Replay, RefusedSettingsStopWithAnError) {
    TCable cable;
    TReplayOptions options;
    options.Routes = ReceivedRoutes({"COM7"});
    options.Settings = TLineFormat{9600, 4, NOPARITY, ONESTOPBIT};
    TReplay replay({{"COM7", cable.A}}, options);
    EXPECT_FALSE(replay.Run(FromList(Session())));
    EXPECT_EQ(replay.Error(), "COM7: the port refuses the settings 9600 4N1");
    EXPECT_EQ(ReadAll(cable.B), "");
}

// On the real clock, events half a millisecond apart: every wait ends at
// or after its deadline, and the waits are not rounded up to whole
// milliseconds (which sent such events in pairs). Only the shortest lateness
// is asserted, so a loaded machine cannot fail the test by waking late.
TEST(Replay, SubMillisecondGapsAreKept) {
    class TWatchedClock final : public TReplayClock {
    public:
        int64_t Now() override { return SteadyReplayClock().Now(); }
        bool WaitUntil(int64_t deadline, THandle stop) override {
            const int64_t before = Now();
            const bool done = SteadyReplayClock().WaitUntil(deadline, stop);
            const int64_t after = Now();
            EXPECT_GE(after, deadline);
            if (before < deadline) Late.push_back(after - deadline);
            return done;
        }
        std::vector<int64_t> Late;  // of the waits that had to wait
    } clock;
    TCable cable;
    std::vector<TSessionEvent> events;
    for (int i = 0; i < 200; ++i) {
        TSessionEvent e = Event(0, 0, TSessionKind::Received, std::string(1, static_cast<char>('a' + i % 26)));
        e.TimeNs += i * 500'000;
        events.push_back(e);
    }
    TReplayOptions options;
    options.Routes = ReceivedRoutes({"COM1"});
    TReplay replay({{"COM1", cable.A}}, options, clock);
    ASSERT_TRUE(replay.Run(FromList(events)));
    std::string expected;
    for (const TSessionEvent& e : events) expected += e.Bytes;
    EXPECT_EQ(ReadAll(cable.B), expected);
    ASSERT_FALSE(clock.Late.empty());
    std::sort(clock.Late.begin(), clock.Late.end());
    std::printf("waits past their deadline: %zu; lateness min %.3f ms, median %.3f ms\n", clock.Late.size(),
                clock.Late.front() / 1e6, clock.Late[clock.Late.size() / 2] / 1e6);
    // A wait rounded up to a whole millisecond ends at least 0.5 ms late.
    EXPECT_LT(clock.Late.front(), 450'000);
}

// On the real clock: a stop cuts a long gap short, and nothing after it goes out.
TEST(Replay, StopEndsAWaitAtOnce) {
    TCable cable;
    TReplayOptions options;
    options.Routes = ReceivedRoutes({"COM1"});
    TReplay replay({{"COM1", cable.A}}, options);
    std::atomic<bool> result{true};
    std::thread runner([&] {
        result = replay.Run(FromList({Event(0, 0, TSessionKind::Received, "now"),
                                      Event(3'600'000, 0, TSessionKind::Received, "in an hour")}));
    });
    EXPECT_TRUE(WaitUntil([&] { return InQueue(cable.B) == 3; }));
    replay.Stop();
    runner.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(replay.Stopped());
    EXPECT_EQ(replay.Error(), "");
    EXPECT_EQ(ReadAll(cable.B), "now");
}

// A port that goes away ends the replay with one line naming it.
TEST(Replay, LostPortStopsWithAnError) {
    TCable cable;
    TReplayOptions options;
    options.Routes = ReceivedRoutes({"COM7"});
    options.Speed = 0;
    TReplay replay({{"COM7", cable.A}}, options);
    cable.Cable->Unplug(TVirtualCable::EndA);
    EXPECT_FALSE(replay.Run(FromList(Session())));
    EXPECT_FALSE(replay.Stopped());
    EXPECT_EQ(replay.Error(), "COM7: the port has gone; writing failed");
    EXPECT_EQ(replay.Progress().Events, 0u);
}

}  // namespace
