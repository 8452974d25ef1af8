/*
 * Implements the test's far end of the virtual cable and a decoder for port log files. The
 * constructor opens one cable end and sets timeouts so reads return at once. Take drains queued
 * bytes into FReceived, and WaitReceived keeps calling Take inside the event loop until enough
 * bytes have arrived.
 */
#include "far_end.h"

#include "app_test_support.h"

#include "platform/serial/SerialDevice.h"

TFarEnd::TFarEnd(const std::string& cable, TVirtualCable::TEnd end) {
    FHandle = TVirtualCable::Get(cable)->Open(end);
    if (FHandle == INVALID_HANDLE_VALUE) return;
    // A read interval of 0xFFFFFFFF with zero multiplier and constant makes each ReadFile return
    // at once with only what is queued, which lets Take's loop end.
    SetCommTimeouts(FHandle, COMMTIMEOUTS{0xFFFFFFFFu, 0, 0, 0, 0});
}

TFarEnd::~TFarEnd() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
}

bool TFarEnd::Send(const std::string& bytes) {
    uint32_t done = 0;
    return WriteFile(FHandle, bytes.data(), static_cast<uint32_t>(bytes.size()), &done, nullptr) &&
           done == bytes.size();
}

std::string TFarEnd::Take() {
    std::string fresh;
    char buf[4096];
    for (;;) {
        uint32_t n = 0;
        // Keeps reading until a read fails or brings nothing, so larger bursts are gathered in
        // 4096-byte pieces.
        if (!ReadFile(FHandle, buf, sizeof buf, &n, nullptr) || n == 0) break;
        fresh.append(buf, n);
    }
    FReceived += fresh;
    return fresh;
}

bool TFarEnd::WaitReceived(size_t n, int timeoutMs) {
    return WaitUntil(
        [&] {
            Take();
            return FReceived.size() >= n;
        },
        timeoutMs);
}

void TFarEnd::SetRts(bool on) { EscapeCommFunction(FHandle, on ? SETRTS : CLRRTS); }
void TFarEnd::SetDtr(bool on) { EscapeCommFunction(FHandle, on ? SETDTR : CLRDTR); }

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool DecodePortLog(const std::string& log, std::string& bytes) {
    size_t at = 0;
    while (at < log.size()) {
        // k groups of two digits and a blank, blanks up to 48, "| ", k bytes.
        size_t k = 0;
        // Stops after 16 groups, at the first non-hex character (such as the padding blank), or
        // when a whole group would run past the end.
        while (k < 16 && at + 3 * k + 2 < log.size() && HexDigit(log[at + 3 * k]) >= 0) {
            const int hi = HexDigit(log[at + 3 * k]), lo = HexDigit(log[at + 3 * k + 1]);
            if (lo < 0 || log[at + 3 * k + 2] != ' ') return false;
            bytes.push_back(static_cast<char>(hi * 16 + lo));
            ++k;
        }
        // A record of k bytes spans 50 + k characters; with k = 3 it needs 53, and the next record
        // starts right after it.
        if (k == 0 || at + 50 + k > log.size()) return false;
        for (size_t p = at + 3 * k; p < at + 48; ++p)
            if (log[p] != ' ') return false;
        if (log.compare(at + 48, 2, "| ") != 0) return false;
        at += 50 + k;
    }
    return true;
}
