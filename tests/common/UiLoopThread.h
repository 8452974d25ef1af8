#pragma once
// A user-interface thread without a toolkit: a plain loop that serves the
// queue of TUiThread, on a thread of its own, for tests.

#include "platform/system/UiThread.h"

#include <atomic>
#include <functional>
#include <thread>

// The loop itself: attaches the calling thread and serves the queue until
// Quit.
class TSimpleUiLoop {
public:
    void Run();
    // Any thread.
    void Quit();

private:
    std::atomic<bool> FQuit{false};
};

class TUiLoopThread {
public:
    TUiLoopThread();   // starts the thread and waits until it is attached
    ~TUiLoopThread();  // quits the loop, joins, detaches

    // Runs fn on the loop's thread and waits; re-throws its exception.
    void RunSync(const std::function<void()>& fn);
    // Queues fn on the loop's thread.
    void Post(std::function<void()> fn);
    std::thread::id Id() const { return FId; }

private:
    TSimpleUiLoop FLoop;
    std::thread FThread;
    std::thread::id FId;
};
