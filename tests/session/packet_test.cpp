// The capture's packets: bytes of one port and direction go into one packet
// until the line has been silent for the gap, reckoned from the stamps and
// the time the bytes take on the line at the port's settings; the other
// events of a port end its packets; what comes out keeps the order in which
// things began; and a packet is let go when its gap has passed, not when the
// next byte comes.

#include "session/PacketBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kT0 = 1'700'000'000'000'000'000;
constexpr int64_t kMs = 1'000'000;

TSessionEvent Bytes(uint8_t port, TSessionKind kind, int64_t timeNs, std::string bytes) {
    return {timeNs, port, static_cast<uint16_t>(port + 1), kind, 0, std::move(bytes)};
}

// "A<abc" (received), "B>xy" (sent), "A:Lines" for the rest.
std::string Shown(const std::vector<TSessionEvent>& events) {
    std::string s;
    for (const TSessionEvent& e : events) {
        if (!s.empty()) s += ' ';
        s += e.Port == 0 ? 'A' : 'B';
        if (e.Kind == TSessionKind::Received) s += "<" + e.Bytes;
        else if (e.Kind == TSessionKind::Sent) s += ">" + e.Bytes;
        else s += ":" + std::to_string(static_cast<int>(e.Kind));
    }
    return s;
}

TEST(PacketBuilder, SettingsGiveTheCharacterTimeAndTheGap) {
    const struct {
        const char* Text;
        int64_t CharacterNs;  // start, data, parity and stop bits at the rate
        int64_t GapNs;
    } kCases[] = {
        {"/dev/ttyUSB0 9600 8N1", 1'041'667, 3'645'834},
        {"cable:lab:A 19200 7E1.5", 546'875, 2'000'000},  // 10.5 bits; 3.5 characters are less than the floor
        {"/dev/pts/3 1200 8O2", 10'000'000, 35'000'000},
        {"tcp://host:4001   300  5N1  ", 23'333'333, 81'666'665},
        {"rfc2217://h:1 115200 8N1", 86'806, 2'000'000},  // the floor
        // With the flow control after them, as Opened and Settings say it.
        {"/dev/ttyUSB0 9600 8N1, przepływ: RTS/CTS", 1'041'667, 3'645'834},
        {"1200 8O2, przepływ: brak", 10'000'000, 35'000'000},
        // Not settings: the floor alone.
        {"", 0, 2'000'000},
        {"/dev/ttyS0", 0, 2'000'000},
        {"/dev/ttyS0 9600 9N1", 0, 2'000'000},
        {"/dev/ttyS0 0 8N1", 0, 2'000'000},
        {"/dev/ttyS0 96k 8N1", 0, 2'000'000},
        {"/dev/ttyS0 9600 8X1", 0, 2'000'000},
        {"/dev/ttyS0 9600 8N3", 0, 2'000'000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Text);
        TPacketBuilder builder;
        builder.SetSettings(0, "/dev/ttyS9 2400 8N1");  // replaced, not kept
        builder.SetSettings(0, c.Text);
        EXPECT_EQ(builder.CharacterNs(0), c.CharacterNs);
        EXPECT_EQ(builder.GapNs(0), c.GapNs);
        EXPECT_EQ(builder.CharacterNs(1), 0);
    }
    TPacketBuilder fixed(TPacketGap{7 * kMs});
    fixed.SetSettings(1, "/dev/ttyS0 9600 8N1");
    EXPECT_EQ(fixed.GapNs(1), 7 * kMs);
}

// Two Modbus RTU requests of 8 bytes as a port reads them, with the pause
// between them given; everything else as the case says.
struct TPaced {
    const char* Name;
    const char* Settings;
    TPacketGap Gap;
    int64_t PauseNs;       // the silence between the two frames
    size_t BytesPerRead;   // how many bytes each read holds
    int64_t InsideNs;      // a silence after the third byte of each frame
    const char* Packets;
};

std::vector<TSessionEvent> PacedReads(const TPaced& c, int64_t characterNs) {
    const std::string frames[2] = {"abcdefgh", "ABCDEFGH"};
    std::vector<TSessionEvent> reads;
    int64_t line = kT0;  // when the line falls silent
    for (const std::string& frame : frames) {
        std::string read;
        int64_t firstCame = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            line += characterNs;
            if (read.empty()) firstCame = line;
            read += frame[i];
            if (read.size() == c.BytesPerRead || i + 1 == frame.size()) {
                // A read is stamped with its first byte's arrival.
                reads.push_back(Bytes(0, TSessionKind::Received, firstCame, read));
                read.clear();
            }
            if (i == 2) line += c.InsideNs;
        }
        line += c.PauseNs;
    }
    return reads;
}

TEST(PacketBuilder, PacedFramesBecomePacketsByTheSilenceBetweenThem) {
    const char* const k9600 = "/dev/ttyUSB0 9600 8N1";
    const char* const k115200 = "/dev/ttyUSB0 115200 8N1";
    const TPaced kCases[] = {
        {"9600, default", k9600, {}, 20 * kMs, 1, 0, "A<abcdefgh A<ABCDEFGH"},
        {"115200, default", k115200, {}, 20 * kMs, 1, 0, "A<abcdefgh A<ABCDEFGH"},
        {"9600, gap 0: a packet per read", k9600, {0}, 20 * kMs, 1, 0,
         "A<a A<b A<c A<d A<e A<f A<g A<h A<A A<B A<C A<D A<E A<F A<G A<H"},
        {"9600, gap 0, reads of 3", k9600, {0}, 20 * kMs, 3, 0, "A<abc A<def A<gh A<ABC A<DEF A<GH"},
        {"9600, a gap longer than the pause merges the frames", k9600, {50 * kMs}, 20 * kMs, 1, 0,
         "A<abcdefghABCDEFGH"},
        // Reads of several bytes, stamped at the first, whose bytes came a
        // character apart: a stamp-to-stamp reckoning would cut them.
        {"9600, reads of 4", k9600, {}, 20 * kMs, 4, 0, "A<abcdefgh A<ABCDEFGH"},
        // Modbus RTU: silence of 3 characters keeps the frame, 4 end it.
        {"9600, 3 characters inside", k9600, {}, 20 * kMs, 1, 3 * 1'041'667, "A<abcdefgh A<ABCDEFGH"},
        {"9600, 4 characters inside", k9600, {}, 20 * kMs, 1, 4 * 1'041'667, "A<abc A<defgh A<ABC A<DEFGH"},
        // At 115200 3.5 characters are 0.3 ms: the floor keeps a frame
        // whose bytes a loaded machine stamps 1.5 ms apart.
        {"115200, the floor", k115200, {}, 20 * kMs, 1, 3 * kMs / 2, "A<abcdefgh A<ABCDEFGH"},
        {"115200, past the floor", k115200, {}, 20 * kMs, 1, 3 * kMs, "A<abc A<defgh A<ABC A<DEFGH"},
        {"9600, frames 3 ms apart at a gap of 2 ms", k9600, {2 * kMs}, 3 * kMs, 1, 0, "A<abcdefgh A<ABCDEFGH"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        TPacketBuilder builder(c.Gap);
        builder.SetSettings(0, c.Settings);
        const std::vector<TSessionEvent> reads = PacedReads(c, builder.CharacterNs(0));
        std::vector<TSessionEvent> out;
        for (const TSessionEvent& e : reads) builder.Add(e, out);
        builder.Flush(out);
        EXPECT_EQ(Shown(out), c.Packets);
        // A packet's stamp is its first read's.
        size_t read = 0;
        for (const TSessionEvent& packet : out) {
            ASSERT_LT(read, reads.size());
            EXPECT_EQ(packet.TimeNs, reads[read].TimeNs) << packet.Bytes;
            size_t taken = 0;
            while (taken < packet.Bytes.size() && read < reads.size()) taken += reads[read++].Bytes.size();
        }
    }
}

// A packet is let go once its gap has passed, without the next byte; what
// came after it waits for it, except what ends it; a write keeps the line
// busy for its bytes' time.
TEST(PacketBuilder, PacketsGoOutWhenTheirGapPassesAndInTheOrderTheyBegan) {
    TPacketBuilder builder;
    builder.SetSettings(0, "/dev/ttyS0 9600 8N1");
    builder.SetSettings(1, "/dev/ttyS1 9600 8N1");
    const int64_t gap = builder.GapNs(0);
    std::vector<TSessionEvent> out;
    EXPECT_FALSE(builder.NextDue());

    builder.Add(Bytes(0, TSessionKind::Received, kT0, "ab"), out);
    // Another port's note waits behind A's open packet.
    builder.Add({kT0 + kMs, 1, 2, TSessionKind::Note, 0, "uwaga"}, out);
    EXPECT_EQ(Shown(out), "");
    // Its second byte came a character after the first.
    const int64_t due = kT0 + builder.CharacterNs(0) + gap;
    ASSERT_TRUE(builder.NextDue());
    EXPECT_EQ(*builder.NextDue(), due);
    builder.Due(due - 1, out);
    EXPECT_EQ(Shown(out), "");
    builder.Due(due, out);
    EXPECT_EQ(Shown(out), "A<ab B:8");
    EXPECT_FALSE(builder.NextDue());

    // The port's own event ends its packets at once, both directions.
    out.clear();
    const int64_t t1 = kT0 + 100 * kMs;
    builder.Add(Bytes(0, TSessionKind::Received, t1, "x"), out);
    builder.Add(Bytes(0, TSessionKind::Sent, t1 + kMs, "y"), out);
    builder.Add(Bytes(1, TSessionKind::Received, t1 + kMs, "y"), out);
    builder.Add({t1 + kMs, 0, 1, TSessionKind::Lines, 0x10, {}}, out);
    EXPECT_EQ(Shown(out), "A<x A>y");
    builder.Add(Bytes(0, TSessionKind::Received, t1 + 2 * kMs, "z"), out);
    builder.Flush(out);
    EXPECT_EQ(Shown(out), "A<x A>y B<y A:2 A<z");

    // Writes: 8 bytes take 8.3 ms to go out; one handed over 2 ms later
    // follows them on the line, one 30 ms later comes after a silence.
    out.clear();
    const int64_t t2 = t1 + 100 * kMs;
    builder.Add(Bytes(1, TSessionKind::Sent, t2, "01030000"), out);
    builder.Add(Bytes(1, TSessionKind::Sent, t2 + 2 * kMs, "0001"), out);
    EXPECT_EQ(*builder.NextDue(), t2 + 12 * builder.CharacterNs(1) + gap);
    builder.Add(Bytes(1, TSessionKind::Sent, t2 + 30 * kMs, "8405"), out);
    builder.Flush(out);
    EXPECT_EQ(Shown(out), "B>010300000001 B>8405");
    EXPECT_EQ(out[0].TimeNs, t2);
    EXPECT_EQ(out[1].TimeNs, t2 + 30 * kMs);
}

// A line that never falls silent is still written, in bounded packets.
TEST(PacketBuilder, ALineThatNeverFallsSilentIsCutBySizeAndSpan) {
    TPacketBuilder builder(TPacketGap{5 * kMs});
    std::vector<TSessionEvent> out;
    const std::string block(40'000, 'x');
    for (int i = 0; i < 3; ++i) builder.Add(Bytes(0, TSessionKind::Received, kT0 + i * kMs, block), out);
    builder.Flush(out);
    ASSERT_EQ(out.size(), 3u);  // two blocks pass the size
    for (const TSessionEvent& e : out) EXPECT_EQ(e.Bytes.size(), block.size());

    out.clear();
    const int64_t span = TPacketBuilder::kMaxSpanNs;
    const int64_t every = 4 * kMs;
    for (int64_t t = 0; t <= span; t += every) builder.Add(Bytes(1, TSessionKind::Received, kT0 + t, "y"), out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Bytes.size(), static_cast<size_t>(span / every));
    EXPECT_EQ(*builder.NextDue(), kT0 + span + 5 * kMs);
}

}  // namespace
