#include "platform/system/Sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace {

// One lock guards the state of every waitable object. Waits are rare next to
// the work they wake, so one lock is simpler than a per-object scheme and
// makes "any of several" waits straightforward.
std::mutex& WaitLock() {
    // Never destroyed: singletons built before the first wait close their
    // events during exit, after function-local statics made later are gone.
    static std::mutex* m = new std::mutex;
    return *m;
}

struct TWaiter {
    std::condition_variable Cv;
    // Wakers that picked this waiter under the wait lock and notify it once
    // they have released the lock; the waiter does not go before they are done.
    std::atomic<int> Wakers{0};
};

// The waiters a change under the wait lock has to wake, woken after the lock
// is released: a waiter woken while the waker still holds the lock would
// only go to sleep again on the lock, and wake once more when it is free.
class TWakeList {
public:
    TWakeList() = default;
    TWakeList(const TWakeList&) = delete;
    TWakeList& operator=(const TWakeList&) = delete;
    ~TWakeList() {
        for (size_t i = 0; i < FCount; ++i) {
            FList[i]->Cv.notify_one();
            FList[i]->Wakers.fetch_sub(1, std::memory_order_release);
        }
    }
    // Wait lock held.
    void Add(TWaiter* w) {
        if (FCount == kMax) {
            // More waiters than ever wait on one object here: wake this one
            // at once, under the lock.
            w->Cv.notify_one();
            return;
        }
        w->Wakers.fetch_add(1, std::memory_order_relaxed);
        FList[FCount++] = w;
    }

private:
    static constexpr size_t kMax = 8;
    TWaiter* FList[kMax];
    size_t FCount = 0;
};

thread_local uint32_t tLastError = 0;

}  // namespace

namespace platform_detail {

// Objects that waits can take. Waiters registered with an object are woken
// when its state may have become signalled.
class TWaitable : public TKernelObject {
public:
    TWaitable* AsWaitable() final { return this; }
    // Called with the global wait lock held.
    virtual bool IsSignalled() const = 0;
    virtual void Take() = 0;

    std::vector<TWaiter*> Waiters;
    void WakeAll(TWakeList& wake) {
        for (TWaiter* w : Waiters) wake.Add(w);
    }
};

class TEvent final : public TWaitable {
public:
    TEvent(bool manual, bool initial) : FManual(manual), FSignalled(initial) {}
    bool IsSignalled() const override { return FSignalled.load(std::memory_order_acquire); }
    void Take() override {
        if (!FManual) FSignalled.store(false, std::memory_order_relaxed);
    }
    void Set(TWakeList& wake) {
        FSignalled.store(true, std::memory_order_release);
        WakeAll(wake);
    }
    void Reset() { FSignalled.store(false, std::memory_order_relaxed); }
    // Without the wait lock: setting an event that is signalled changes
    // nothing and wakes nobody. The exchange of true for true still
    // publishes the caller's writes to the thread that takes the event, as
    // the locked path would.
    bool SetIfSignalled() {
        bool expected = true;
        return FSignalled.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }

private:
    bool FManual;
    // Written under the wait lock only; atomic for SetIfSignalled.
    std::atomic<bool> FSignalled;
};

class TMutexObject final : public TWaitable {
public:
    bool IsSignalled() const override {
        return FCount == 0 || FOwner == std::this_thread::get_id();
    }
    void Take() override {
        FOwner = std::this_thread::get_id();
        ++FCount;
    }
    bool Release(TWakeList& wake) {
        if (FCount == 0 || FOwner != std::this_thread::get_id()) return false;
        if (--FCount == 0) {
            FOwner = std::thread::id();
            WakeAll(wake);
        }
        return true;
    }

private:
    std::thread::id FOwner;
    unsigned FCount = 0;
};

}  // namespace platform_detail

using platform_detail::TEvent;
using platform_detail::TMutexObject;
using platform_detail::TWaitable;

THandle InvalidHandle() { return reinterpret_cast<THandle>(~static_cast<uintptr_t>(0)); }

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t error) { tLastError = error; }

namespace {
bool IsBad(THandle h) { return h == nullptr || h == InvalidHandle(); }

template <typename T>
T* As(THandle h) {
    static_assert(std::is_final_v<T>);
    if (IsBad(h)) return nullptr;
    // Events and mutexes are final classes: comparing the exact type is
    // enough, and far cheaper than a cast through the class tree on every
    // SetEvent.
    return typeid(*h) == typeid(T) ? static_cast<T*>(h) : nullptr;
}
}  // namespace

THandle CreateEvent(bool manualReset, bool initialState) { return new TEvent(manualReset, initialState); }

bool SetEvent(THandle event) {
    auto* e = As<TEvent>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Records of I/O that completes at once are set again and again while
    // they are still signalled: no lock for those.
    if (e->SetIfSignalled()) return true;
    TWakeList wake;  // destroyed, and so woken, after the lock below is released
    std::lock_guard<std::mutex> lk(WaitLock());
    e->Set(wake);
    return true;
}

bool ResetEvent(THandle event) {
    auto* e = As<TEvent>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::lock_guard<std::mutex> lk(WaitLock());
    e->Reset();
    return true;
}

THandle CreateMutex() { return new TMutexObject(); }

bool ReleaseMutex(THandle mutex) {
    auto* m = As<TMutexObject>(mutex);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    TWakeList wake;  // destroyed, and so woken, after the lock below is released
    std::lock_guard<std::mutex> lk(WaitLock());
    if (!m->Release(wake)) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    return true;
}

uint32_t WaitForSingleObject(THandle handle, uint32_t milliseconds) {
    return WaitForMultipleObjects(1, &handle, false, milliseconds);
}

uint32_t WaitForMultipleObjects(uint32_t count, const THandle* handles, bool waitAll,
                                uint32_t milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    TWaitable* objs[MAXIMUM_WAIT_OBJECTS];
    for (uint32_t i = 0; i < count; ++i) {
        objs[i] = IsBad(handles[i]) ? nullptr : handles[i]->AsWaitable();
        if (!objs[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    using Clock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);

    TWaiter waiter;
    std::unique_lock<std::mutex> lk(WaitLock());
    bool registered = false;
    auto unregister = [&] {
        if (!registered) return;
        for (uint32_t i = 0; i < count; ++i) {
            auto& v = objs[i]->Waiters;
            auto it = std::find(v.begin(), v.end(), &waiter);
            if (it != v.end()) v.erase(it);
        }
        registered = false;
        // No waker can pick this waiter any more; one that already did may
        // still be notifying it.
        while (waiter.Wakers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    };
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (uint32_t i = 0; i < count && all; ++i) all = objs[i]->IsSignalled();
            if (all) {
                for (uint32_t i = 0; i < count; ++i) objs[i]->Take();
                unregister();
                return WAIT_OBJECT_0;
            }
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                if (objs[i]->IsSignalled()) {
                    objs[i]->Take();
                    unregister();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (!forever && Clock::now() >= deadline) {
            unregister();
            return WAIT_TIMEOUT;
        }
        if (!registered) {
            for (uint32_t i = 0; i < count; ++i) objs[i]->Waiters.push_back(&waiter);
            registered = true;
        }
        if (forever) waiter.Cv.wait(lk);
        else waiter.Cv.wait_until(lk, deadline);
    }
}

bool CloseHandle(THandle handle) {
    if (IsBad(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (handle->AsWaitable()) {
        // Nobody may still wait on an object that is being destroyed; the
        // lock makes sure a concurrent Set has finished with it.
        std::lock_guard<std::mutex> lk(WaitLock());
    }
    delete handle;
    return true;
}

void SafeCloseHandle(THandle& handle) {
    if (handle == InvalidHandle()) return;
    if (CloseHandle(handle)) handle = InvalidHandle();
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

