#pragma once
// The user-interface thread services: which thread is the user-interface
// thread, a queue of calls to run on it, and waits on that thread that keep
// serving the queue.
//
// The toolkit plugs in through SetWaker: after every post the waker is
// called (on the posting thread) so that the toolkit's event loop calls
// ProcessQueue soon. Without a toolkit, a plain loop on QueueEvent serves
// the queue (the tests have one).

#include "platform/system/Sync.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TUiThread {
public:
    static TUiThread& Instance();

    // The calling thread becomes the user-interface thread.
    void Attach();
    void Detach();
    bool IsUiThread() const;

    void SetWaker(std::function<void()> waker);

    // The toolkit's part of a long wait: runs the toolkit's events that are
    // due (repaints, timers, its own sockets) and returns at once, keeping
    // user input queued for after the wait, so that a click cannot re-enter
    // a handler that is still waiting. Set by the toolkit bridge.
    void SetEventPump(std::function<void()> pump);
    // User-interface thread: runs the queued calls and the toolkit's due
    // events once. Elsewhere it does nothing. For waits on a peer that may
    // take long (a remote port's server), which call it between short
    // slices so that the window stays live.
    void ServeOnce();

    // Queues fn to run on the user-interface thread. An exception that
    // escapes fn goes to the application-wide handler there.
    void Post(std::function<void()> fn);

    // Runs fn on the user-interface thread and waits up to timeoutMs for it
    // to finish. On the user-interface thread fn runs at once, whatever the
    // time-out. A call that has not started when the time-out passes is
    // withdrawn and never runs. Returns true when fn ran to its end (or
    // ended with an exception, which went to the application-wide handler,
    // never to the caller). Without a user-interface thread it returns false
    // at once.
    bool Send(std::function<void()> fn, uint32_t timeoutMs);

    // Runs fn on the user-interface thread, waits without limit and re-throws
    // its exception on the caller. Used by TThread::Synchronize. Without a
    // user-interface thread (or when it goes away before fn ran) fn does
    // not run and the result is false, at once, as for Send.
    bool Invoke(const std::function<void()>& fn);

    // User-interface thread only: runs the calls queued so far. Returns the
    // number that ran.
    int ProcessQueue();

    // Signalled (manual reset) while calls are queued.
    THandle QueueEvent() const { return FQueueEvent; }

    // Waits for handle like WaitForSingleObject; on the user-interface thread
    // it keeps running queued calls while it waits.
    uint32_t WaitServing(THandle handle, uint32_t milliseconds);

    TUiThread(const TUiThread&) = delete;
    TUiThread& operator=(const TUiThread&) = delete;

private:
    TUiThread();
    ~TUiThread();

    struct TCall;
    // Queues a call; with needUiThread, only while a user-interface thread
    // is attached (false otherwise).
    bool Enqueue(const std::shared_ptr<TCall>& call, bool needUiThread);
    void RunCall(const std::shared_ptr<TCall>& call);

    mutable std::mutex FLock;
    // Empty while no thread is attached.
    std::thread::id FUiThreadId;
    std::deque<std::shared_ptr<TCall>> FQueue;
    std::function<void()> FWaker;
    std::function<void()> FPump;
    THandle FQueueEvent;
};
