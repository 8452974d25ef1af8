#pragma once
// Reads a capture back as session events, in file order: what
// TCaptureWriter wrote, or any pcapng file whose interfaces are a port's
// data (LINKTYPE_USER0) or events (LINKTYPE_USER1); see
// docs/capture-format.md. Block types, options and interfaces it does not
// use are skipped. No length in the file is trusted beyond the file's end.
// One thread at a time.

#include "session/SessionEvent.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

class TCaptureReader {
public:
    // Opens; Error() says why when it fails.
    explicit TCaptureReader(const std::string& path);
    ~TCaptureReader();
    TCaptureReader(const TCaptureReader&) = delete;
    TCaptureReader& operator=(const TCaptureReader&) = delete;

    // The next event in file order; nullopt at the end, at a truncated tail
    // (Truncated() true) or on an error (Error() non-empty).
    std::optional<TSessionEvent> Next();
    // The file ends inside a block (a capture cut by a crash): everything
    // before that block was read.
    bool Truncated() const { return FTruncated; }
    // Empty when fine; one clear line otherwise ("not a capture file",
    // "damaged block at offset N: ...").
    const std::string& Error() const { return FError; }
    // shb_userappl of the section last read ("Zelvik 1.4.0"), empty if none.
    const std::string& Application() const { return FApplication; }

private:
    struct TInterface {
        bool Used = false;  // a port's data or events
        bool Events = false;
        uint8_t Port = 0;
        uint8_t TsResol = 6;
        int64_t TsOffset = 0;
    };
    enum class TBlock { Whole, End, Cut, Failed };

    TBlock ReadBlock();
    bool ParseSection();
    bool ParseInterface();
    std::optional<TSessionEvent> ParsePacket(bool& ok);
    bool Damaged(const std::string& why);
    uint16_t U16(size_t at) const;
    uint32_t U32(size_t at) const;
    // Walks the options from `at` to the block's trailer; false when one runs past it.
    template <typename F>
    bool ForOptions(size_t at, F&& each) const;

    std::FILE* FFile = nullptr;
    uint64_t FFileSize = 0;
    uint64_t FOffset = 0;       // of the next block
    uint64_t FBlockOffset = 0;  // of the block in FBlock
    std::vector<uint8_t> FBlock;
    bool FSwap = false;  // the section is big-endian
    bool FInSection = false;
    std::vector<TInterface> FInterfaces;
    // A data packet's COM number: the port's last event record's, or its interface name's.
    uint16_t FComNumber[2] = {0, 0};
    int FSeen[2] = {0, 0};  // data, event interfaces without a port letter so far
    bool FTruncated = false;
    bool FDone = false;
    std::string FError;
    std::string FApplication;
};
