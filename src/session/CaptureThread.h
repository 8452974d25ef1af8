#pragma once
// The capture's writer thread: takes session events from one caller thread
// (the user-interface thread in the program) into a bounded queue, and
// writes them with a TCaptureWriter on a thread of its own, so that neither
// a slow disk nor a reader of a FIFO or pipe that does not keep up holds the
// caller. Beyond the bound whole events are dropped and counted; once the
// queue is down to half, a Note records how many, before the next event.
// A FIFO with no reader yet is waited for here. A file on a disk is checked
// twice a second: deleted or replaced, it is begun anew under its name.
//
// Threads: Start, Write, RequestStop, WaitStopped, Stop and the reading of
// the results from one caller thread; the notifier runs on either thread.
// Lock: FLock, a leaf, guards the queue, its counts, the news and the stop
// request; the writer itself is the thread's alone between Start and Stop.

#include "session/CaptureWriter.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What happened on the way that the user should hear of, each told once.
struct TCaptureNews {
    bool Dropping = false;  // the first event dropped
    bool Renewed = false;   // the file was gone and begun anew (the first time)
    bool Ended = false;     // the thread has ended on its own: a failure (Error()) or a stream given up
};

class TCaptureThread {
public:
    // Several MB: a few seconds of the fastest port's traffic with time to
    // spare for a disk or a reader that pauses.
    static constexpr size_t kDefaultQueueBytes = 8u << 20;
    // How long a stream's reader may take nothing at the stop before the
    // rest is given up.
    static constexpr std::chrono::milliseconds kStopPatience{500};

    // notify: called, on either thread, when TakeNews has something new;
    // never after Stop has returned.
    TCaptureThread(std::unique_ptr<TCaptureWriter> writer, std::function<void()> notify,
                   size_t queueBytes = kDefaultQueueBytes);
    // Stops as Stop does.
    ~TCaptureThread();
    TCaptureThread(const TCaptureThread&) = delete;
    TCaptureThread& operator=(const TCaptureThread&) = delete;

    // Opens the target on the caller's thread (a FIFO with no reader is
    // waited for by the thread) and starts the thread. False with Error()
    // when the file cannot be made.
    bool Start();
    // Queues the event, or drops it when the queue is full. Takes FLock
    // and copies the event; never waits for the disk or a reader.
    void Write(const TSessionEvent& event);

    // The thread writes what is queued (and a last drop note), then closes
    // the file. A stream whose reader takes nothing for `patience` gives
    // the rest up. Returns at once; WaitStopped waits for the end.
    void RequestStop(std::chrono::milliseconds patience = kStopPatience);
    // True once the thread has ended (after a stop, a failure or a stream
    // given up); waits at most `timeout` for it.
    bool WaitStopped(std::chrono::milliseconds timeout);
    // RequestStop if not yet asked, then waits for the end and joins the
    // thread. False when the capture failed, at the end (the sync or close)
    // or before: Error() says why. Again: the same result at once.
    bool Stop();

    TCaptureNews TakeNews();
    // Events dropped so far.
    uint64_t Dropped() const;
    bool WaitingForReader() const;

    // After Stop (or when Start failed): what the writer said and the files it began.
    const std::string& Error() const { return FWriter->Error(); }
    const std::vector<std::string>& Files() const { return FWriter->Files(); }

private:
    void Run();
    bool WaitForReader();
    bool AwaitWritable(int fd);
    void Idle(int timeoutMs);
    void Wake();
    void Tell(bool TCaptureNews::*what);
    bool StopRequested();
    bool CheckName();
    static size_t Cost(const TSessionEvent& event);
    TSessionEvent DropNote(int64_t timeNs) const;

    std::unique_ptr<TCaptureWriter> FWriter;
    std::function<void()> FNotify;
    const size_t FBound;
    int FWake = -1;  // eventfd: queued events or a stop request
    std::thread FThread;
    bool FJoined = false;
    bool FResult = true;
    // Thread only: when the name is next checked, and the last time a
    // stream took something.
    std::chrono::steady_clock::time_point FNextCheck;
    std::chrono::steady_clock::time_point FLastTaken;

    mutable std::mutex FLock;
    std::condition_variable FEnded;
    std::deque<TSessionEvent> FQueue;
    size_t FQueued = 0;        // cost of the events queued or being written
    bool FDropping = false;    // dropping until the queue is down to half
    uint64_t FDroppedRun = 0;  // not yet recorded in a note
    uint64_t FDropped = 0;
    bool FStop = false;
    std::chrono::milliseconds FPatience{0};
    std::chrono::steady_clock::time_point FStopAt;
    bool FWaitingForReader = false;
    bool FFinished = true;  // no thread running
    TCaptureNews FNews;
    TCaptureNews FTold;
};
