#pragma once
// Helpers for the serial device tests.

#include "common/PollUntil.h"
#include "common/ProcessThreads.h"
#include "platform/serial/SerialDevice.h"
#include "platform/system/Sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace serialtest {

inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testcommon::PollUntil(cond, timeout);
}

// An overlapped record with its own manual-reset event.
struct TOverlapped {
    OVERLAPPED ov{};
    TOverlapped() { ov.hEvent = CreateEvent(true, false); }
    ~TOverlapped() { CloseHandle(ov.hEvent); }
    TOverlapped(const TOverlapped&) = delete;
    TOverlapped& operator=(const TOverlapped&) = delete;
    OVERLAPPED* operator&() { return &ov; }
    bool Signalled(uint32_t ms = 0) { return WaitForSingleObject(ov.hEvent, ms) == WAIT_OBJECT_0; }
};

// The core's time-outs: reads return at once with what is queued.
inline COMMTIMEOUTS ImmediateReads() { return COMMTIMEOUTS{0xFFFFFFFFu, 0, 0, 0, 0}; }

inline std::string ReadAll(THandle h) {
    std::string out;
    char buf[256];
    uint32_t n = 0;
    do {
        TOverlapped ov;
        n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, &ov)) break;
        out.append(buf, n);
    } while (n > 0);
    return out;
}

inline uint32_t InQueue(THandle h) {
    COMSTAT st{};
    uint32_t errors = 0;
    return ClearCommError(h, &errors, &st) ? st.cbInQue : 0xFFFFFFFFu;
}

// Writes and waits for the write to complete; the count written.
inline uint32_t WriteWait(THandle h, const std::string& data) {
    TOverlapped ov;
    uint32_t n = 0;
    if (!WriteFile(h, data.data(), static_cast<uint32_t>(data.size()), &n, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
        return 0xFFFFFFFFu;
    if (!GetOverlappedResult(h, &ov, &n, true)) return 0xFFFFFFFFu;
    return n;
}

// Scheduler states of this process's threads other than the calling one.
inline std::vector<char> OtherThreadStates() {
    std::vector<char> states;
    const std::string self = testcommon::ThisThreadId();
    for (const testcommon::TThreadInfo& t : testcommon::Threads())
        if (t.Id != self) states.push_back(t.State);
    return states;
}

// Every choice of data bits (4 to 8), parity, stop bits and flow control
// handshake on a base block: what a settings dialog could make of it.
inline std::vector<DCB> LineSettingChoices(const DCB& base) {
    const uint32_t handshakes[] = {
        0,
        DCB_FOUTX | DCB_FINX,
        DCB_FOUTXCTSFLOW | (RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT),
        DCB_FOUTXDSRFLOW | (DTR_CONTROL_HANDSHAKE << DCB_FDTRCONTROL_SHIFT),
    };
    std::vector<DCB> out;
    for (uint8_t bits = 4; bits <= 8; ++bits)
        for (uint8_t parity = NOPARITY; parity <= SPACEPARITY; ++parity)
            for (uint8_t stop = ONESTOPBIT; stop <= TWOSTOPBITS; ++stop)
                for (uint32_t flow : handshakes) {
                    DCB d = base;
                    d.ByteSize = bits;
                    d.Parity = parity;
                    d.StopBits = stop;
                    d.Flags = DCB_FBINARY | flow;
                    out.push_back(d);
                }
    return out;
}

// One way to spoil a control block. Each sets all that makes it bad, so it
// is bad whatever block it spoils.
struct TBadBlock {
    const char* what;
    void (*spoil)(DCB&);
};

// Blocks that every device refuses, before its own backend sees them.
inline constexpr TBadBlock kBadBlocks[] = {
    {"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
    {"1.5 stop bits with 8 data bits", [](DCB& d) { d.ByteSize = 8; d.StopBits = ONE5STOPBITS; }},
    {"2 stop bits with 5 data bits", [](DCB& d) { d.ByteSize = 5; d.StopBits = TWOSTOPBITS; }},
    {"parity 5", [](DCB& d) { d.Parity = 5; }},
    {"rate 0", [](DCB& d) { d.BaudRate = 0; }},
    {"XON equal to XOFF", [](DCB& d) { d.Flags |= DCB_FOUTX; d.XoffChar = d.XonChar; }},
};

// Offers `block` spoiled by `bad`: the device refuses it, says why, and
// keeps the settings it had (`now`).
inline void ExpectRefused(THandle h, const DCB& now, DCB block, const TBadBlock& bad) {
    SCOPED_TRACE(bad.what);
    bad.spoil(block);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetCommState(h, block));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    DCB got{};
    ASSERT_TRUE(GetCommState(h, got));
    EXPECT_EQ(std::memcmp(&got, &now, sizeof(DCB)), 0);
}

inline std::string Describe(const DCB& d) {
    return std::to_string(d.ByteSize) + " bits, parity " + std::to_string(d.Parity) + ", stop " +
           std::to_string(d.StopBits) + ", flags " + std::to_string(d.Flags);
}

}  // namespace serialtest
