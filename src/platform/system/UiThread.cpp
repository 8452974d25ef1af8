#include "platform/system/UiThread.h"

#include "platform/system/Application.h"

#include <chrono>

// One queued call. A sender that gives up before the call starts withdraws
// it; once started it runs to its end and the sender may or may not still be
// waiting. The shared record keeps the call alive for whoever is last.
struct TUiThread::TCall {
    std::function<void()> Fn;
    bool Rethrow = false;  // Invoke: hand the exception back to the sender
    std::mutex M;
    std::condition_variable Cv;
    enum State { Queued, Running, Done, Withdrawn } St = Queued;
    std::exception_ptr Error;
};

TUiThread& TUiThread::Instance() {
    static TUiThread instance;
    return instance;
}

TUiThread::TUiThread() : FQueueEvent(CreateEvent(true, false)) {}

TUiThread::~TUiThread() { SafeCloseHandle(FQueueEvent); }

void TUiThread::Attach() {
    std::lock_guard<std::mutex> lk(FLock);
    FUiThreadId = std::this_thread::get_id();
}

void TUiThread::Detach() {
    std::deque<std::shared_ptr<TCall>> dropped;
    {
        std::lock_guard<std::mutex> lk(FLock);
        FUiThreadId = std::thread::id();
        dropped.swap(FQueue);
        ResetEvent(FQueueEvent);
    }
    // Nobody will run what is still queued: release its senders.
    for (auto& c : dropped) {
        std::lock_guard<std::mutex> lk(c->M);
        c->St = TCall::Withdrawn;
        c->Cv.notify_all();
    }
}

bool TUiThread::IsUiThread() const {
    std::lock_guard<std::mutex> lk(FLock);
    // No thread has the empty id, so this is false while none is attached.
    return FUiThreadId == std::this_thread::get_id();
}

void TUiThread::SetWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> lk(FLock);
    FWaker = std::move(waker);
}

void TUiThread::SetEventPump(std::function<void()> pump) {
    std::lock_guard<std::mutex> lk(FLock);
    FPump = std::move(pump);
}

void TUiThread::ServeOnce() {
    std::function<void()> pump;
    {
        std::lock_guard<std::mutex> lk(FLock);
        if (FUiThreadId != std::this_thread::get_id()) return;
        pump = FPump;
    }
    ProcessQueue();
    if (pump) pump();
}

bool TUiThread::Enqueue(const std::shared_ptr<TCall>& call, bool needUiThread) {
    std::function<void()> waker;
    {
        std::lock_guard<std::mutex> lk(FLock);
        // Checked under the lock that Detach takes: nothing a sender waits
        // for is queued once nobody will run it.
        if (needUiThread && FUiThreadId == std::thread::id()) return false;
        FQueue.push_back(call);
        SetEvent(FQueueEvent);
        waker = FWaker;
    }
    if (waker) waker();
    return true;
}

void TUiThread::Post(std::function<void()> fn) {
    auto call = std::make_shared<TCall>();
    call->Fn = std::move(fn);
    Enqueue(call, false);
}

void TUiThread::RunCall(const std::shared_ptr<TCall>& call) {
    {
        std::lock_guard<std::mutex> lk(call->M);
        if (call->St != TCall::Queued) return;  // withdrawn by its sender
        call->St = TCall::Running;
    }
    std::exception_ptr error;
    try {
        call->Fn();
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !call->Rethrow) Application().HandleException(error);
    {
        std::lock_guard<std::mutex> lk(call->M);
        call->Error = call->Rethrow ? error : nullptr;
        call->St = TCall::Done;
    }
    // After the lock: a sender woken under it would only wait for it again.
    // The caller's reference keeps the record alive meanwhile.
    call->Cv.notify_all();
}

bool TUiThread::Send(std::function<void()> fn, uint32_t timeoutMs) {
    std::thread::id ui;
    {
        std::lock_guard<std::mutex> lk(FLock);
        ui = FUiThreadId;
    }
    if (ui == std::this_thread::get_id()) {
        try {
            fn();
        } catch (...) {
            Application().HandleException(std::current_exception());
        }
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->Fn = std::move(fn);
    if (!Enqueue(call, true)) return false;
    std::unique_lock<std::mutex> lk(call->M);
    auto finished = [&] { return call->St == TCall::Done || call->St == TCall::Withdrawn; };
    if (timeoutMs == INFINITE) {
        call->Cv.wait(lk, finished);
    } else if (!call->Cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), finished)) {
        if (call->St == TCall::Queued) call->St = TCall::Withdrawn;
        return false;
    }
    return call->St == TCall::Done;
}

bool TUiThread::Invoke(const std::function<void()>& fn) {
    if (IsUiThread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->Fn = fn;
    call->Rethrow = true;
    if (!Enqueue(call, true)) return false;
    std::unique_lock<std::mutex> lk(call->M);
    call->Cv.wait(lk, [&] { return call->St == TCall::Done || call->St == TCall::Withdrawn; });
    if (call->Error) std::rethrow_exception(call->Error);
    return call->St == TCall::Done;
}

int TUiThread::ProcessQueue() {
    int ran = 0;
    // Run at most what was queued when we started, so a call that posts again
    // cannot keep this loop busy for ever. Calls are taken one at a time and
    // stay in the shared queue until then: a call that waits serving the
    // queue (WaitServing) must see the calls queued behind it, or a worker
    // that sent one of them would wait for its time-out.
    size_t limit;
    {
        std::lock_guard<std::mutex> lk(FLock);
        limit = FQueue.size();
    }
    while (static_cast<size_t>(ran) < limit) {
        std::shared_ptr<TCall> c;
        {
            std::lock_guard<std::mutex> lk(FLock);
            if (FQueue.empty()) break;
            c = std::move(FQueue.front());
            FQueue.pop_front();
            if (FQueue.empty()) ResetEvent(FQueueEvent);
        }
        RunCall(c);
        ++ran;
    }
    return ran;
}

uint32_t TUiThread::WaitServing(THandle handle, uint32_t milliseconds) {
    if (!IsUiThread()) return WaitForSingleObject(handle, milliseconds);
    using Clock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    THandle list[2] = {handle, FQueueEvent};
    for (;;) {
        uint32_t left = INFINITE;
        if (!forever) {
            auto now = Clock::now();
            left = now >= deadline ? 0
                                   : static_cast<uint32_t>(
                                         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                                             .count() +
                                         1);
        }
        uint32_t r = WaitForMultipleObjects(2, list, false, left);
        if (r == WAIT_OBJECT_0 + 1) {
            ProcessQueue();
            continue;
        }
        return r;
    }
}
