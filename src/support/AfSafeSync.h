#pragma once
// Runs a client's callback on the user-interface thread on behalf of a
// worker thread, waiting for it with a time-out, in a way that stays safe
// when the client is closed or destroyed meanwhile.
//
// A client registers its callback once (AfNewSyncSlot) and gets a slot ID;
// it enables the slot while it wants events and disables it when it no
// longer does. A worker calls AfSyncEvent with the ID; the result tells it
// whether the slot is still live and enabled after the hand-over, so a false
// result means "your client went away, stop".

#include <cstdint>
#include <functional>

// Called on the user-interface thread with the slot's table position (1..64).
// An empty function counts as unset.
using TAfSyncSlotEvent = std::function<void(uint32_t)>;

// The new slot's ID (disabled), or 0 when all 64 slots are in use.
uint32_t AfNewSyncSlot(TAfSyncSlotEvent Callback);
// True when a live slot with that ID was freed.
bool AfReleaseSyncSlot(uint32_t ID);
// True when a live slot with that ID was found and set to Enable.
bool AfEnableSyncSlot(uint32_t ID, bool Enable);
// Hands the slot's callback over to the user-interface thread and waits up to
// TimeOut ms (on that thread itself it runs at once). False without calling
// anything when the slot is unknown or disabled; otherwise true when, after
// the hand-over, the slot is still live and enabled, whether or not the
// callback ran in time.
bool AfSyncEvent(uint32_t ID, uint32_t TimeOut);

// The unit's internal routines, visible for tests.
namespace AfSafeSyncInternal {
constexpr int SlotCount = 64;

// The delivery routine run on the user-interface thread for a hand-over.
void SafeSyncWndProc(uint32_t ID);
// Frees the slot table; every operation but AfNewSyncSlot then reports
// false. Runs by itself at program end.
void ReleaseSyncHandler();
bool HandlerAllocated();
// The slot ID handed out after Last: 1, 2, 3, ... and after 4294967295
// again 1; 0 is never handed out.
uint32_t NextSlotID(uint32_t Last);
}  // namespace AfSafeSyncInternal
