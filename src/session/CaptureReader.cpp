/*
 * Reads a pcapng capture block by block and turns its packets into session events. Next drives the
 * loop: ReadBlock pulls one whole block into FBlock, checking lengths, byte order and the section
 * header, and ParseSection, ParseInterface or ParsePacket then interpret it. Section and interface
 * blocks fill the state later packets depend on: byte order, the interface table, each port's COM
 * number and description. Built with a stop handle, the reader reads a raw non-blocking descriptor
 * and waits on it through TInputWait, so it can follow a FIFO until its writer goes or a stop
 * comes; otherwise it reads a stdio stream to its end.
 */
#include "session/CaptureReader.h"

#include "session/CaptureFormat.h"

#include "platform/system/ByteOrder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

using namespace pcapng;

namespace {

// Rounds up to a multiple of 4, the pcapng alignment: 5 gives 8, 8 stays 8.
size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

// Saturates instead of wrapping when a huge stamp or offset leaves the int64 range.
int64_t Clamp(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// A time stamp in the interface's units (if_tsresol) as nanoseconds.
int64_t ToNanoseconds(uint64_t stamp, uint8_t resol, int64_t offsetSeconds) {
    // The high bit picks a power-of-two resolution and the low seven bits its exponent; e.g. resol
    // 6 (microseconds) multiplies by 10^3, and resol 0x8A gives stamp×10^9 shifted right by 10.
    const unsigned exponent = resol & 0x7F;
    __int128 ns = 0;
    if (resol & 0x80) {
        // An exponent of 64 or more would shift out every bit, so it gives 0; the 128-bit product
        // holds any 64-bit stamp times 10^9.
        ns = exponent >= 64 ? 0 : (static_cast<__int128>(stamp) * 1'000'000'000) >> exponent;
    } else if (exponent <= 9) {
        __int128 scale = 1;
        for (unsigned i = exponent; i < 9; ++i) scale *= 10;
        ns = static_cast<__int128>(stamp) * scale;
    } else {
        __int128 scale = 1;
        // The divisor stops growing once it exceeds the stamp, since the quotient is already 0;
        // that also keeps 10^exponent from overflowing for exponents up to 127.
        for (unsigned i = 9; i < exponent && scale <= static_cast<__int128>(stamp); ++i) scale *= 10;
        ns = static_cast<__int128>(stamp) / scale;
    }
    // The offset is in whole seconds and is added after scaling.
    return Clamp(ns + static_cast<__int128>(offsetSeconds) * 1'000'000'000);
}

// The port an interface name gives: "A: COM3", "B events", "A".
int PortOfName(const std::string& name) {
    // Accepts "A", "B", or either letter followed by ':' or a space; e.g. "AB" and "C: COM3" give
    // -1.
    if (name.empty() || (name[0] != 'A' && name[0] != 'B')) return -1;
    if (name.size() > 1 && name[1] != ':' && name[1] != ' ') return -1;
    return name[0] == 'A' ? 0 : 1;
}

uint16_t ComOfName(const std::string& name) {
    const size_t at = name.find("COM");
    if (at == std::string::npos) return 0;
    unsigned n = 0;
    // Reads the digits after the first "COM"; once n passes 65535 the loop stops and the result is
    // 0, as it is for "COM" with no digits.
    for (size_t i = at + 3; i < name.size() && name[i] >= '0' && name[i] <= '9' && n <= 65535; ++i)
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    return n <= 65535 ? static_cast<uint16_t>(n) : 0;
}

}  // namespace

// Sets an event when the descriptor it watches has input or has ended, on
// the thread that waits for that event.
class TCaptureReader::TInputWait final : public TWaitSource {
public:
    // Watches the descriptor for POLLIN; Ready then sets the event that Await waits on.
    explicit TInputWait(int fd) : TWaitSource(fd), FEvent(CreateEvent(false, false)) {
        AttachWaitSource(FEvent, *this, POLLIN);
        Enable(POLLIN);
    }
    ~TInputWait() override {
        // The source is retired before the event that Ready sets is closed.
        RetireWaitSource(*this);
        CloseHandle(FEvent);
    }
    TInputWait(const TInputWait&) = delete;
    TInputWait& operator=(const TInputWait&) = delete;

    void Ready(short) override { SetEvent(FEvent); }
    // True when input (or the writer's end) set the event; false when the stop handle, index 0,
    // was signalled first.
    bool Await(THandle stop) {
        const THandle waits[] = {stop, FEvent};
        return WaitForMultipleObjects(2, waits, false, INFINITE) == WAIT_OBJECT_0 + 1;
    }

private:
    const THandle FEvent;
};

// With a stop handle: a raw non-blocking descriptor that can wait for more input; without one: a
// stdio stream read until its end.
TCaptureReader::TCaptureReader(const std::string& path, THandle stop) {
    if (stop) {
        // Not blocking: a FIFO's open would wait for its writer.
        FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (FFd < 0) {
            FError = "cannot open the file: " + std::string(std::strerror(errno));
            FDone = true;
            return;
        }
        FStop = stop;
        struct stat st {};
        if (::fstat(FFd, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                FError = "is a directory";
                FDone = true;
                return;
            }
            // Only a regular file's size is known in advance; ReadBlock uses it to tell a length
            // that points past the end.
            if (S_ISREG(st.st_mode)) FFileSize = static_cast<uint64_t>(st.st_size);
            // A non-blocking read of a FIFO with no writer returns end at once, so Read waits for
            // its first input instead.
            FAwaitWriter = S_ISFIFO(st.st_mode);
        }
        FInputWait = std::make_unique<TInputWait>(FFd);
        FBlock.reserve(4096);
        return;
    }
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) {
        FError = "cannot open the file: " + std::string(std::strerror(errno));
        FDone = true;
        return;
    }
    Start(file);
}

// A null stream is an error from the start, and the reader then yields nothing.
TCaptureReader::TCaptureReader(std::FILE* stream) {
    if (!stream) {
        FError = "cannot open the file";
        FDone = true;
        return;
    }
    Start(stream);
}

void TCaptureReader::Start(std::FILE* stream) {
    FFile = stream;
    struct stat st {};
    if (::fstat(::fileno(FFile), &st) == 0) {
        // Opening a directory succeeds; only its first read would fail.
        if (S_ISDIR(st.st_mode)) {
            FError = "is a directory";
            FDone = true;
            return;
        }
        if (S_ISREG(st.st_mode)) FFileSize = static_cast<uint64_t>(st.st_size);
    }
    FBlock.reserve(4096);
}

TCaptureReader::~TCaptureReader() {
    // The wait is dropped before the descriptor it watches is closed.
    if (FFile) std::fclose(FFile);
    FInputWait.reset();
    if (FFd >= 0) ::close(FFd);
}

uint16_t TCaptureReader::U16(size_t at) const {
    // FSwap comes from the section header's byte-order magic, and every block field below is read
    // through these two.
    return FSwap ? LoadBe16(&FBlock[at]) : LoadLe16(&FBlock[at]);
}

uint32_t TCaptureReader::U32(size_t at) const {
    return FSwap ? LoadBe32(&FBlock[at]) : LoadLe32(&FBlock[at]);
}

// Records the offset of the failing block and ends reading; returns false so a parser can return
// its result directly.
bool TCaptureReader::Damaged(const std::string& why) {
    FError = "damaged block at offset " + std::to_string(FBlockOffset) + ": " + why;
    FDone = true;
    return false;
}

bool TCaptureReader::AwaitInput() {
    // A stop that is already signalled wins without waiting; any stop sets FStopped, which
    // ReadBlock turns into an ordinary end.
    if (WaitForSingleObject(FStop, 0) != WAIT_OBJECT_0 && FInputWait->Await(FStop)) return true;
    FStopped = true;
    return false;
}

size_t TCaptureReader::Read(void* to, size_t size) {
    const auto failed = [this](int code) {
        FError = code == EISDIR ? std::string("is a directory") : "cannot read the file: " + std::string(std::strerror(code));
    };
    if (FFile) {
        const size_t got = std::fread(to, 1, size, FFile);
        // A short read without a stream error is the file's end, not a failure.
        if (got < size && std::ferror(FFile)) failed(errno);
        return got;
    }
    // The end of a FIFO that no writer has opened yet is no end: its first
    // input (or its writer's going) is waited for.
    if (FAwaitWriter) {
        if (!AwaitInput()) return 0;
        FAwaitWriter = false;
    }
    size_t got = 0;
    // Fills the whole request where it can: EAGAIN waits for more input, EINTR retries, 0 is the
    // writer's end, and a stop returns what came so far.
    while (got < size) {
        const ssize_t n = ::read(FFd, static_cast<char*>(to) + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN) {
            if (!AwaitInput()) break;
        } else if (errno != EINTR) {
            failed(errno);
            break;
        }
    }
    return got;
}

TCaptureReader::TBlock TCaptureReader::ReadBlock() {
    // Reads the 12-byte minimum first: type, length and, for a section header, the byte-order
    // magic.
    FBlockOffset = FOffset;
    FBlock.resize(12);
    const bool first = FOffset == 0;
    const size_t got = Read(FBlock.data(), 12);
    if (!FError.empty()) return TBlock::Failed;
    if (FStopped) return TBlock::End;
    // A file cut inside its first block was never a capture: the writer
    // hands its header to the kernel in one piece.
    const auto cut = [&] {
        if (!first) return TBlock::Cut;
        FError = "not a capture file (it ends inside its section header)";
        return TBlock::Failed;
    };
    static constexpr uint8_t kShbType[4] = {0x0A, 0x0D, 0x0D, 0x0A};
    // Compares only as many bytes as came; with nothing read the compare passes, and the
    // empty-file check below reports it.
    if (first && std::memcmp(FBlock.data(), kShbType, got < 4 ? got : 4) != 0) {
        FError = "not a capture file (no pcapng section header at its start)";
        return TBlock::Failed;
    }
    if (got == 0) {
        if (first) {
            FError = "not a capture file (the file is empty)";
            return TBlock::Failed;
        }
        return TBlock::End;
    }
    if (got < 8) return cut();
    // The section header type reads the same in either byte order, so it can be recognized before
    // the byte order is known.
    const bool section = LoadLe32(FBlock.data()) == kSectionHeaderBlock;
    if (section) {
        if (got < 12) return cut();
        // Every section header sets the byte order anew, so each section may use its own.
        if (LoadLe32(&FBlock[8]) == kByteOrderMagic) FSwap = false;
        else if (LoadBe32(&FBlock[8]) == kByteOrderMagic) FSwap = true;
        else if (first) {
            FError = "not a capture file (no pcapng byte-order mark)";
            return TBlock::Failed;
        } else {
            Damaged("no byte-order mark in a section header");
            return TBlock::Failed;
        }
    } else if (!FInSection) {
        Damaged("a block outside a section");
        return TBlock::Failed;
    }
    const uint32_t length = U32(4);
    // 12 is type plus two lengths; a section header needs 28 for its magic, version and section
    // length as well.
    if (length < 12 || length % 4 != 0 || (section && length < 28)) {
        Damaged("block length " + std::to_string(length));
        return TBlock::Failed;
    }
    if (length > kMaxBlockLength) {
        // Only a plain file's end is known before it is read.
        const bool past = FFileSize != 0 && length > (FFileSize > FOffset ? FFileSize - FOffset : 0);
        Damaged("block length " + std::to_string(length) +
                (past ? " points past the end of the file" : " is too large"));
        return TBlock::Failed;
    }
    // The buffer grows with what actually comes, so a short file that
    // claims a long block costs no more than its own length.
    for (size_t have = got; have < length;) {
        // Grows to twice what is held, at least 64 KiB and never past the block: a 1 MiB block
        // read from 12 bytes goes 64 KiB, 128 KiB and so on to 1 MiB.
        const size_t step = std::min<size_t>(length, std::max<size_t>(2 * have, 64 * 1024));
        FBlock.resize(step);
        const size_t read = Read(FBlock.data() + have, step - have);
        if (!FError.empty()) return TBlock::Failed;
        if (FStopped) return TBlock::End;
        // Fewer bytes than asked means the input ended inside this block.
        if (read != step - have) return cut();
        have = step;
    }
    // The trailing copy of the length must match the leading one.
    if (U32(length - 4) != length) {
        Damaged("its two lengths differ");
        return TBlock::Failed;
    }
    // FOffset advances only past whole blocks, so it is the next block's start when ReadBlock
    // begins again.
    FOffset += length;
    return TBlock::Whole;
}

template <typename F>
bool TCaptureReader::ForOptions(size_t at, F&& each) const {
    // The options end 4 bytes before the block's end, where its trailing length sits.
    const size_t end = FBlock.size() - 4;
    while (at + 4 <= end) {
        const uint16_t code = U16(at);
        const uint16_t length = U16(at + 2);
        if (code == kOptEnd) return true;
        // Each option is code, length, then the value padded to 4 bytes; one running past the
        // options area fails the block.
        if (at + 4 + Padded(length) > end) return false;
        each(code, &FBlock[at + 4], length);
        at += 4 + Padded(length);
    }
    // Without an end option the options must fill the area exactly.
    return at == end;
}

bool TCaptureReader::ParseSection() {
    // Only major version 1 is read; a new section clears everything the previous one described,
    // since interface numbers count from 0 in each section.
    const uint16_t major = U16(12);
    if (major != 1) return Damaged("pcapng version " + std::to_string(major) + " is not known");
    FInSection = true;
    FInterfaces.clear();
    FComNumber[0] = FComNumber[1] = 0;
    FSeen[0] = FSeen[1] = 0;
    FLastTimeNs = 0;
    FApplication.clear();
    FDescribed[0].clear();
    FDescribed[1].clear();
    // Byte-order magic, version, section length: options start at 24.
    return ForOptions(24,
                      [this](uint16_t code, const uint8_t* value, uint16_t length) {
                          if (code == kShbUserAppl) FApplication.assign(reinterpret_cast<const char*>(value), length);
                      }) ||
           Damaged("an option runs past the block");
}

bool TCaptureReader::ParseInterface() {
    if (FBlock.size() < 20) return Damaged("interface block too short");
    // The cap bounds the table a damaged file could make the reader build.
    if (FInterfaces.size() >= kMaxInterfaces)
        return Damaged("more than " + std::to_string(kMaxInterfaces) + " interfaces in one section");
    TInterface i;
    // Link type at 8, snap length at 12, options from 16.
    const uint16_t link = U16(8);
    i.SnapLength = U32(12);
    std::string name;
    std::string description;
    const bool ok = ForOptions(16, [&](uint16_t code, const uint8_t* value, uint16_t length) {
        if (code == kIfName) name.assign(reinterpret_cast<const char*>(value), length);
        else if (code == kIfDescription) description.assign(reinterpret_cast<const char*>(value), length);
        else if (code == kIfTsResol && length >= 1) i.TsResol = value[0];
        else if (code == kIfTsOffset && length >= 8)
            i.TsOffset = static_cast<int64_t>(FSwap ? LoadBe64(value) : LoadLe64(value));
    });
    if (!ok) return Damaged("an option runs past the block");
    if (link == kLinkData || link == kLinkEvents) {
        i.Events = link == kLinkEvents;
        int port = PortOfName(name);
        // Without a port letter: the first of its kind is A, the second B.
        if (port < 0) port = FSeen[i.Events]++;
        if (port <= 1) {
            i.Used = true;
            i.Port = static_cast<uint8_t>(port);
            // A COM number in the name replaces the port's current one; a name without one leaves
            // it.
            if (const uint16_t com = ComOfName(name)) FComNumber[port] = com;
            // "COM3: /dev/ttyUSB0 115200 8N1" for an open port, "COM3:
            // zamknięty" for a closed one; without "COMn: " while the
            // number was not known.
            const size_t colon = description.find(": ");
            if (description.compare(0, 3, "COM") == 0 && colon != std::string::npos)
                description.erase(0, colon + 2);
            // A description that reads "zamknięty" once the prefix is gone is stored as empty.
            FDescribed[port] = description == "zamknięty" ? std::string() : description;
        }
    }
    // Every interface is kept, used or not, so a packet's interface number indexes the table in
    // block order.
    FInterfaces.push_back(i);
    return true;
}

// Enhanced and obsolete packet blocks differ only in the width of the
// interface number (the obsolete one's other half counts drops); a simple
// packet block has no interface number (it is 0's), no time stamp and no
// options.
std::optional<TSessionEvent> TCaptureReader::ParsePacket(uint32_t type, bool& ok) {
    ok = true;
    const bool simple = type == kSimplePacketBlock;
    if (FBlock.size() < (simple ? 16u : 32u)) {
        ok = Damaged("packet block too short");
        return std::nullopt;
    }
    // Obsolete blocks hold a 16-bit interface number at 8 and enhanced ones 32 bits; simple ones
    // are always interface 0.
    const uint32_t id = simple ? 0 : type == kObsoletePacketBlock ? U16(8) : U32(8);
    if (id >= FInterfaces.size()) {
        ok = Damaged("packet on interface " + std::to_string(id) + ", which no block describes");
        return std::nullopt;
    }
    const TInterface& i = FInterfaces[id];
    const size_t head = simple ? 12 : 28;
    uint32_t captured = U32(simple ? 8 : 20);
    // A simple block's length field is the original length, so it is cut to the interface's snap
    // length when one is set.
    if (simple && i.SnapLength != 0 && i.SnapLength < captured) captured = i.SnapLength;
    // The data plus the trailing length must fit: head + captured + 4 at most the block size.
    if (captured > FBlock.size() - head - 4) {
        ok = Damaged("packet length " + std::to_string(captured) + " runs past the block");
        return std::nullopt;
    }
    uint32_t flags = 0;
    // Options follow the data padded to 4 bytes.
    if (!simple && !ForOptions(head + Padded(captured), [&](uint16_t code, const uint8_t* value, uint16_t length) {
            if (code == kEpbFlags && length >= 4) {
                flags = FSwap ? LoadBe32(value) : LoadLe32(value);
            }
        })) {
        ok = Damaged("an option runs past the block");
        return std::nullopt;
    }
    if (!simple) {
        // The stamp is two 32-bit halves, high first; a simple block has none and keeps the
        // previous packet's time.
        const uint64_t stamp = static_cast<uint64_t>(U32(12)) << 32 | U32(16);
        FLastTimeNs = ToNanoseconds(stamp, i.TsResol, i.TsOffset);
    }
    return Packet(i, FLastTimeNs, &FBlock[head], captured, flags, ok);
}

std::optional<TSessionEvent> TCaptureReader::Packet(const TInterface& i, int64_t timeNs, const uint8_t* data,
                                                    uint32_t size, uint32_t flags, bool& ok) {
    // Packets of an interface not mapped to A or B, or of another link type, are skipped without
    // error.
    if (!i.Used) return std::nullopt;
    TSessionEvent e;
    e.TimeNs = timeNs;
    e.Port = i.Port;
    if (i.Events) {
        if (size < kEventRecordHead) {
            ok = Damaged("event record of " + std::to_string(size) + " bytes");
            return std::nullopt;
        }
        // A kind a later version added: skipped.
        if (!DecodeEventRecord(data, size, e)) return std::nullopt;
        // An event record's COM number becomes the port's number for the data packets that follow.
        FComNumber[e.Port] = e.ComNumber;
        return e;
    }
    // Outbound in the direction bits is Sent; inbound or unset is Received.
    e.Kind = (flags & kDirectionMask) == kOutbound ? TSessionKind::Sent : TSessionKind::Received;
    e.ComNumber = FComNumber[e.Port];
    e.Bytes.assign(reinterpret_cast<const char*>(data), size);
    return e;
}

std::optional<TSessionEvent> TCaptureReader::Next() {
    // Passes over blocks that give no event (sections, interfaces, skipped packets, block types
    // not read) until it has an event, the end or an error.
    while (!FDone) {
        switch (ReadBlock()) {
        case TBlock::End:
            FDone = true;
            return std::nullopt;
        case TBlock::Cut:
            // A block cut off by the input's end marks the capture as truncated instead of
            // damaged.
            FTruncated = true;
            FDone = true;
            return std::nullopt;
        case TBlock::Failed:
            FDone = true;
            return std::nullopt;
        case TBlock::Whole:
            break;
        }
        const uint32_t type = U32(0);
        if (type == kSectionHeaderBlock) {
            // A parse failure has already set FError and FDone through Damaged.
            if (!ParseSection()) return std::nullopt;
        } else if (type == kInterfaceBlock) {
            if (!ParseInterface()) return std::nullopt;
        } else if (type == kEnhancedPacketBlock || type == kObsoletePacketBlock || type == kSimplePacketBlock) {
            bool ok = true;
            std::optional<TSessionEvent> e = ParsePacket(type, ok);
            if (!ok) return std::nullopt;
            if (e) return e;
        }
    }
    return std::nullopt;
}
