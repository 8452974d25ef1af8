// The telnet layer: the decoder on whole and split streams, the encoders,
// and the option negotiation's answers.

#include "platform/serial/TelnetCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace telnet;

namespace {

// Formats each byte as two lowercase hex digits with no separator, so {0x41, 0xFF} gives "41ff"; b
// holds the two digits plus the terminating NUL.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}
std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

// Writes what it is given as one line of text; consecutive data is merged,
// so the log does not depend on where the stream was split.
class LogSink : public TSink {
public:
    // A new "D:" entry starts only when the log is empty or its last entry is not data; otherwise
    // the bytes are appended, so feeding 41 and then 42 logs "D:4142", the same as feeding both at
    // once.
    void OnData(const uint8_t* data, size_t count) override {
        if (log.empty() || log.back().rfind("D:", 0) != 0) log.push_back("D:");
        log.back() += Hex(data, count);
    }
    void OnNegotiation(uint8_t verb, uint8_t option) override {
        log.push_back("N:" + Hex(&verb, 1) + Hex(&option, 1));
    }
    // The entry is logged before the verdict is returned, so a refused body still shows in the
    // log, as in "D:41 S:2c:ee".
    bool OnSubnegotiation(uint8_t option, const uint8_t* body, size_t count) override {
        log.push_back("S:" + Hex(&option, 1) + ":" + Hex(body, count));
        // A body starting with EEh stands for one the owner finds malformed.
        return !(count > 0 && body[0] == 0xEE);
    }
    // Joins the entries with single spaces, the form the expected logs in the decode cases use.
    std::string Text() const {
        std::string s;
        for (const auto& l : log) s += (s.empty() ? "" : " ") + l;
        return s;
    }
    std::vector<std::string> log;
};

// stream is fed to a decoder whose binary mode is set from binary; log is the expected Text(), and
// ok says whether every Feed call should succeed.
struct DecodeCase {
    const char* what;
    std::vector<uint8_t> stream;
    bool binary;
    const char* log;
    bool ok;
};

TEST(TelnetDecoder, GivesTheSameResultHoweverTheStreamIsSplit) {
    const DecodeCase cases[] = {
        {"plain data", {0x41, 0x00, 0x42}, true, "D:410042", true},
        {"doubled IAC is one FFh", {0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xFF}, true, "D:41ff42ff", true},
        {"negotiation between data", {0x41, 0xFF, WILL, 0x01, 0x42}, true, "D:41 N:fb01 D:42", true},
        {"subnegotiation with doubled IACs",
         {0xFF, SB, 44, 0x65, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, SE, 0x43}, true,
         "S:2c:65000100ff D:43", true},
        {"empty subnegotiation", {0xFF, SB, 44, 0xFF, SE}, true, "S:2c:", true},
        {"commands without meaning are skipped", {0x41, 0xFF, NOP, 0x42, 0xFF, 249, 0xFF, SE}, true,
         "D:4142", true},
        {"CR NUL outside binary mode", {0x0D, 0x00, 0x41, 0x0D, 0x0A, 0x0D, 0xFF, 0xFF}, false,
         "D:0d410d0a0dff", true},
        {"CR NUL kept in binary mode", {0x0D, 0x00}, true, "D:0d00", true},
        {"IAC then a stray byte in a subnegotiation",
         {0x41, 0xFF, SB, 44, 0x6B, 0xFF, 0x41, 0x42}, true, "D:41", false},
        {"body refused by the owner", {0x41, 0xFF, SB, 44, 0xEE, 0xFF, SE, 0x42}, true,
         "D:41 S:2c:ee", false},
        {"body at the limit", {0xFF, SB, 44, 1, 2, 3, 4, 5, 6, 7, 0xFF, 0xFF, 0xFF, SE}, true,
         "S:2c:01020304050607ff", true},
        {"body over the limit", {0x41, 0xFF, SB, 44, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF, SE}, true,
         "D:41", false},
    };
    for (const DecodeCase& c : cases) {
        // Whole, split at every point, and byte by byte.
        for (size_t split = 0; split <= c.stream.size() + 1; ++split) {
            // The cases "body at the limit" (eight body bytes once FFh is undoubled) and "body
            // over the limit" (nine) are written against this 8.
            TDecoder d(8);
            d.SetBinary(c.binary);
            LogSink sink;
            bool ok = true;
            // Split 0 and a split equal to the size feed the whole stream in one call beside an
            // empty one. ok is ANDed, so a single failed Feed makes the whole run fail.
            if (split <= c.stream.size()) {
                ok = d.Feed(c.stream.data(), split, sink) && ok;
                ok = d.Feed(c.stream.data() + split, c.stream.size() - split, sink) && ok;
            } else {
                for (uint8_t b : c.stream) ok = d.Feed(&b, 1, sink) && ok;
            }
            EXPECT_EQ(sink.Text(), c.log) << c.what << " split " << split;
            EXPECT_EQ(ok, c.ok) << c.what << " split " << split;
            // Failed() must agree with the combined result at every split, not only for the whole
            // stream.
            EXPECT_EQ(d.Failed(), !c.ok) << c.what;
        }
    }
}

// IAC followed by 00 inside a subnegotiation is malformed. After it, even plain data (41) is
// refused and reaches no sink method, so the log stays empty.
TEST(TelnetDecoder, StaysFailedAfterAMalformedStream) {
    TDecoder d(8);
    LogSink sink;
    const uint8_t bad[] = {0xFF, SB, 44, 0xFF, 0x00};
    EXPECT_FALSE(d.Feed(bad, sizeof bad, sink));
    const uint8_t more[] = {0x41};
    EXPECT_FALSE(d.Feed(more, 1, sink));
    EXPECT_TRUE(sink.log.empty());
}

// Outside binary mode a NUL follows every CR, so 0d 00 becomes 0d 00 00 and 0d 0a becomes 0d 00
// 0a; in binary mode only FFh is doubled. In the subnegotiation the body's FF is doubled before
// the closing IAC SE (ff f0).
TEST(TelnetEncoder, DoublesIacInDataAndBodies) {
    const uint8_t data[] = {0x41, 0xFF, 0x0D, 0x00, 0x0D, 0x0A};
    std::vector<uint8_t> out;
    AppendData(out, data, sizeof data, true);
    EXPECT_EQ(Hex(out), "41ffff0d000d0a");
    out.clear();
    AppendData(out, data, sizeof data, false);
    EXPECT_EQ(Hex(out), "41ffff0d00000d000a");
    out.clear();
    const uint8_t body[] = {0x01, 0x00, 0x01, 0x00, 0xFF};
    AppendSubnegotiation(out, 44, body, sizeof body);
    AppendNegotiation(out, DO, 0);
    EXPECT_EQ(Hex(out), "fffa2c0100010" "0ffffff" "f0" "fffd00");
}

TEST(TelnetOptions, AnswersWithoutLoopsAndAgreesOnlyToWhatItSupports) {
    // Start sends WILL (fb) for the first list's options and DO (fd) for the second's: WILL for 00
    // and 2c, DO for 00 and 03.
    TOptions o({OPT_BINARY, OPT_COM_PORT}, {OPT_BINARY, OPT_SGA});
    std::vector<uint8_t> out;
    o.Start(out);
    EXPECT_EQ(Hex(out), "fffb00" "fffd00" "fffd03" "fffb2c");
    EXPECT_EQ(o.Local(OPT_COM_PORT), TOptions::TState::Asked);

    struct Step {
        uint8_t verb, option;
        const char* answer;
    };
    // Each answer is exactly what Receive appends for that step; an empty answer means no reply is
    // sent.
    const Step steps[] = {
        {DO, OPT_BINARY, ""},          // our request agreed
        {DO, OPT_BINARY, ""},          // already in force
        {WILL, OPT_SGA, ""},           // our request agreed
        {WILL, OPT_ECHO, "fffe01"},    // not wanted
        {DO, OPT_ECHO, "fffc01"},      // not performed
        {DONT, OPT_COM_PORT, ""},      // our request refused: no answer
        {DO, OPT_COM_PORT, "fffb2c"},  // asked again later: agreed
        {WILL, OPT_BINARY, ""},        // our request agreed
        {WONT, OPT_BINARY, "fffe00"},  // turned off: acknowledged
        {WONT, OPT_BINARY, ""},        // already off
        {DONT, OPT_BINARY, "fffc00"},
        {DO, OPT_BINARY, "fffb00"},    // asked by the peer
        {WILL, 99, "fffe63"},
        {WILL, 99, "fffe63"},          // a refusal each time, never a loop
    };
    for (const Step& s : steps) {
        out.clear();
        o.Receive(s.verb, s.option, out);
        EXPECT_EQ(Hex(out), s.answer) << int(s.verb) << " " << int(s.option);
    }
    // COM_PORT ends agreed because the later DO follows the DONT. BINARY's local side is on again
    // after DONT then DO, while its remote side stays off after WONT.
    EXPECT_EQ(o.Local(OPT_COM_PORT), TOptions::TState::Yes);
    EXPECT_EQ(o.Local(OPT_BINARY), TOptions::TState::Yes);
    EXPECT_EQ(o.Remote(OPT_BINARY), TOptions::TState::No);
    EXPECT_EQ(o.Remote(OPT_SGA), TOptions::TState::Yes);
}

}  // namespace
