#pragma once
// The capture's packets. A serial line has no packets, and a panel's events
// are whatever one read or write happened to hold; the protocols on the line
// make their frames by silence, so the capture does the same: the bytes of
// one port and direction go into one packet until the line has been silent
// for the gap (by default 3.5 character times at the port's settings, the
// Modbus RTU rule, and never less than kFloorNs). Any other event of a port
// ends that port's packets first. What comes out keeps the order in which
// packets began and events came, so a packet still open holds back what came
// after it; each packet is stamped with its first event's time.
//
// The builder only reckons; its owner calls Due when NextDue has passed (a
// timer), so no packet waits for the next byte to be written.
// One thread at a time (the user-interface thread in the program).

#include "session/SessionEvent.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

// How long a silence ends a packet.
struct TPacketGap {
    // The most that may be chosen, in milliseconds (no packet spans more
    // than TPacketBuilder::kMaxSpanNs anyway).
    static constexpr int64_t kMaxMs = 10'000;
    // Negative: 3.5 character times at the port's settings, at least
    // kFloorNs. 0: every event a packet of its own. Positive: this many ns.
    int64_t Ns = -1;
};

class TPacketBuilder {
public:
    // The stamps of two reads come through the device's thread and the
    // hand-over to the user-interface thread, and the timer that ends a
    // packet through the event loop; both wander by a millisecond or so
    // under load. A gap below that would split frames by that wander rather
    // than by the line's silence (3.5 characters at 19200 and up are less).
    static constexpr int64_t kFloorNs = 2'000'000;
    // A line that never falls silent still gets written: a packet ends at
    // this size (more than any serial protocol's frame), or this long after
    // its first byte, so a crash loses no more than that.
    static constexpr size_t kMaxBytes = 64 * 1024;
    static constexpr int64_t kMaxSpanNs = 10'000'000'000;

    explicit TPacketBuilder(TPacketGap gap = {});

    // The port's line settings, from the text an Opened, Reconnected or
    // Settings event carries ("/dev/ttyUSB0 9600 8N1", "19200 7E1.5,
    // przepływ: RTS/CTS"); a text without them leaves the port at unknown
    // settings (the floor alone).
    void SetSettings(uint8_t port, std::string_view text);
    // The time one character takes on the port's line, 0 when unknown.
    int64_t CharacterNs(uint8_t port) const;
    // The silence that ends a packet of the port; 0: none is made.
    int64_t GapNs(uint8_t port) const;

    // Takes an event; appends to `out` what may be written now, in order.
    void Add(const TSessionEvent& event, std::vector<TSessionEvent>& out);
    // Ends the packets whose gap (or span) had passed by nowNs, and appends
    // what may be written now.
    void Due(int64_t nowNs, std::vector<TSessionEvent>& out);
    // Ends every packet and appends all that was held.
    void Flush(std::vector<TSessionEvent>& out);
    // When the first open packet's gap passes (TimeNs's clock); none when
    // no packet is open.
    std::optional<int64_t> NextDue() const;

private:
    struct TItem {
        TSessionEvent Event;
        bool Open = false;
    };
    struct TStream {
        bool Open = false;
        uint64_t Item = 0;     // its packet's number in FItems (FFirstItem + index)
        int64_t LineEndNs = 0;  // when the line fell silent after its last byte
    };

    TStream& StreamOf(uint8_t port, TSessionKind kind) { return FStreams[port][kind == TSessionKind::Sent ? 1 : 0]; }
    TItem& Item(uint64_t number) { return FItems[static_cast<size_t>(number - FFirstItem)]; }
    const TItem& Item(uint64_t number) const { return FItems[static_cast<size_t>(number - FFirstItem)]; }
    int64_t Deadline(const TStream& stream, uint8_t port) const;
    void End(TStream& stream);
    void Push(const TSessionEvent& event, bool open);
    void Release(std::vector<TSessionEvent>& out);

    TPacketGap FGap;
    int64_t FCharacterNs[2] = {0, 0};
    TStream FStreams[2][2];  // by port, then received (0) and sent (1)
    std::deque<TItem> FItems;
    uint64_t FFirstItem = 0;
};
