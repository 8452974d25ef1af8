/*
 * TSimpleUiLoop attaches its thread to the TUiThread singleton and processes its queue each time
 * the queue event fires, until Quit sets the flag and posts an empty call to wake it.
 * TUiLoopThread runs that loop on a new thread, and its constructor returns only after the thread
 * has attached, so RunSync and Post can reach it from then on.
 */
#include "common/UiLoopThread.h"

#include <condition_variable>
#include <mutex>

void TSimpleUiLoop::Run() {
    TUiThread& ui = TUiThread::Instance();
    ui.Attach();
    while (!FQuit.load()) {
        WaitForSingleObject(ui.QueueEvent(), INFINITE);
        ui.ProcessQueue();
    }
    // Runs the calls still queued when Quit was seen, before detaching.
    ui.ProcessQueue();
    ui.Detach();
}

void TSimpleUiLoop::Quit() {
    FQuit.store(true);
    // Wake the loop at once.
    TUiThread::Instance().Post([] {});
}

TUiLoopThread::TUiLoopThread() {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    FThread = std::thread([&, this] {
        TUiThread::Instance().Attach();
        {
            // Notify under the lock: the constructor's locals die as soon
            // as it sees ready.
            std::lock_guard<std::mutex> lk(m);
            ready = true;
            cv.notify_one();
        }
        FLoop.Run();
    });
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return ready; });
    // Read only after the wait, so Id() is valid once the constructor returns.
    FId = FThread.get_id();
}

TUiLoopThread::~TUiLoopThread() {
    FLoop.Quit();
    FThread.join();
}

void TUiLoopThread::RunSync(const std::function<void()>& fn) { TUiThread::Instance().Invoke(fn); }

void TUiLoopThread::Post(std::function<void()> fn) { TUiThread::Instance().Post(std::move(fn)); }
