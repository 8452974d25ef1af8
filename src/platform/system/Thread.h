#pragma once
// Worker threads as the core needs them: created suspended, resumed, a
// terminated flag that the loop tests, a wait for the end, a priority and a
// synchronous call on the user-interface thread.
//
// Priorities on Linux are best effort. Threads run under the normal time-
// sharing policy and each level maps to a nice value of the thread:
//   tpIdle 19, tpLowest 10, tpLower 5, tpNormal 0, tpHigher -5, tpHighest -10,
//   tpTimeCritical -20.
// A raise above the process's own nice value needs CAP_SYS_NICE; when the
// system refuses, the thread keeps the nearest value it allows, and
// AppliedNice() tells what was actually applied.
//
// A class that derives from TThread must stop the thread (Terminate, then
// WaitFor) before its own members go away; the base destructor does the same
// for a thread that is still running, but by then the derived part is gone.

#include "platform/system/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

enum TThreadPriority : uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

int NiceForPriority(TThreadPriority priority);

class TThread {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread created suspended. Later calls do nothing.
    void Resume();
    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    bool Finished() const { return FFinished.load(); }
    bool Started() const { return FStarted.load(); }

    // Waits for the thread to end. On the user-interface thread the wait
    // keeps serving queued calls (Synchronize and hand-overs of other
    // threads). Waiting for a thread that was never started returns at once.
    void WaitFor();

    TThreadPriority Priority() const { return FPriority.load(); }
    void SetPriority(TThreadPriority priority);
    // The nice value in effect for the thread, or INT32_MIN while it has not
    // started yet.
    int AppliedNice() const { return FAppliedNice.load(); }

    // Handle signalled (manual reset) when the thread has ended.
    THandle FinishedEvent() const { return FFinishedEvent; }

protected:
    virtual void Execute() = 0;
    // Runs fn on the user-interface thread and waits for it. Exceptions
    // thrown by fn are re-thrown here. False, at once, when there is no
    // user-interface thread to run it.
    bool Synchronize(const std::function<void()>& fn);

private:
    void Run();
    void ApplyPriority();

    std::thread FThread;
    std::mutex FPrioLock;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<TThreadPriority> FPriority{tpNormal};
    std::atomic<int> FAppliedNice;
    std::atomic<int> FTid{0};
    THandle FFinishedEvent;
};
