#include "far_end.h"

#include "app_test_support.h"

#include "platform/SerialDevice.h"

TFarEnd::TFarEnd(const std::string& cable, TVirtualCable::TEnd end) {
    FHandle = TVirtualCable::Get(cable)->Open(end);
    if (FHandle == INVALID_HANDLE_VALUE) return;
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
