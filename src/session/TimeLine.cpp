/*
 * Keeps a bounded deque of events and derives from it the deque of entries a view draws. Add drops
 * the oldest event at capacity, together with the entries whose last event went, and Place turns
 * the new event into one or more entries. Entries carry global numbers: FRemoved counts those gone
 * from the front, so number n is FEntries[n - FRemoved], and FLastOfPort holds each port's last
 * entry number for merging. Rebuild makes every entry again after SetMerging or Clear and moves
 * FLayout on.
 */
#include "session/TimeLine.h"

#include <algorithm>
#include <string_view>

// At least 1, so Add always has an event to pop when the deque is full.
TTimeLine::TTimeLine(size_t capacity) : FCapacity(std::max<size_t>(capacity, 1)) {}

void TTimeLine::Add(const TSessionEvent& event) {
    if (FEvents.size() == FCapacity) {
        FEvents.pop_front();
        ++FDropped;
        // The entries made only of dropped events go with them.
        const uint64_t oldestKept = FEventCount - FEvents.size();
        while (!FEntries.empty() && FEntries.front().LastEvent < oldestKept) {
            FEntries.pop_front();
            ++FRemoved;
        }
    }
    FEvents.push_back(event);
    Place(event, FEventCount++);
}

void TTimeLine::Place(const TSessionEvent& e, uint64_t number) {
    const uint8_t port = e.Port < 2 ? e.Port : 1;
    const bool bytes = e.Kind == TSessionKind::Received || e.Kind == TSessionKind::Sent;
    if (!bytes) {
        NewEntry(e, e.Bytes, number);
        return;
    }
    std::string_view rest = e.Bytes;
    const uint64_t last = FLastOfPort[port];
    // The second test checks that the port's last entry has not already been dropped from the
    // front.
    if (FMerging && last != UINT64_MAX && last >= FRemoved) {
        TTimeLineEntry& entry = FEntries[last - FRemoved];
        // Example: a 10-byte entry and a 20-byte event in the gap take 6 bytes here; the other 14
        // form one new entry below.
        if (entry.Kind == e.Kind && entry.Port == e.Port && e.TimeNs - entry.LastNs <= FGapNs &&
            entry.Bytes.size() < kMaxEntryBytes) {
            const size_t take = std::min(rest.size(), kMaxEntryBytes - entry.Bytes.size());
            entry.Bytes.append(rest.substr(0, take));
            entry.LastNs = e.TimeNs;
            entry.LastEvent = number;
            FFirstChanged = std::min(FFirstChanged, last);
            rest.remove_prefix(take);
        }
    }
    // An empty Received or Sent event makes no entry.
    while (!rest.empty()) {
        const size_t take = std::min(rest.size(), kMaxEntryBytes);
        NewEntry(e, std::string(rest.substr(0, take)), number);
        rest.remove_prefix(take);
    }
}

void TTimeLine::NewEntry(const TSessionEvent& e, std::string bytes, uint64_t number) {
    FEntries.push_back({e.TimeNs, e.TimeNs, e.Port, e.ComNumber, e.Kind, e.Value, std::move(bytes), number});
    // The entry just pushed has number Added() - 1.
    FLastOfPort[e.Port < 2 ? e.Port : 1] = Added() - 1;
}

void TTimeLine::SetMerging(bool on, int64_t gapNs) {
    // Unchanged settings keep the entries and the layout.
    if (on == FMerging && gapNs == FGapNs) return;
    FMerging = on;
    FGapNs = gapNs;
    Rebuild();
}

void TTimeLine::Rebuild() {
    // Old numbers are retired, so a view's earlier numbers never point at new entries.
    FRemoved += FEntries.size();
    FEntries.clear();
    FLastOfPort[0] = FLastOfPort[1] = UINT64_MAX;
    FFirstChanged = UINT64_MAX;
    ++FLayout;
    uint64_t number = FEventCount - FEvents.size();
    for (const TSessionEvent& e : FEvents) Place(e, number++);
}

void TTimeLine::Clear() {
    FEvents.clear();
    // FEventCount stays, so event numbers keep rising after a clear.
    FDropped = 0;
    Rebuild();
}

uint64_t TTimeLine::TakeFirstChanged() {
    const uint64_t first = FFirstChanged;
    FFirstChanged = UINT64_MAX;
    return first;
}
