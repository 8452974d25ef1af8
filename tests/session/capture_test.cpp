/*
 * Writes a two-port session holding every event kind through TCaptureWriter into a pcapng file and
 * reads it back with TCaptureReader, comparing events through their printed form. Where tshark is
 * installed, it also checks that the analyser sees the same interfaces, directions, times, lengths
 * and comments. The reader is run over the file cut at every length, edited at chosen fields,
 * randomly damaged, extended with blocks it does not know, built by hand from older packet block
 * types, and fed through a pipe or a FIFO with a stop event. ReadAll gathers each run's events,
 * its Truncated flag and its one-line Error. The writer side covers rotation by size or time, the
 * names of rotated files, and files that cannot be written.
 */
#include "platform/serial/SerialTypes.h"
#include "platform/system/ByteOrder.h"
#include "session/CaptureFormat.h"
#include "session/CaptureReader.h"
#include "session/CaptureWriter.h"

#include "common/TempFolder.h"
#include "common/Tshark.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using testcommon::TTempFolder;

namespace {

// A fixed start time in nanoseconds since the epoch. Events are offsets from it, so
// Nanoseconds(kStart) prints 1700000000.123456789.
constexpr int64_t kStart = 1'700'000'000'123'456'789;

TSessionEvent Event(int64_t dt, uint8_t port, uint16_t com, TSessionKind kind, uint32_t value, std::string bytes) {
    // The fields follow TSessionEvent's aggregate order: time, port slot, COM number, kind, value,
    // bytes.
    return {kStart + dt, port, com, kind, value, std::move(bytes)};
}

// Every kind on both ports, as a session with two devices goes.
std::vector<TSessionEvent> Session() {
    std::string all;
    // All 256 byte values, NUL included, so one Received event carries every byte through the file
    // and back.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    using K = TSessionKind;
    return {
        Event(0, 0, 3, K::Opened, 0, "/dev/ttyUSB0 115200 8N1"),
        Event(1, 1, 4, K::Opened, 0, "cable:zelvik:B 9600 7E1"),
        Event(1'000, 0, 3, K::Sent, 0, "hello\r\n"),
        Event(1'001, 1, 4, K::Received, 0, "hello\r\n"),
        Event(2'000'000, 1, 4, K::Lines, MS_CTS_ON | MS_RLSD_ON, ""),
        Event(3'000'000, 0, 3, K::LineError, CE_FRAME | CE_OVERRUN, ""),
        Event(999'999'999, 0, 3, K::Received, 0, all),
        Event(1'000'000'000, 1, 4, K::Sent, 0, ""),
        Event(5'000'000'007, 0, 3, K::Unplugged, 0, ""),
        Event(6'000'000'000, 0, 3, K::Reconnected, 0, "/dev/ttyUSB0 115200 8N1"),
        Event(6'000'000'001, 1, 4, K::Note, 0xFFFFFFFF, "przerwa: 12 bajtów utracono"),
        // What the program itself did.
        Event(6'100'000'000, 0, 3, K::Settings, 0, "19200 8E1, przepływ: RTS/CTS"),
        Event(6'200'000'000, 0, 3, K::OutputLines, kOutRts, ""),
        Event(6'300'000'000, 1, 4, K::Break, 1, ""),
        Event(6'300'250'000, 1, 4, K::Break, 0, ""),
        Event(6'400'000'000, 0, 3, K::Bridge, kBridgeOn | kBridgeLines, ""),
        Event(6'500'000'000, 1, 4, K::Bridge, 0, "port COM4 zamknięty"),
        Event(6'600'000'000, 1, 4, K::Reconnect, 1, ""),
        Event(6'700'000'000, 1, 4, K::ReconnectWait, 2, "Device COM4 is not connected."),
        Event(7'000'000'000, 1, 4, K::Closed, 0, ""),
        Event(7'000'000'100, 0, 3, K::Closed, 0, ""),
    };
}

std::string Show(const TSessionEvent& e) {
    std::ostringstream s;
    // Only the first 40 bytes are printed, so a test that cares about longer payloads compares
    // Bytes on its own, as the first test does.
    s << e.TimeNs << " port " << int(e.Port) << " COM" << e.ComNumber << " kind " << int(e.Kind) << " value "
      << e.Value << " bytes " << e.Bytes.size() << " '" << e.Bytes.substr(0, 40) << "'";
    return s.str();
}

std::vector<std::string> Shown(const std::vector<TSessionEvent>& events) {
    std::vector<std::string> lines;
    for (const TSessionEvent& e : events) lines.push_back(Show(e));
    return lines;
}

struct TRead {
    std::vector<TSessionEvent> Events;
    bool Truncated = false;
    std::string Error;
};

// Calls Next until it yields nothing, then records how the reading ended: cut short, failed with a
// message, or neither.
TRead ReadAll(TCaptureReader& reader) {
    TRead r;
    while (std::optional<TSessionEvent> e = reader.Next()) r.Events.push_back(*e);
    r.Truncated = reader.Truncated();
    r.Error = reader.Error();
    return r;
}

TRead ReadAll(const std::string& path) {
    TCaptureReader reader(path);
    return ReadAll(reader);
}

// Writes the events, returning the file's size after its header and after each event.
std::vector<uint64_t> WriteAll(const std::string& path, const std::vector<TSessionEvent>& events) {
    // Both ports are described with empty text before Open, as the writer needs them named up
    // front.
    TCaptureWriter writer(path, "Zelvik test");
    writer.DescribePort(0, 3, "");
    writer.DescribePort(1, 4, "");
    std::vector<uint64_t> ends;
    // The file's size is taken with stat after each step. The cut test uses these sizes as the
    // block ends of each event, so they hold only if each Write has reached the file by the time
    // it returns.
    auto size = [&] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return static_cast<uint64_t>(st.st_size);
    };
    EXPECT_TRUE(writer.Open()) << writer.Error();
    // ends[0] is the size once Open has written the section header and whatever follows it, and
    // ends[i + 1] is the size after event i.
    ends.push_back(size());
    for (const TSessionEvent& e : events) {
        EXPECT_TRUE(writer.Write(e)) << writer.Error();
        ends.push_back(size());
    }
    writer.Close();
    EXPECT_EQ(writer.Error(), "");
    return ends;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spill(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Splits the value into whole seconds and a nine-digit fraction, the way tshark prints
// frame.time_epoch. This holds for the non-negative times used here.
std::string Nanoseconds(int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(ns / 1'000'000'000),
                  static_cast<long long>(ns % 1'000'000'000));
    return text;
}

}  // namespace

TEST(Capture, EveryKindReadsBackAsWrittenAndTheAnalyserSeesTheSame) {
    TTempFolder folder("capture");
    const std::string path = folder.File("session.pcapng");
    const std::vector<TSessionEvent> events = Session();
    WriteAll(path, events);

    const TRead read = ReadAll(path);
    EXPECT_EQ(read.Error, "");
    EXPECT_FALSE(read.Truncated);
    EXPECT_EQ(Shown(read.Events), Shown(events));
    for (size_t i = 0; i < std::min(read.Events.size(), events.size()); ++i)
        EXPECT_EQ(read.Events[i].Bytes, events[i].Bytes) << i;

    // The reader checks above run without tshark; only the analyser comparison is skipped.
    if (!testcommon::HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
    const auto t = testcommon::TsharkFields(
        path, {"frame.interface_id", "frame.interface_name", "frame.packet_flags_direction", "frame.time_epoch",
               "frame.len", "frame.comment"});
    ASSERT_TRUE(t.Run.Succeeded()) << t.Run.Tail() << t.Run.errors;
    ASSERT_EQ(t.Rows.size(), events.size()) << t.Run.output;
    for (size_t i = 0; i < events.size(); ++i) {
        const TSessionEvent& e = events[i];
        const std::vector<std::string>& row = t.Rows[i];
        ASSERT_EQ(row.size(), 6u) << t.Run.output;
        const bool data = e.Kind == TSessionKind::Received || e.Kind == TSessionKind::Sent;
        const std::string letter = e.Port == 0 ? "A" : "B";
        // Data events go on interface Port and the others on 2 + Port, whose name ends in "
        // events". For example, port 1's Lines event is on interface 3, named "B: COM4 events".
        EXPECT_EQ(row[0], std::to_string(data ? e.Port : 2 + e.Port)) << i;
        EXPECT_EQ(row[1], letter + ": COM" + std::to_string(e.ComNumber) + (data ? "" : " events")) << i;
        // Only data frames carry a direction: inbound 1 for Received, outbound 2 for Sent.
        EXPECT_EQ(row[2], !data ? "" : e.Kind == TSessionKind::Received ? "0x00000001" : "0x00000002") << i << " " << t.Run.output;
        EXPECT_EQ(row[3], Nanoseconds(e.TimeNs)) << i;
        // A non-data frame is 7 bytes longer than its text. For example, the first Opened event's
        // 23-byte text gives a frame length of 30.
        EXPECT_EQ(row[4], std::to_string(data ? e.Bytes.size() : 7 + e.Bytes.size())) << i;
        if (!data) {
            EXPECT_FALSE(row[5].empty()) << i;
        }
    }
    EXPECT_EQ(t.Rows[0][5], "otwarty: /dev/ttyUSB0 115200 8N1");
    // The Lines value is spelled out line by line, and the LineError flags are listed as words.
    EXPECT_EQ(t.Rows[4][5], "CTS=1 DSR=0 RING=0 RLSD=1");
    EXPECT_EQ(t.Rows[5][5], "błąd linii: OVERRUN FRAME");
    // The program's own events, in their order in the session.
    const std::vector<std::string> program = {
        "ustawienia: 19200 8E1, przepływ: RTS/CTS",
        "linie wyjściowe: RTS=1 DTR=0",
        "przerwa: włączona",
        "przerwa: wyłączona",
        "most A ↔ B: włączony (z liniami modemowymi)",
        "most A ↔ B: zatrzymany, port COM4 zamknięty",
        "ponowne łączenie: włączone",
        "ponowne łączenie: próba 2 nieudana, czeka dalej: Device COM4 is not connected.",
    };
    std::vector<std::string> comments;
    // Relies on every kind from Settings onward in the enum being one of the program's own events;
    // in Session these are the events from index 11 on.
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].Kind >= TSessionKind::Settings) comments.push_back(t.Rows[i][5]);
    EXPECT_EQ(comments, program);

    // The bytes themselves: "hello\r\n" sent by A.
    const testcommon::TChildRun hex = testcommon::Tshark(path, {"-x", "-Y", "frame.number == 3"});
    ASSERT_TRUE(hex.Succeeded()) << hex.Tail() << hex.errors;
    EXPECT_NE(hex.output.find("68 65 6c 6c 6f 0d 0a"), std::string::npos) << hex.output;
}

TEST(Capture, AFileCutAnywhereReadsItsWholeBlocksQuietly) {
    TTempFolder folder("capture");
    const std::string path = folder.File("whole.pcapng");
    const std::vector<TSessionEvent> events = Session();
    const std::vector<uint64_t> ends = WriteAll(path, events);
    const std::string bytes = Slurp(path);
    // The file ends at the last size WriteAll measured, so Close adds nothing after the last
    // event.
    ASSERT_EQ(bytes.size(), ends.back());

    // Where each block ends, the header's included.
    std::vector<size_t> boundaries;
    // Walks the blocks by the total length stored at offset 4 of each one. The first boundary is
    // the end of the section header.
    for (size_t at = 0; at < bytes.size();) {
        at += LoadLe32(bytes.data() + at + 4);
        boundaries.push_back(at);
    }
    ASSERT_EQ(boundaries.back(), bytes.size());

    const std::string cut = folder.File("cut.pcapng");
    for (size_t length = 1; length <= bytes.size(); ++length) {
        Spill(cut, bytes.substr(0, length));
        const TRead read = ReadAll(cut);
        size_t whole = 0;
        while (whole < events.size() && ends[whole + 1] <= length) ++whole;
        const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), length) != boundaries.end();
        // Cut inside its section header, a file was never a capture.
        if (length < boundaries.front()) {
            ASSERT_EQ(read.Error.find("not a capture file"), 0u) << "cut at " << length << ": " << read.Error;
            ASSERT_FALSE(read.Truncated) << "cut at " << length;
            ASSERT_EQ(read.Events.size(), 0u) << "cut at " << length;
            continue;
        }
        // Past the section header, a cut is never an error. It reads as Truncated only when it
        // falls inside a block, and it returns exactly the whole events.
        ASSERT_EQ(read.Error, "") << "cut at " << length;
        ASSERT_EQ(read.Truncated, !atBoundary) << "cut at " << length;
        ASSERT_EQ(read.Events.size(), whole) << "cut at " << length;
        for (size_t i = 0; i < whole; ++i) ASSERT_EQ(Show(read.Events[i]), Show(events[i])) << "cut at " << length;
    }
}

namespace {

void Put32(std::string& s, size_t at, uint32_t v) { StoreLe32(&s[at], v); }

uint32_t Le32At(const std::string& s, size_t at) { return LoadLe32(s.data() + at); }

std::string Le(uint32_t v, int bytes = 4) {
    std::string s;
    if (bytes == 2)
        AppendLe16(s, static_cast<uint16_t>(v));
    else
        AppendLe32(s, v);
    return s;
}

// One option, padded to its word.
std::string Option(uint16_t code, const std::string& value) {
    std::string o = Le(code, 2) + Le(static_cast<uint32_t>(value.size()), 2) + value;
    // An option is a 16-bit code, the 16-bit unpadded length, the value, and zeros up to the next
    // four-byte boundary. For example, a 7-byte name gives 4 + 7 + 1 = 12 bytes.
    return o + std::string((4 - value.size() % 4) % 4, '\0');
}

// For example, 5 bytes get 3 zeros, and a multiple of four gets none.
std::string Padded(const std::string& data) { return data + std::string((4 - data.size() % 4) % 4, '\0'); }

// An 8-byte head of type and total length, the body, and a 4-byte trailer that repeats the length.
// For example, Block(1, eight zeros) is 20 bytes, with 20 at offsets 4 and 16. The result is
// word-aligned only if the body is.
std::string Block(uint32_t type, const std::string& body) {
    std::string b(8, '\0');
    Put32(b, 0, type);
    b += body;
    b += std::string(4, '\0');
    Put32(b, 4, static_cast<uint32_t>(b.size()));
    Put32(b, b.size() - 4, static_cast<uint32_t>(b.size()));
    return b;
}

}  // namespace

TEST(Capture, BrokenFilesSayWhatIsWrongInOneLine) {
    TTempFolder folder("capture");
    const std::string good = folder.File("good.pcapng");
    const std::vector<uint64_t> ends = WriteAll(good, Session());
    const std::string bytes = Slurp(good);
    // Everything Open wrote comes before the first event's block.
    const size_t header = ends.front();
    const size_t first = ends[1];  // the first packet's block: [header, first)

    // A fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());

    auto edited = [&](size_t at, uint32_t value) {
        std::string b = bytes;
        Put32(b, at, value);
        return b;
    };
    // A section header, then one interface block more than a section may have.
    const size_t shb = Le32At(bytes, 4);
    std::string crowded = bytes.substr(0, shb);
    const std::string idb = Block(1, std::string(8, '\0'));
    for (size_t i = 0; i <= pcapng::kMaxInterfaces; ++i) crowded += idb;
    const std::string crowdedError = "damaged block at offset " +
                                     std::to_string(shb + pcapng::kMaxInterfaces * idb.size()) + ": more than " +
                                     std::to_string(pcapng::kMaxInterfaces) + " interfaces in one section";

    // Offset 8 of the file is the section header's byte-order magic. As an enhanced packet block
    // lays them out, header + 4 is the first packet block's leading length, first - 4 its trailing
    // length, header + 8 its interface id and header + 20 its captured length. The last case
    // appends a second section header with a bad magic to a good file, so every event is read
    // before the error.
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Error;
        size_t Events;
    } kCases[] = {
        {"empty", "", "not a capture file (the file is empty)", 0},
        {"one byte of a header", bytes.substr(0, 1), "not a capture file (it ends inside its section header)", 0},
        {"four bytes of a header", bytes.substr(0, 4), "not a capture file (it ends inside its section header)",
         0},
        {"too many interfaces", crowded, crowdedError, 0},
        {"random bytes", noise, "not a capture file", 0},
        {"a text", "Zelvik\n", "not a capture file", 0},
        {"no byte-order mark", edited(8, 0x12345678), "not a capture file", 0},
        {"a length past the end", edited(header + 4, 0x7FFFFFF0), "damaged block at offset", 0},
        {"lengths that differ", edited(first - 4, static_cast<uint32_t>(first - header + 4)),
         "damaged block at offset", 0},
        {"a length under a block's head", edited(header + 4, 8), "damaged block at offset", 0},
        {"a length off the word", edited(header + 4, 33), "damaged block at offset", 0},
        {"an unknown interface", edited(header + 8, 9), "damaged block at offset", 0},
        {"a packet past its block", edited(header + 20, 0x1000), "damaged block at offset", 0},
        {"a second section's header damaged", bytes + edited(8, 0x12345678).substr(0, header),
         "damaged block at offset", Session().size()},
    };
    const std::string path = folder.File("broken.pcapng");
    for (const auto& c : kCases) {
        Spill(path, c.Bytes);
        const TRead read = ReadAll(path);
        EXPECT_EQ(read.Error.find(c.Error), 0u) << c.Name << ": " << read.Error;
        // Every error is a single line, and an error never comes together with Truncated.
        EXPECT_EQ(read.Error.find('\n'), std::string::npos) << c.Name;
        EXPECT_FALSE(read.Truncated) << c.Name;
        EXPECT_EQ(read.Events.size(), c.Events) << c.Name;
    }
    EXPECT_NE(ReadAll(folder.File("missing")).Error, "");
    // A missing file gives some error, and a directory gives exactly this text.
    EXPECT_EQ(ReadAll(folder.Path()).Error, "is a directory");
}

// Random damage: whatever the bytes say, the reader stays within the file
// (the address sanitizer watches) and ends in one of its three ways.
TEST(Capture, RandomDamageEndsCleanlyCutOrWithOneLine) {
    TTempFolder folder("capture");
    const std::string good = folder.File("good.pcapng");
    WriteAll(good, Session());
    const std::string bytes = Slurp(good);
    const std::string path = folder.File("damaged.pcapng");
    std::mt19937 random(2024);
    for (int round = 0; round < 400; ++round) {
        std::string b = bytes;
        // Each round sets 1 to 4 random bytes, and every third round also cuts the file to a
        // random shorter length. Only how the reading ends is checked, not which events come out.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) b[random() % b.size()] = static_cast<char>(random());
        if (round % 3 == 0) b.resize(random() % b.size());
        Spill(path, b);
        const TRead read = ReadAll(path);
        EXPECT_EQ(read.Error.find('\n'), std::string::npos) << round;
        EXPECT_FALSE(read.Truncated && !read.Error.empty()) << round;
    }
}

TEST(Capture, UnknownBlocksAndOptionsAreSkipped) {
    TTempFolder folder("capture");
    const std::string good = folder.File("good.pcapng");
    const std::vector<TSessionEvent> events = Session();
    const std::vector<uint64_t> ends = WriteAll(good, events);
    std::string bytes = Slurp(good);
    // A block of a type we do not know between the header and the packets,
    // and an interface of another link type (Ethernet) with a packet of its
    // own, at the end.
    std::string idb(8, '\0');
    idb[0] = 1;  // link type 1
    std::string epb(20, '\0');
    // The writer's file holds interfaces 0 to 3, as the first test's ids show, so the interface
    // added below is number 4.
    epb[0] = 4;  // interface 4
    // Body offsets 12 and 16 are the captured and original lengths, both 4 for "abcd".
    epb[12] = epb[16] = 4;
    epb += "abcd";
    // Inserted right after what Open wrote. Twelve bytes of text plus four zeros keep the block
    // word-aligned.
    bytes.insert(ends.front(), Block(0x00000BAD, std::string("what is this") + std::string(4, '\0')));
    bytes += Block(1, idb) + Block(6, epb);
    const std::string path = folder.File("extra.pcapng");
    Spill(path, bytes);
    const TRead read = ReadAll(path);
    EXPECT_EQ(read.Error, "");
    EXPECT_FALSE(read.Truncated);
    // Neither the unknown block nor the other link type's packet yields an event.
    EXPECT_EQ(Shown(read.Events), Shown(events));
}

// Older writers' packets: a simple packet block (interface 0's, no time
// stamp of its own, cut to the interface's snap length) and an obsolete
// packet block (a 16-bit interface number and pack_flags), read as the
// analyser reads them.
TEST(Capture, SimpleAndObsoletePacketBlocksAreRead) {
    constexpr int64_t kSecond = 1'000'000'000;
    // Byte-order magic, version 1.0, a section length of all ones (unspecified), a
    // user-application option, and the end of options.
    const auto section = Block(0x0A0D0D0A, Le(0x1A2B3C4D) + Le(1, 2) + Le(0, 2) + std::string(8, '\xff') +
                                               Option(4, "older writer") + Option(0, ""));
    const auto idb = [](uint16_t link, uint32_t snap, const std::string& name) {
        // Link type, reserved field, snap length, an interface name, and a timestamp resolution of
        // 9, meaning 10^-9 seconds, so stamps are in nanoseconds.
        return Block(1, Le(link, 2) + Le(0, 2) + Le(snap) + Option(2, name) + Option(9, std::string(1, '\x09')) +
                            Option(0, ""));
    };
    const auto stamped = [](uint32_t type, uint32_t id, int64_t ns, const std::string& data, uint32_t flags) {
        // An obsolete packet block (type 2) has a 16-bit interface id followed by a 16-bit drop
        // count, while type 6 has a 32-bit id. The time stamp's high word comes first. The flags
        // option is added only when non-zero; 2 marks outbound, so "sent by B" reads as Sent.
        const std::string head = type == 2 ? Le(id, 2) + Le(0, 2) : Le(id);
        const auto t = static_cast<uint64_t>(ns);
        std::string options = flags ? Option(2, Le(flags)) + Option(0, "") : "";
        return Block(type, head + Le(static_cast<uint32_t>(t >> 32)) + Le(static_cast<uint32_t>(t)) +
                               Le(static_cast<uint32_t>(data.size())) + Le(static_cast<uint32_t>(data.size())) +
                               Padded(data) + options);
    };
    // The block holds the packet up to the snap length; `original` is how long it was.
    const auto simple = [](const std::string& data, size_t original = 0) {
        // A simple packet block holds only the original length and the data; it has no interface
        // id and no time stamp.
        return Block(3, Le(static_cast<uint32_t>(original ? original : data.size())) + Padded(data));
    };
    // A's snap length is 6 and B's is 0. The last simple block holds all 6 bytes it was given,
    // though its original length says 10.
    const std::string bytes = section + idb(147, 6, "A: COM3") + idb(147, 0, "B: COM4") +
                              stamped(6, 0, kStart, "first", 0) + simple("spb") +
                              stamped(2, 1, kStart + kSecond, "sent by B", 2) + stamped(2, 0, kStart + 2 * kSecond, "opb", 0) +
                              simple("012345", 10);
    TTempFolder folder("capture");
    const std::string path = folder.File("older.pcapng");
    Spill(path, bytes);

    using K = TSessionKind;
    const std::vector<TSessionEvent> expected = {
        Event(0, 0, 3, K::Received, 0, "first"),
        Event(0, 0, 3, K::Received, 0, "spb"),  // the time of the packet before it
        Event(kSecond, 1, 4, K::Sent, 0, "sent by B"),
        Event(2 * kSecond, 0, 3, K::Received, 0, "opb"),
        Event(2 * kSecond, 0, 3, K::Received, 0, "012345"),  // A's snap length
    };
    const TRead read = ReadAll(path);
    EXPECT_EQ(read.Error, "");
    EXPECT_FALSE(read.Truncated);
    EXPECT_EQ(Shown(read.Events), Shown(expected));

    // A simple packet longer than its block, or before any interface.
    std::string longer = section + idb(147, 0, "A") + simple("abcd");
    // This simple block is 20 bytes (8 head, 4 length, 4 data, 4 trailer), so size - 12 is its
    // original length. It is set to 9, while the block holds 4 bytes and the snap length is 0.
    Put32(longer, longer.size() - 12, 9);
    Spill(path, longer);
    EXPECT_EQ(ReadAll(path).Error.find("damaged block at offset"), 0u) << ReadAll(path).Error;
    // A simple packet block with no interface described before it.
    Spill(path, section + simple("abcd"));
    EXPECT_EQ(ReadAll(path).Error.find("damaged block at offset"), 0u) << ReadAll(path).Error;

    if (!testcommon::HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
    Spill(path, bytes);
    const auto t = testcommon::TsharkFields(path, {"frame.interface_id", "frame.cap_len"});
    ASSERT_TRUE(t.Run.Succeeded()) << t.Run.Tail() << t.Run.errors;
    // Captured lengths: 5 and 3 on A, 9 on B, then 3, and 6 cut to A's snap length.
    const std::vector<std::vector<std::string>> rows = {{"0", "5"}, {"0", "3"}, {"1", "9"}, {"0", "3"}, {"0", "6"}};
    EXPECT_EQ(t.Rows, rows) << t.Run.output;
}

// Through a pipe, fed a few bytes at a time: the same events as from the
// file, a cut tail taken as cut, and no size known.
TEST(Capture, AStreamReadsOnceAsTheFileDoes) {
    TTempFolder folder("capture");
    const std::string good = folder.File("good.pcapng");
    const std::vector<TSessionEvent> events = Session();
    WriteAll(good, events);
    const std::string bytes = Slurp(good);
    // The whole file, and the file cut 5 bytes before its end, inside the last block.
    for (const size_t length : {bytes.size(), bytes.size() - 5}) {
        SCOPED_TRACE(length);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Writing in 7-byte pieces splits blocks across reads, and closing the write end gives the
        // reader its end of stream.
        std::thread writer([&, in = fds[1]] {
            for (size_t at = 0; at < length; at += 7)
                if (::write(in, bytes.data() + at, std::min<size_t>(7, length - at)) < 0) break;
            ::close(in);
        });
        TCaptureReader reader(::fdopen(fds[0], "rb"));
        const TRead read = ReadAll(reader);
        writer.join();
        EXPECT_EQ(read.Error, "");
        const bool whole = length == bytes.size();
        EXPECT_EQ(read.Truncated, !whole);
        EXPECT_EQ(Shown(read.Events),
                  Shown(std::vector<TSessionEvent>(events.begin(), events.end() - (whole ? 0 : 1))));
        // A stream has no known size. Reading stops at the end of the last whole block: for the
        // cut stream, the file size minus the last block's length taken from its trailer.
        EXPECT_EQ(reader.Size(), 0u);
        EXPECT_EQ(reader.Position(), whole ? bytes.size() : bytes.size() - Le32At(bytes, bytes.size() - 4));
    }
}

// With a stop event: a FIFO reads as the file does, with the ports as the
// file began described; a FIFO that nobody opens, or whose writer stalls
// inside a block, waits only until the stop, which ends the reading as an
// end would, with no error and nothing taken for cut.
TEST(Capture, WithAStopEventAFifoReadsAsTheFileAndAStopEndsItsWaits) {
    TTempFolder folder("capture");
    const std::string good = folder.File("good.pcapng");
    const std::vector<TSessionEvent> events = Session();
    {
        TCaptureWriter writer(good, "Zelvik test");
        // This time both ports are described with text, so Described can be checked after reading.
        writer.DescribePort(0, 3, "/dev/ttyUSB0 115200 8E1");
        writer.DescribePort(1, 0, "cable:x:B 9600 8N1");
        ASSERT_TRUE(writer.Open()) << writer.Error();
        for (const TSessionEvent& e : events) ASSERT_TRUE(writer.Write(e)) << writer.Error();
        writer.Close();
    }
    const std::string bytes = Slurp(good);
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A manual-reset event, initially unset; each case resets it before it starts.
    const THandle stop = CreateEvent(true, false);

    const struct {
        const char* Name;
        size_t Written;    // then the writer closes; npos: it never opens
        bool HoldsOpen;    // the writer stalls after Written bytes
    } cases[] = {
        {"the whole file", bytes.size(), false},
        {"nobody opens it", std::string::npos, false},
        {"the writer stalls inside a block", bytes.size() - 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetEvent(stop);
        std::thread writer;
        int held = -1;
        // For npos no thread ever opens the FIFO for writing, so the reader waits until the stop.
        if (c.Written != std::string::npos)
            writer = std::thread([&] {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                for (size_t at = 0; fd >= 0 && at < c.Written; at += 7)
                    if (::write(fd, bytes.data() + at, std::min<size_t>(7, c.Written - at)) < 0) break;
                // When HoldsOpen is set, the descriptor is left open so that the reader waits
                // inside the last block. It is closed only after the join.
                if (c.HoldsOpen) held = fd;
                else if (fd >= 0) ::close(fd);
            });
        TCaptureReader reader(fifo, stop);
        std::vector<TSessionEvent> read;
        // Into the wait, or before it: either way it ends.
        std::thread stopper;
        if (c.Written == std::string::npos) stopper = std::thread([&] { SetEvent(stop); });
        // In the stalling case, the stop is set once every event except the last has been read.
        while (std::optional<TSessionEvent> e = reader.Next()) {
            read.push_back(*e);
            // What follows is a block the writer never ends.
            if (c.HoldsOpen && read.size() == events.size() - 1) SetEvent(stop);
        }
        if (stopper.joinable()) stopper.join();
        if (writer.joinable()) writer.join();
        if (held >= 0) ::close(held);
        EXPECT_EQ(reader.Error(), "");
        EXPECT_FALSE(reader.Truncated());
        // A stop ends both the unopened case and the stalled case. The whole file reaches its end
        // before any stop is set.
        EXPECT_EQ(reader.Stopped(), c.Written != bytes.size());
        if (c.Written == bytes.size()) {
            EXPECT_EQ(Shown(read), Shown(events));
        }
        if (c.HoldsOpen) {
            EXPECT_EQ(Shown(read), Shown(std::vector<TSessionEvent>(events.begin(), events.end() - 1)));
        }
        // Nothing is read when nobody opens the FIFO, so only the other cases have descriptions.
        if (c.Written != std::string::npos) {
            EXPECT_EQ(reader.Described(0), "/dev/ttyUSB0 115200 8E1");
            EXPECT_EQ(reader.Described(1), "cable:x:B 9600 8N1");
        }
    }
    CloseHandle(stop);

    // Refusals read as without a stop event.
    const THandle never = CreateEvent(true, false);
    EXPECT_EQ(TCaptureReader(folder.Path(), never).Error(), "is a directory");
    EXPECT_EQ(TCaptureReader(folder.File("missing"), never).Error(),
              "cannot open the file: No such file or directory");
    CloseHandle(never);
}

TEST(Capture, RotationBySizeOrTimeMakesWholeCapturesEachReadable) {
    TTempFolder folder("capture");
    const std::vector<TSessionEvent> events = Session();
    const struct {
        const char* Name;
        TCaptureLimits Limits;
        size_t MinFiles;
        // What the last file says of port A, if it began after the settings changed.
        const char* LastDescribes;
    } kCases[] = {
        {"size", {700, 0}, 3, nullptr},
        // 0-1 s, 5-6.7 s, 7 s
        {"seconds", {0, 2}, 3, "COM3: /dev/ttyUSB0 19200 8E1, przepływ: RTS/CTS"},
    };
    for (const auto& c : kCases) {
        const std::string path = folder.File(std::string(c.Name) + ".pcapng");
        TCaptureWriter writer(path, "Zelvik test", c.Limits);
        writer.DescribePort(0, 3, "");
        ASSERT_TRUE(writer.Open()) << writer.Error();
        for (const TSessionEvent& e : events) ASSERT_TRUE(writer.Write(e)) << writer.Error();
        writer.Close();
        const std::vector<std::string> files = writer.Files();
        EXPECT_GE(files.size(), c.MinFiles) << c.Name;
        EXPECT_EQ(files.front(), path);
        std::vector<TSessionEvent> all;
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i], TCaptureWriter::FileName(path, i));
            const TRead read = ReadAll(files[i]);
            EXPECT_EQ(read.Error, "") << files[i];
            EXPECT_FALSE(read.Truncated) << files[i];
            EXPECT_FALSE(read.Events.empty()) << files[i];
            all.insert(all.end(), read.Events.begin(), read.Events.end());
            // A file holding a single event may exceed the byte limit, so only files with more
            // than one event are held to it.
            if (c.Limits.MaxBytes != 0 && read.Events.size() > 1) {
                EXPECT_LE(Slurp(files[i]).size(), c.Limits.MaxBytes) << files[i];
            }
            if (testcommon::HaveProgram("tshark")) {
                const auto t = testcommon::TsharkFields(files[i], {"frame.interface_id"});
                EXPECT_TRUE(t.Run.Succeeded()) << t.Run.Tail() << t.Run.errors;
                EXPECT_EQ(t.Rows.size(), read.Events.size()) << files[i] << t.Run.output;
            }
        }
        // Taken together, the rotated files hold every event once, in order.
        EXPECT_EQ(Shown(all), Shown(events)) << c.Name;
        // The first file describes port A as it was told before the
        // capture began, a later one as its last event left it.
        EXPECT_NE(Slurp(files[0]).find("COM3: zamknięty"), std::string::npos) << c.Name;
        EXPECT_NE(Slurp(files[1]).find("COM3: /dev/ttyUSB0 115200 8N1"), std::string::npos) << c.Name;
        // A later settings change of the open port: the same device, the new settings.
        if (c.LastDescribes) {
            EXPECT_NE(Slurp(files.back()).find(c.LastDescribes), std::string::npos) << c.Name;
        }
    }
}

// The later files of a rotated capture keep the extension, numbered so that
// they sort in order.
TEST(Capture, RotatedFilesKeepTheirExtension) {
    const struct {
        const char* Path;
        size_t Index;
        const char* Name;
    } kCases[] = {
        {"rot.pcapng", 0, "rot.pcapng"},
        {"rot.pcapng", 1, "rot_00001.pcapng"},
        {"/tmp/a.b/x.tar.pcapng", 42, "/tmp/a.b/x.tar_00042.pcapng"},
        {"/tmp/a.b/rot", 2, "/tmp/a.b/rot_00002"},
        {"logs/.pcapng", 3, "logs/.pcapng_00003"},
        {"rot.pcapng", 123456, "rot_123456.pcapng"},
    };
    // Index 0 keeps the path as given. Otherwise an underscore and the index, padded to at least
    // five digits, go before the last extension. A dot in a folder name does not count, and a name
    // that is only a leading dot, or has no dot at all, gets the suffix at its end.
    for (const auto& c : kCases) EXPECT_EQ(TCaptureWriter::FileName(c.Path, c.Index), c.Name) << c.Path;
}

TEST(Capture, AFileThatCannotBeWrittenStopsTheCaptureWithItsReason) {
    TTempFolder folder("capture");
    // The folder does not exist, so Open fails with an error naming the path, and a Write after
    // the failed Open returns false.
    TCaptureWriter missing(folder.File("no/such/folder/x.pcapng"), "Zelvik test");
    EXPECT_FALSE(missing.Open());
    EXPECT_NE(missing.Error().find("no/such/folder/x.pcapng"), std::string::npos) << missing.Error();
    EXPECT_FALSE(missing.Write(Session().front()));

    // A disk that is full.
    TCaptureWriter full("/dev/full", "Zelvik test");
    EXPECT_FALSE(full.Open());
    EXPECT_NE(full.Error().find(std::strerror(ENOSPC)), std::string::npos) << full.Error();
    EXPECT_FALSE(full.IsOpen());
    EXPECT_FALSE(full.Write(Session().front()));
}
