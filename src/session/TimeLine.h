#pragma once
// The time line's store: the last events of both ports, kept in the order
// they happened, and the entries a reader sees: one per event, or, with
// merging on, one per run of received or sent bytes of one port that come
// no more than a gap apart, so that a request and its answer read as two
// entries. Memory is bounded: past the capacity the oldest events go, with
// the entries made of them only, and the store counts what went.
//
// User-interface thread only, as the hub that feeds it.

#include "session/SessionEvent.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct TTimeLineEntry {
    // The first event's time, and the last merged one's.
    int64_t TimeNs = 0;
    int64_t LastNs = 0;
    uint8_t Port = 0;
    uint16_t ComNumber = 0;
    TSessionKind Kind = TSessionKind::Note;
    uint32_t Value = 0;
    std::string Bytes;
    // The number of the entry's last event, counted from the store's start.
    uint64_t LastEvent = 0;
};

class TTimeLine {
public:
    static constexpr size_t kCapacity = 100000;
    static constexpr int64_t kDefaultGapNs = 5'000'000;
    // An entry holds no more bytes than this: longer events, and merged
    // runs, go on in the next entry, so a steady stream still reads as
    // lines and a line stays cheap to draw.
    static constexpr size_t kMaxEntryBytes = 16;

    explicit TTimeLine(size_t capacity = kCapacity);

    void Add(const TSessionEvent& event);
    // Turns merging on or off and sets the gap that ends a run; the entries
    // are made again from the events kept.
    void SetMerging(bool on, int64_t gapNs);
    bool Merging() const { return FMerging; }
    int64_t GapNs() const { return FGapNs; }
    void Clear();

    // The entries kept, oldest first.
    size_t Size() const { return FEntries.size(); }
    const TTimeLineEntry& Entry(size_t i) const { return FEntries[i]; }
    // Events dropped for room since the start or the last Clear.
    uint64_t DroppedEvents() const { return FDropped; }

    // For a view that follows the store in steps: entries are numbered from
    // the start (the oldest kept is number Removed()); Added() counts every
    // entry made. TakeFirstChanged gives the lowest number of an entry that
    // grew by merging since the last call (UINT64_MAX for none). Layout()
    // changes when SetMerging or Clear made the entries anew.
    uint64_t Removed() const { return FRemoved; }
    uint64_t Added() const { return FRemoved + FEntries.size(); }
    uint64_t TakeFirstChanged();
    uint64_t Layout() const { return FLayout; }

private:
    void Place(const TSessionEvent& event, uint64_t number);
    void NewEntry(const TSessionEvent& event, std::string bytes, uint64_t number);
    void Rebuild();

    size_t FCapacity;
    bool FMerging = false;
    int64_t FGapNs = kDefaultGapNs;
    std::deque<TSessionEvent> FEvents;
    std::deque<TTimeLineEntry> FEntries;
    uint64_t FEventCount = 0;  // events ever added; the oldest kept is FEventCount - FEvents.size()
    uint64_t FDropped = 0;
    uint64_t FRemoved = 0;
    uint64_t FFirstChanged = UINT64_MAX;
    uint64_t FLayout = 0;
    // Per port: the number of its last entry, or UINT64_MAX.
    uint64_t FLastOfPort[2] = {UINT64_MAX, UINT64_MAX};
};
