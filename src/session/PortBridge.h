#pragma once
// The bridge between the two panels' ports: what one port receives goes out
// of the other, in order and byte for byte, and optionally the modem lines
// follow as through a null-modem cable.
//
// The panels' data handlers do the reading, as without the bridge, so both
// lists go on showing what their ports receive. A handler asks Admit how
// much it may read: no more than the far port's output ring can take now.
// The rest stays in the near port's input queue, whose device then stops
// reading and lets flow control hold the sender back, so a slower side
// loses nothing. When the far ring has drained (its out-free event),
// OutFree says whether the near side was held back; its handler then runs
// again. New data events and the core's idle poll bring the rest back too.
//
// Thread contract: user-interface thread only, like the components' events.

#include "comport/AfComPort.h"
#include "session/SessionEvent.h"

#include <cstdint>
#include <string>

class TPortBridge {
public:
    // Side 0 is panel A's port, side 1 panel B's. The hub gets a Sent event
    // for each forwarded block while anybody listens (PublishForwarded).
    TPortBridge(TAfCustomComPort& a, TAfCustomComPort& b, TSessionHub& hub);

    // How many of the `count` bytes waiting at `side` its handler may read
    // now; fewer than count leaves the side held back until OutFree.
    int32_t Admit(int side, int32_t count);
    // Writes what the handler of `side` read to the other port. Raises the
    // component's write error when the far port refuses it (gone meanwhile).
    void Forward(int side, const std::string& bytes);
    // Publishes the Sent copy of what Forward wrote for `side` since the
    // last call. The handler calls it after publishing the Received event
    // the bytes came in, stamped receivedNs: the record shows cause before
    // effect, in order and in time (the copy is stamped when it was written,
    // and never before receivedNs).
    void PublishForwarded(int side, int64_t receivedNs);
    // The output ring of port `side` has drained. True when the other side
    // was held back and its handler should read again.
    bool OutFree(int side);
    bool Held(int side) const { return FHeld[side]; }

    // The modem lines that port `side` sees now, driven onto the other port
    // as a null-modem cable wires them: CTS to RTS, DSR to DTR. A change is
    // published as the other port's OutputLines while anybody listens.
    struct TDriven {
        bool Rts;
        bool Dtr;
    };
    TDriven FollowLines(int side);

    TAfCustomComPort& Port(int side) { return *FPorts[side]; }

private:
    TAfCustomComPort* FPorts[2];
    TSessionHub& FHub;
    bool FHeld[2] = {false, false};
    // Written by Forward, not yet published, by side read from.
    std::string FForwarded[2];
    int64_t FForwardedNs[2] = {0, 0};
};
