#pragma once
// Finding the serial devices of this machine through udev (sysfs and, where
// a udev daemon runs, its database), and watching them come and go. Works
// without the daemon: sysfs then gives what it can, and the by-id and
// by-path links are taken from /dev/serial when they exist.
//
// Thread contract: DiscoverSerialPorts may be called from any thread. A
// TTtyEvents belongs to the thread that made it (the user-interface thread).

#include "platform/ports/FoundPort.h"

#include <memory>
#include <vector>

// The serial ports present now, in no particular order.
std::vector<TFoundPort> DiscoverSerialPorts();

// The tty subsystem's add and remove events. Its descriptor becomes readable
// when events wait; Drain reads them without blocking.
class TTtyEvents {
public:
    TTtyEvents();
    ~TTtyEvents();
    TTtyEvents(const TTtyEvents&) = delete;
    TTtyEvents& operator=(const TTtyEvents&) = delete;

    // -1 when the events cannot be watched (no netlink socket).
    int Fd() const;
    // Reads every waiting event; true when a tty was added or removed.
    bool Drain();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
