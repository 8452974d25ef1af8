#include "session/PortBridge.h"

#include <algorithm>

TPortBridge::TPortBridge(TAfCustomComPort& a, TAfCustomComPort& b, TSessionHub& hub)
    : FPorts{&a, &b}, FHub(hub) {}

int32_t TPortBridge::Admit(int side, int32_t count) {
    // The far ring takes a write whole or not at all, so no more than its
    // free room is read; nothing else writes to it between here and Forward
    // (the same thread runs both).
    TAfCustomComPort& far = *FPorts[1 - side];
    const int32_t room = std::max<int32_t>(far.OutBufFree(), 0);
    // A ring that has little room left takes nothing until it has drained:
    // reading a few bytes at a time would cost a whole event, with its
    // list update, for each of them.
    if (room < count && room < far.OutBufSize() / 2) {
        FHeld[side] = true;
        return 0;
    }
    const int32_t n = std::min(count, room);
    FHeld[side] = n < count;
    return n;
}

void TPortBridge::Forward(int side, const std::string& bytes) {
    if (bytes.empty()) return;
    TAfCustomComPort& far = *FPorts[1 - side];
    // Stamped before the hand-over, which the far end may receive first.
    const int64_t handed = FHub.Active() ? SessionNow() : 0;
    far.WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (!FHub.Active()) return;
    if (FForwarded[side].empty()) FForwardedNs[side] = handed;
    FForwarded[side] += bytes;
}

void TPortBridge::PublishForwarded(int side, int64_t receivedNs) {
    if (FForwarded[side].empty()) return;
    TSessionEvent event = MakeSessionEvent(static_cast<uint8_t>(1 - side), FPorts[1 - side]->ComNumber(),
                                           TSessionKind::Sent, 0, std::move(FForwarded[side]));
    event.TimeNs = std::max(FForwardedNs[side], receivedNs);
    FForwarded[side].clear();
    if (FHub.Active()) FHub.Publish(event);
}

bool TPortBridge::OutFree(int side) {
    const int near = 1 - side;
    if (!FHeld[near]) return false;
    FHeld[near] = false;
    return true;
}

TPortBridge::TDriven TPortBridge::FollowLines(int side) {
    TAfCustomComPort& near = *FPorts[side];
    TAfCustomComPort& far = *FPorts[1 - side];
    const TDriven driven{near.GetModemStatus(1), near.GetModemStatus(2)};
    const bool changed = far.RTS() != driven.Rts || far.DTR() != driven.Dtr;
    far.Set_RTS(driven.Rts);
    far.Set_DTR(driven.Dtr);
    if (changed && FHub.Active())
        FHub.Publish(MakeSessionEvent(static_cast<uint8_t>(1 - side), far.ComNumber(), TSessionKind::OutputLines,
                                      (driven.Rts ? kOutRts : 0) | (driven.Dtr ? kOutDtr : 0)));
    return driven;
}
