#pragma once
// Reads a capture back as session events, in file order: what
// TCaptureWriter wrote, or any pcapng file whose interfaces are a port's
// data (LINKTYPE_USER0) or events (LINKTYPE_USER1), in enhanced, simple or
// obsolete packet blocks; see docs/capture-format.md. Block types, options
// and interfaces it does not use are skipped. No length in the file is
// trusted beyond the block it belongs to.
//
// The file is read once, front to back, and never sought: a pipe, a FIFO or
// standard input reads as well as a file. One thread at a time.

#include "session/SessionEvent.h"

#include "platform/system/Sync.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TCaptureReader {
public:
    // Opens; Error() says why when it fails ("is a directory", ...). With a
    // `stop` event (manual reset) neither the open nor a read waits for a
    // FIFO's or pipe's writer past it: once it is set, the reading ends as at
    // the file's end, with Stopped() set.
    explicit TCaptureReader(const std::string& path, THandle stop = nullptr);
    // Reads an open stream (standard input, memory) and closes it at the end.
    explicit TCaptureReader(std::FILE* stream);
    ~TCaptureReader();
    TCaptureReader(const TCaptureReader&) = delete;
    TCaptureReader& operator=(const TCaptureReader&) = delete;

    // The next event in file order; nullopt at the end, at a truncated tail
    // (Truncated() true) or on an error (Error() non-empty). It may wait for
    // a pipe's writer.
    std::optional<TSessionEvent> Next();
    // The file ends inside a block (a capture cut by a crash): everything
    // before that block was read.
    bool Truncated() const { return FTruncated; }
    // Empty when fine; one clear line otherwise ("not a capture file (...)",
    // "damaged block at offset N: ...").
    const std::string& Error() const { return FError; }
    // The reading was ended by the stop event.
    bool Stopped() const { return FStopped; }
    // shb_userappl of the section last read ("Zelvik 1.4.0"), empty if none.
    const std::string& Application() const { return FApplication; }
    // What the section's interfaces say panel `port`'s port was when the
    // file began, as an Opened event's text ("/dev/ttyUSB0 115200 8N1");
    // empty when it was closed or not described.
    const std::string& Described(uint8_t port) const { return FDescribed[port & 1]; }
    // Bytes read so far, of Size() for a plain file; Size() is 0 for a pipe.
    uint64_t Position() const { return FOffset; }
    uint64_t Size() const { return FFileSize; }

private:
    struct TInterface {
        bool Used = false;  // a port's data or events
        bool Events = false;
        uint8_t Port = 0;
        uint8_t TsResol = 6;
        int64_t TsOffset = 0;
        uint32_t SnapLength = 0;  // 0: no limit
    };
    enum class TBlock { Whole, End, Cut, Failed };

    class TInputWait;

    void Start(std::FILE* stream);
    size_t Read(void* to, size_t size);
    // Waits until the descriptor has input or its writer has gone; false
    // when the stop event came first.
    bool AwaitInput();
    TBlock ReadBlock();
    bool ParseSection();
    bool ParseInterface();
    std::optional<TSessionEvent> ParsePacket(uint32_t type, bool& ok);
    std::optional<TSessionEvent> Packet(const TInterface& i, int64_t timeNs, const uint8_t* data, uint32_t size,
                                        uint32_t flags, bool& ok);
    bool Damaged(const std::string& why);
    uint16_t U16(size_t at) const;
    uint32_t U32(size_t at) const;
    // Walks the options from `at` to the block's trailer; false when one runs past it.
    template <typename F>
    bool ForOptions(size_t at, F&& each) const;

    std::FILE* FFile = nullptr;
    // Read with a stop event: the descriptor, non-blocking, and its wait.
    int FFd = -1;
    THandle FStop = nullptr;
    std::unique_ptr<TInputWait> FInputWait;
    // A FIFO reads nothing but its end until a writer has come.
    bool FAwaitWriter = false;
    bool FStopped = false;
    uint64_t FFileSize = 0;     // of a plain file; 0 when not known
    uint64_t FOffset = 0;       // of the next block
    uint64_t FBlockOffset = 0;  // of the block in FBlock
    std::vector<uint8_t> FBlock;
    bool FSwap = false;  // the section is big-endian
    bool FInSection = false;
    std::vector<TInterface> FInterfaces;
    // A data packet's COM number: the port's last event record's, or its interface name's.
    uint16_t FComNumber[2] = {0, 0};
    int FSeen[2] = {0, 0};  // data, event interfaces without a port letter so far
    // The last stamped packet's time in this section: a simple packet has none of its own.
    int64_t FLastTimeNs = 0;
    bool FTruncated = false;
    bool FDone = false;
    std::string FError;
    std::string FApplication;
    std::string FDescribed[2];
};
