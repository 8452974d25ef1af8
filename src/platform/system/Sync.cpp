#include "platform/system/Sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
    // The thread's wake descriptor while the wait polls descriptors, else -1
    // (the condition variable wakes it).
    std::atomic<int> Fd{-1};
    const std::thread::id Owner = std::this_thread::get_id();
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
            Notify(FList[i]);
            FList[i]->Wakers.fetch_sub(1, std::memory_order_release);
        }
    }
    // Wait lock held.
    void Add(TWaiter* w) {
        if (FCount == kMax) {
            // More waiters than ever wait on one object here: wake this one
            // at once, under the lock.
            Notify(w);
            return;
        }
        w->Wakers.fetch_add(1, std::memory_order_relaxed);
        FList[FCount++] = w;
    }

private:
    static void Notify(TWaiter* w) {
        // A waiter whose own wait source set the event is awake and looks
        // again before it sleeps.
        if (w->Owner == std::this_thread::get_id()) return;
        const int fd = w->Fd.load(std::memory_order_acquire);
        if (fd < 0) {
            w->Cv.notify_one();
            return;
        }
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
    }

    static constexpr size_t kMax = 8;
    TWaiter* FList[kMax];
    size_t FCount = 0;
};

thread_local uint32_t tLastError = 0;

// The eventfd that wakes this thread while it polls wait sources; made by the
// first such wait, closed when the thread ends.
class TThreadWakeFd {
public:
    ~TThreadWakeFd() {
        if (FFd >= 0) ::close(FFd);
    }
    int Get() {
        if (FFd < 0) FFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return FFd;
    }

private:
    int FFd = -1;
};
thread_local TThreadWakeFd tWakeFd;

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
    // Events only: the attached wait source and the events it is polled for.
    TWaitSource* Source = nullptr;
    short SourceEvents = 0;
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

struct platform_detail_access {
    static std::vector<TWaitable*>& Attached(TWaitSource& s) { return s.FAttached; }
    static int& Users(TWaitSource& s) { return s.FUsers; }
};

namespace {
// Wait lock held: the object no longer carries its source.
void Unlink(TWaitable& w) {
    auto& list = platform_detail_access::Attached(*w.Source);
    list.erase(std::remove(list.begin(), list.end(), &w), list.end());
    w.Source = nullptr;
    w.SourceEvents = 0;
}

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

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// One sleep of a wait whose objects carry wait sources: polls their
// descriptors and the thread's wake descriptor, and runs the sources that
// became ready on this thread. False, doing nothing, when no source is to be
// polled: the caller sleeps on its condition variable. Wait lock held on
// entry and on return.
bool PollSources(std::unique_lock<std::mutex>& lk, TWaitable* const* objs, uint32_t count,
                 TWaiter& waiter, bool forever, SteadyTime deadline) {
    TWaitSource* sources[MAXIMUM_WAIT_OBJECTS];
    pollfd fds[MAXIMUM_WAIT_OBJECTS + 1];
    uint32_t polled = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TWaitSource* src = objs[i]->Source;
        if (!src) continue;
        const short events = static_cast<short>(objs[i]->SourceEvents & src->Enabled());
        if (events == 0) continue;
        fds[1 + polled] = pollfd{src->Fd(), events, 0};
        sources[polled++] = src;
    }
    const int wakeFd = polled > 0 ? tWakeFd.Get() : -1;
    // Wakers read the way to wake this waiter under the lock: set it back
    // when the wait sleeps on its condition variable again.
    if (wakeFd < 0) {
        waiter.Fd.store(-1, std::memory_order_release);
        return false;
    }
    for (uint32_t k = 0; k < polled; ++k) ++platform_detail_access::Users(*sources[k]);
    waiter.Fd.store(wakeFd, std::memory_order_release);
    fds[0] = pollfd{wakeFd, POLLIN, 0};
    int timeout = -1;
    if (!forever) {
        const auto left = deadline - std::chrono::steady_clock::now();
        // Rounded up: a wait never ends before its time-out.
        timeout = static_cast<int>(std::max<int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    lk.unlock();
    const int r = ::poll(fds, polled + 1, timeout);
    if (r > 0) {
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &v, sizeof v);
        }
        for (uint32_t k = 0; k < polled; ++k)
            if (fds[1 + k].revents) sources[k]->Ready(fds[1 + k].revents);
    }
    lk.lock();
    for (uint32_t k = 0; k < polled; ++k) --platform_detail_access::Users(*sources[k]);
    return true;
}

}  // namespace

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
        if (PollSources(lk, objs, count, waiter, forever, deadline)) continue;
        if (forever) waiter.Cv.wait(lk);
        else waiter.Cv.wait_until(lk, deadline);
    }
}

bool CloseHandle(THandle handle) {
    if (IsBad(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (TWaitable* w = handle->AsWaitable()) {
        // Nobody may still wait on an object that is being destroyed; the
        // lock makes sure a concurrent Set has finished with it.
        std::lock_guard<std::mutex> lk(WaitLock());
        if (w->Source) Unlink(*w);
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


void TWaitSource::Enable(short events) {
    const short before = FEnabled.exchange(events, std::memory_order_acq_rel);
    if ((events & ~before) == 0) return;
    // A wait that took the old value under the lock is registered with the
    // source's events by then, and is woken to poll again.
    TWakeList wake;
    std::lock_guard<std::mutex> lk(WaitLock());
    for (TWaitable* w : FAttached) w->WakeAll(wake);
}

void AttachWaitSource(THandle event, TWaitSource& source, short events) {
    auto* e = As<TEvent>(event);
    if (!e) return;
    TWakeList wake;
    std::lock_guard<std::mutex> lk(WaitLock());
    if (e->Source) Unlink(*e);
    e->Source = &source;
    e->SourceEvents = events;
    platform_detail_access::Attached(source).push_back(e);
    // Waits already under way poll the source from now on.
    e->WakeAll(wake);
}

void DetachWaitSource(THandle event) {
    auto* e = As<TEvent>(event);
    if (!e) return;
    // No wake: the caller sets the event next, which wakes its waits, and a
    // wait that polls the source once more meanwhile does no harm.
    std::lock_guard<std::mutex> lk(WaitLock());
    if (e->Source) Unlink(*e);
}

void RetireWaitSource(TWaitSource& source) {
    {
        TWakeList wake;
        std::lock_guard<std::mutex> lk(WaitLock());
        auto& list = platform_detail_access::Attached(source);
        for (TWaitable* w : list) {
            w->Source = nullptr;
            w->SourceEvents = 0;
            w->WakeAll(wake);
        }
        list.clear();
    }
    // The waits woken above leave their poll and let go of it.
    std::unique_lock<std::mutex> lk(WaitLock());
    while (platform_detail_access::Users(source) > 0) {
        lk.unlock();
        std::this_thread::yield();
        lk.lock();
    }
}
