#include "session/SessionEvent.h"

#include "platform/serial/ArrivalMarks.h"

#include <algorithm>

// The devices' clock, so that a received packet's arrival and the other
// events' times compare.
int64_t SessionNow() { return ArrivalNow(); }

int TSessionHub::Subscribe(TListener listener) {
    const int id = FNextId++;
    FEntries.push_back({id, std::move(listener)});
    ++FLive;
    return id;
}

void TSessionHub::Unsubscribe(int id) {
    for (auto& e : FEntries)
        if (e.Id == id && e.Listener) {
            // Cleared, not erased, while Publish walks the list.
            e.Listener = nullptr;
            --FLive;
        }
    if (FDepth == 0) std::erase_if(FEntries, [](const TEntry& e) { return !e.Listener; });
}

void TSessionHub::Publish(const TSessionEvent& event) {
    ++FDepth;
    // By index: a listener may subscribe another one meanwhile.
    for (size_t i = 0; i < FEntries.size(); ++i) {
        if (!FEntries[i].Listener) continue;
        // A copy, so a listener that unsubscribes itself is not destroyed while it runs.
        const TListener listener = FEntries[i].Listener;
        listener(event);
    }
    if (--FDepth == 0) std::erase_if(FEntries, [](const TEntry& e) { return !e.Listener; });
}
