/*
 * Carries session events from the caller's thread to the writer's own thread. Write appends to a
 * deque under FLock and pokes an eventfd; Run swaps the whole deque out, writes each event without
 * the lock, and checks the file's name on a timer between writes. Past the bound, events are
 * dropped until the queued cost is down to half, and then a note with the count is queued first.
 * RequestStop sets FStop and wakes the thread, which drains the queue, closes the writer, sets
 * FFinished and signals FEnded.
 */
#include "session/CaptureThread.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kNameCheck = std::chrono::milliseconds(500);
// A FIFO tells its writer nothing when a reader comes: it is tried again.
constexpr int kReaderRetryMs = 50;

// Rounds the time left up to whole milliseconds and clamps it to 0..1000, so a poll never sleeps
// more than a second; 1.2 ms left gives 2, and a deadline already past gives 0.
int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 1000));
}

}  // namespace

// The eventfd may fail and leave -1; Wake then writes nothing, and poll ignores a negative
// descriptor, so the waits only time out.
TCaptureThread::TCaptureThread(std::unique_ptr<TCaptureWriter> writer, std::function<void()> notify,
                               size_t queueBytes)
    : FWriter(std::move(writer)), FNotify(std::move(notify)), FBound(queueBytes),
      FWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The thread is joined before the eventfd is closed, because the thread polls it.
TCaptureThread::~TCaptureThread() {
    Stop();
    if (FWake >= 0) ::close(FWake);
}

// After one run, or a failed Open, the same result comes back at once. FFinished is cleared before
// the thread starts, so Write accepts events from then on.
bool TCaptureThread::Start() {
    if (FThread.joinable() || FJoined) return FResult;
    if (!FWriter->Open()) {
        FJoined = true;
        FResult = false;
        return false;
    }
    // Lets the writer's wait on a full stream be cut short by a stop.
    FWriter->SetAwaitWritable([this](int fd) { return AwaitWritable(fd); });
    FWaitingForReader = FWriter->WaitingForReader();
    FFinished = false;
    FNextCheck = Clock::now() + kNameCheck;
    FThread = std::thread([this] { Run(); });
    return true;
}

// A 100-byte event costs 100 + sizeof(TSessionEvent) + 64.
size_t TCaptureThread::Cost(const TSessionEvent& event) {
    // The bytes and what the event and its blocks take besides.
    return event.Bytes.size() + sizeof(TSessionEvent) + 64;
}

TSessionEvent TCaptureThread::DropNote(int64_t timeNs) const {
    TSessionEvent note;
    note.TimeNs = timeNs;
    note.Kind = TSessionKind::Note;
    // Value saturates at the uint32 maximum, while the text carries the full count.
    note.Value = static_cast<uint32_t>(std::min<uint64_t>(FDroppedRun, std::numeric_limits<uint32_t>::max()));
    note.Bytes = "pominięte zdarzenia: " + std::to_string(FDroppedRun) + " (zapis nie nadążał)";
    return note;
}

void TCaptureThread::Write(const TSessionEvent& event) {
    const size_t cost = Cost(event);
    bool wake = false;
    bool tell = false;
    {
        const std::lock_guard lock(FLock);
        if (FStop || FFinished) return;
        wake = FQueue.empty();
        // Caught up: the note first, in the place of what was dropped.
        if (FDropping && FQueued <= FBound / 2) {
            FDropping = false;
            FQueue.push_back(DropNote(event.TimeNs));
            FQueued += Cost(FQueue.back());
            FDroppedRun = 0;
        }
        // While dropping, even an event that would fit is dropped, so the queue must fall to half
        // before anything is kept.
        if (FDropping || FQueued + cost > FBound) {
            FDropping = true;
            ++FDroppedRun;
            ++FDropped;
            // FTold keeps this notification to the first drop.
            if (!FTold.Dropping) tell = FTold.Dropping = FNews.Dropping = true;
        } else {
            FQueue.push_back(event);
            FQueued += cost;
        }
        // Only the change from an empty to a non-empty queue needs a wake-up; otherwise the thread
        // already has one pending or is busy.
        wake = wake && !FQueue.empty();
    }
    if (wake) Wake();
    if (tell && FNotify) FNotify();
}

void TCaptureThread::RequestStop(std::chrono::milliseconds patience) {
    {
        const std::lock_guard lock(FLock);
        if (FStop) return;
        FStop = true;
        FPatience = patience;
        FStopAt = Clock::now();
        // A run of drops not yet noted is recorded now, since no later Write will add the note.
        if (FDroppedRun > 0 && !FFinished) {
            FQueue.push_back(DropNote(SessionNow()));
            FQueued += Cost(FQueue.back());
            FDroppedRun = 0;
        }
    }
    Wake();
}

bool TCaptureThread::WaitStopped(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    return FEnded.wait_for(lock, timeout, [this] { return FFinished; });
}

bool TCaptureThread::Stop() {
    // Never started or already joined: the stored result.
    if (!FThread.joinable()) return FResult;
    RequestStop();
    FThread.join();
    FJoined = true;
    FResult = FWriter->Error().empty();
    return FResult;
}

TCaptureNews TCaptureThread::TakeNews() {
    const std::lock_guard lock(FLock);
    const TCaptureNews news = FNews;
    FNews = {};
    return news;
}

uint64_t TCaptureThread::Dropped() const {
    const std::lock_guard lock(FLock);
    return FDropped;
}

bool TCaptureThread::WaitingForReader() const {
    const std::lock_guard lock(FLock);
    return FWaitingForReader;
}

// Each write adds 1 to the counter and Idle's read resets it, so several wake-ups collapse into
// one.
void TCaptureThread::Wake() {
    const uint64_t one = 1;
    if (FWake >= 0 && ::write(FWake, &one, sizeof one) < 0) {
        // Full (it never is) or gone: the waits time out by themselves.
    }
}

// Waits for a wake-up or the time-out, and takes the wake-up.
void TCaptureThread::Idle(int timeoutMs) {
    pollfd p{FWake, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
        uint64_t count = 0;
        if (::read(FWake, &count, sizeof count) < 0) {
        }
    }
}

// The member pointer picks the flag; each flag is raised and notified at most once.
void TCaptureThread::Tell(bool TCaptureNews::*what) {
    {
        const std::lock_guard lock(FLock);
        if (FTold.*what) return;
        FTold.*what = FNews.*what = true;
    }
    if (FNotify) FNotify();
}

bool TCaptureThread::StopRequested() {
    const std::lock_guard lock(FLock);
    return FStop;
}

bool TCaptureThread::WaitForReader() {
    while (FWriter->WaitingForReader()) {
        // A failed TryOpen or a stop ends the wait; otherwise it tries again every 50 ms.
        if (StopRequested() || !FWriter->TryOpen()) break;
        if (FWriter->WaitingForReader()) Idle(kReaderRetryMs);
    }
    const std::lock_guard lock(FLock);
    FWaitingForReader = false;
    return FWriter->IsOpen();
}

// A stream that takes no more for now: wait until it does, without limit
// while capturing; after a stop, until it has taken nothing for the
// patience given.
bool TCaptureThread::AwaitWritable(int fd) {
    for (;;) {
        int timeout = -1;
        {
            const std::lock_guard lock(FLock);
            if (FStop) {
                // The patience counts from the later of the stop and the last time the stream took
                // something. Stopped at t, last taken at t+300 ms, with 500 ms patience: the
                // deadline is t+800 ms.
                const Clock::time_point deadline = std::max(FStopAt, FLastTaken) + FPatience;
                if (Clock::now() >= deadline) return false;
                timeout = MillisecondsUntil(deadline) + 1;
            }
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {FWake, POLLIN, 0}};
        if (::poll(p, 2, timeout) < 0 && errno != EINTR) return false;
        // Room, or an error that the write will tell.
        if (p[0].revents != 0) {
            FLastTaken = Clock::now();
            return true;
        }
        // The wake-up is drained so the next poll does not return at once; the loop then rereads
        // FStop and the deadline.
        if (p[1].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(FWake, &count, sizeof count) < 0) {
            }
        }
    }
}

bool TCaptureThread::CheckName() {
    const Clock::time_point now = Clock::now();
    if (now < FNextCheck) return true;
    FNextCheck = now + kNameCheck;
    switch (FWriter->KeepName()) {
    case TCaptureWriter::TNameCheck::Same:
        return true;
    case TCaptureWriter::TNameCheck::Renewed:
        Tell(&TCaptureNews::Renewed);
        // A renewed FIFO has to wait for its reader again.
        return !FWriter->WaitingForReader() || WaitForReader();
    case TCaptureWriter::TNameCheck::Failed:
        return false;
    }
    return false;
}

void TCaptureThread::Run() {
    // A reader that goes away makes the write fail with EPIPE instead of
    // ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // SIGPIPE is blocked only on this thread.
    bool ok = !FWriter->WaitingForReader() || WaitForReader();
    while (ok) {
        std::deque<TSessionEvent> batch;
        bool stop = false;
        {
            const std::lock_guard lock(FLock);
            // FQueued drops by each event's cost only after it is written, so it counts the events
            // being written too.
            batch.swap(FQueue);
            stop = FStop;
        }
        if (batch.empty()) {
            if (stop || !CheckName()) break;
            // A file waits until its next name check; a stream wakes each second.
            Idle(FWriter->IsStream() ? 1000 : MillisecondsUntil(FNextCheck) + 1);
            continue;
        }
        for (const TSessionEvent& event : batch) {
            // A failed write or name check stops the run; what is left of the batch is discarded
            // below.
            ok = FWriter->Write(event) && CheckName();
            {
                const std::lock_guard lock(FLock);
                FQueued -= Cost(event);
            }
            if (!ok) break;
        }
    }
    FWriter->Close();

    bool tell = false;
    {
        const std::lock_guard lock(FLock);
        FFinished = true;
        FQueue.clear();
        FQueued = 0;
        // Ended is news only when the thread ended without a stop request.
        tell = !FStop;
        if (tell) FNews.Ended = true;
    }
    FEnded.notify_all();
    if (tell && FNotify) FNotify();
}
