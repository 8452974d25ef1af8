#include "support/AfSafeSync.h"

#include "platform/system/Application.h"
#include "platform/system/Sync.h"
#include "platform/system/UiThread.h"

#include <exception>

using namespace AfSafeSyncInternal;

namespace {

struct TAfSyncSlot {
    bool Enabled = false;
    TAfSyncSlotEvent Callback;
    uint32_t ID = 0;
};

// Process-wide state of the unit. The table lock is created with the unit
// and never closed; the slot table is freed when the unit ends.
struct TSyncUnit {
    THandle Lock;
    bool Allocated = false;
    TAfSyncSlot* Table = nullptr;
    uint32_t IDCounter = 0;

    TSyncUnit() : Lock(CreateMutex())
    {
        // Take the lock once so that everything the platform's waits need
        // exists before this object does, and so outlives it at exit.
        WaitForSingleObject(Lock, INFINITE);
        ReleaseMutex(Lock);
    }
    // ReleaseSyncHandler at program end.
    ~TSyncUnit()
    {
        WaitForSingleObject(Lock, INFINITE);
        Allocated = false;
        delete[] Table;
        Table = nullptr;
        ReleaseMutex(Lock);
    }
};

TSyncUnit& Unit()
{
    static TSyncUnit unit;
    return unit;
}

class TTableLock {
public:
    TTableLock() { WaitForSingleObject(Unit().Lock, INFINITE); }
    ~TTableLock() { ReleaseMutex(Unit().Lock); }
    TTableLock(const TTableLock&) = delete;
    TTableLock& operator=(const TTableLock&) = delete;
};

// The routines below expect the table lock to be held.

uint32_t GetNewUniqueID()
{
    TSyncUnit& u = Unit();
    u.IDCounter = NextSlotID(u.IDCounter);
    return u.IDCounter;
}

TAfSyncSlot& SlotAt(int Position)
{
    return Unit().Table[Position - 1];
}

// Lowest-numbered slot whose callback is unset, or 0.
int FindFreeSlot()
{
    if (!Unit().Allocated) return 0;
    for (int i = 1; i <= SlotCount; ++i)
        if (!SlotAt(i).Callback) return i;
    return 0;
}

// Lowest-numbered slot holding ID, or 0. ID 0 finds a free slot, which every
// caller then rejects because its callback is unset.
int FindSlotFromID(uint32_t ID)
{
    if (!Unit().Allocated) return 0;
    for (int i = 1; i <= SlotCount; ++i)
        if (SlotAt(i).ID == ID) return i;
    return 0;
}

void AllocateSyncHandler()
{
    TSyncUnit& u = Unit();
    if (u.Allocated) return;
    u.Table = new TAfSyncSlot[SlotCount]();
    u.Allocated = true;
}

void FreeTable()
{
    TSyncUnit& u = Unit();
    if (!u.Allocated) return;
    u.Allocated = false;
    delete[] u.Table;
    u.Table = nullptr;
}

}  // namespace

uint32_t AfNewSyncSlot(TAfSyncSlotEvent Callback)
{
    TTableLock lock;
    AllocateSyncHandler();
    const int slot = FindFreeSlot();
    if (slot == 0) return 0;
    TAfSyncSlot& s = SlotAt(slot);
    s.Enabled = false;
    s.Callback = std::move(Callback);
    s.ID = GetNewUniqueID();
    return s.ID;
}

bool AfReleaseSyncSlot(uint32_t ID)
{
    TTableLock lock;
    const int slot = FindSlotFromID(ID);
    if (slot == 0 || SlotAt(slot).ID == 0) return false;
    TAfSyncSlot& s = SlotAt(slot);
    s.Callback = nullptr;
    s.ID = 0;
    return true;
}

bool AfEnableSyncSlot(uint32_t ID, bool Enable)
{
    TTableLock lock;
    const int slot = FindSlotFromID(ID);
    if (slot == 0 || !SlotAt(slot).Callback) return false;
    SlotAt(slot).Enabled = Enable;
    return true;
}

bool AfSyncEvent(uint32_t ID, uint32_t TimeOut)
{
    {
        TTableLock lock;
        const int slot = FindSlotFromID(ID);
        if (slot == 0 || !SlotAt(slot).Callback || !SlotAt(slot).Enabled) return false;
    }
    // Never hold the lock across the hand-over: the delivery routine takes it
    // on the other side, and the callback may enable or release slots.
    // Whether the callback ran in time does not enter into the result: a
    // hand-over that timed out is withdrawn (it never runs late), and the
    // result says only whether the client still wants events.
    TUiThread::Instance().Send([ID] { SafeSyncWndProc(ID); }, TimeOut);

    // Look the slot up again by its ID rather than by its position: a slot
    // released and handed to another client meanwhile must not pass for the
    // one this worker was serving.
    TTableLock lock;
    const int slot = FindSlotFromID(ID);
    return slot != 0 && SlotAt(slot).Callback && SlotAt(slot).Enabled;
}

namespace AfSafeSyncInternal {

void SafeSyncWndProc(uint32_t ID)
{
    TAfSyncSlotEvent callback;
    int slot;
    {
        TTableLock lock;
        slot = FindSlotFromID(ID);
        if (slot == 0) return;
        const TAfSyncSlot& s = SlotAt(slot);
        if (!s.Enabled || !s.Callback) return;
        // Copied under the lock: the callback runs without it, and the slot
        // may be released while it runs.
        callback = s.Callback;
    }
    try {
        callback(static_cast<uint32_t>(slot));
    } catch (...) {
        // Never let it reach the sender. On the user-interface thread it is
        // reported like any other exception of a user-interface event.
        if (TUiThread::Instance().IsUiThread())
            Application().HandleException(std::current_exception());
    }
}

void ReleaseSyncHandler()
{
    TTableLock lock;
    FreeTable();
}

bool HandlerAllocated()
{
    TTableLock lock;
    return Unit().Allocated;
}

uint32_t NextSlotID(uint32_t Last)
{
    return Last == UINT32_MAX ? 1 : Last + 1;
}

}  // namespace AfSafeSyncInternal
