#include "platform/system/Thread.h"

#include "platform/system/UiThread.h"

#include <climits>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int NiceForPriority(TThreadPriority priority) {
    static const int kNice[] = {19, 10, 5, 0, -5, -10, -20};
    return kNice[priority <= tpTimeCritical ? priority : tpNormal];
}

TThread::TThread(bool createSuspended)
    : FAppliedNice(INT_MIN), FFinishedEvent(CreateEvent(true, false)) {
    if (!createSuspended) Resume();
}

TThread::~TThread() {
    if (FStarted.load()) {
        Terminate();
        WaitFor();
    }
    if (FThread.joinable()) FThread.join();
    SafeCloseHandle(FFinishedEvent);
}

void TThread::Resume() {
    bool expected = false;
    if (!FStarted.compare_exchange_strong(expected, true)) return;
    FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
    FTid.store(static_cast<int>(::syscall(SYS_gettid)));
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        // A thread body must handle its own errors; an escaped one must not
        // take the program down with it.
    }
    FFinished.store(true);
    SetEvent(FFinishedEvent);
}

void TThread::WaitFor() {
    if (!FStarted.load()) return;
    TUiThread& ui = TUiThread::Instance();
    if (ui.IsUiThread()) ui.WaitServing(FFinishedEvent, INFINITE);
    else WaitForSingleObject(FFinishedEvent, INFINITE);
    // Only one caller joins; later ones find the thread already joined.
    std::lock_guard<std::mutex> lk(FPrioLock);
    if (FThread.joinable()) FThread.join();
}

void TThread::SetPriority(TThreadPriority priority) {
    FPriority.store(priority);
    ApplyPriority();
}

void TThread::ApplyPriority() {
    std::lock_guard<std::mutex> lk(FPrioLock);
    int tid = FTid.load();
    if (tid == 0 || FFinished.load()) return;
    int want = NiceForPriority(FPriority.load());
    // Best effort: when a raise is refused, step toward the request as far
    // as the system allows, keeping the nearest permitted value.
    int base = getpriority(PRIO_PROCESS, 0);
    int step = want < base ? 1 : -1;
    for (int n = want;; n += step) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), n) == 0) {
            FAppliedNice.store(n);
            return;
        }
        if (n == base) break;
    }
    FAppliedNice.store(base);
}

bool TThread::Synchronize(const std::function<void()>& fn) { return TUiThread::Instance().Invoke(fn); }
