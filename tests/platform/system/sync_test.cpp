#include "platform/system/Sync.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

struct TEvents {
    THandle H[3];
    TEvents(bool manual) {
        for (auto& h : H) h = CreateEvent(manual, false);
    }
    ~TEvents() {
        for (auto& h : H) SafeCloseHandle(h);
    }
};

TEST(Events, LowestSignalledPositionWinsAndOnlyItIsConsumed) {
    TEvents e(false);
    SetEvent(e.H[2]);
    SetEvent(e.H[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e.H, false, 0), WAIT_OBJECT_0 + 1);
    // Position 2 is still signalled: only the winner was consumed.
    EXPECT_EQ(WaitForMultipleObjects(3, e.H, false, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, e.H, false, 0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
    TEvents e(true);
    SetEvent(e.H[0]);
    EXPECT_EQ(WaitForSingleObject(e.H[0], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e.H[0], 0), WAIT_OBJECT_0);
    ResetEvent(e.H[0]);
    EXPECT_EQ(WaitForSingleObject(e.H[0], 0), WAIT_TIMEOUT);
}

TEST(Events, WaitWakesWhenAnotherThreadSets) {
    TEvents e(false);
    std::thread t([&] { SetEvent(e.H[2]); });
    EXPECT_EQ(WaitForMultipleObjects(3, e.H, false, 10000), WAIT_OBJECT_0 + 2);
    t.join();
}

TEST(Events, TimeOutWithoutSignal) {
    TEvents e(false);
    EXPECT_EQ(WaitForMultipleObjects(3, e.H, false, 20), WAIT_TIMEOUT);
}

TEST(Events, BadHandlesFail) {
    THandle bad[1] = {INVALID_HANDLE_VALUE};
    EXPECT_EQ(WaitForMultipleObjects(1, bad, false, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForMultipleObjects(0, bad, false, 0), WAIT_FAILED);
}

TEST(SafeCloseHandle, ClosesOnceAndMarksInvalid) {
    THandle h = CreateEvent(false, false);
    SafeCloseHandle(h);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    SafeCloseHandle(h);  // nothing to do
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    THandle null = nullptr;
    SafeCloseHandle(null);  // close fails, the variable keeps its value
    EXPECT_EQ(null, nullptr);
}

TEST(Mutex, ExcludesOtherThreadsAndIsReentrant) {
    THandle m = CreateMutex();
    ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    std::atomic<bool> got{false};
    std::thread t([&] {
        EXPECT_FALSE(ReleaseMutex(m));  // not the owner
        EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
        got = true;
        ReleaseMutex(m);
    });
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner re-enters
    ReleaseMutex(m);
    EXPECT_FALSE(got.load());
    ReleaseMutex(m);
    EXPECT_TRUE(ReleaseMutex(m));
    t.join();
    EXPECT_TRUE(got.load());
    CloseHandle(m);
}

// A pipe as a wait source: what it reads goes to `got`, and a "!" sets
// the event it serves.
class TPipeSource final : public TWaitSource {
public:
    explicit TPipeSource(const int (&fds)[2]) : TWaitSource(fds[0]), FWriteFd(fds[1]) {}
    void Ready(short revents) override {
        EXPECT_TRUE(revents & POLLIN);
        char buf[64];
        const ssize_t n = ::read(Fd(), buf, sizeof buf);
        if (n <= 0) return;
        Got.append(buf, static_cast<size_t>(n));
        ReadyThread = std::this_thread::get_id();
        if (Got.find('!') != std::string::npos) SetEvent(Serves);
    }
    void Send(const char* s) { ASSERT_EQ(::write(FWriteFd, s, 1), 1); }

    THandle Serves = nullptr;
    std::string Got;
    std::thread::id ReadyThread;

private:
    int FWriteFd;
};

struct TPipe {
    int Fds[2];
    TPipe() { EXPECT_EQ(::pipe(Fds), 0); }
    ~TPipe() {
        ::close(Fds[0]);
        ::close(Fds[1]);
    }
};

TEST(WaitSources, AReadySourceRunsOnTheWaitingThreadAndItsEventEndsTheWait) {
    TPipe pipe;
    TPipeSource src(pipe.Fds);
    src.Enable(POLLIN);
    TEvents e(true);
    src.Serves = e.H[1];
    AttachWaitSource(e.H[1], src, POLLIN);

    // Nothing ready: the time-out still holds.
    EXPECT_EQ(WaitForMultipleObjects(3, e.H, false, 20), WAIT_TIMEOUT);
    // Bytes that do not set the event are taken, and the wait goes on
    // until one that does.
    std::thread far([&] {
        src.Send("a");
        src.Send("!");
    });
    EXPECT_EQ(WaitForMultipleObjects(3, e.H, false, 10000), WAIT_OBJECT_0 + 1);
    far.join();
    EXPECT_EQ(src.Got, "a!");
    EXPECT_EQ(src.ReadyThread, std::this_thread::get_id());

    // An event set by another thread ends a wait that polls a source.
    ResetEvent(e.H[1]);
    src.Got.clear();
    std::thread setter([&] { SetEvent(e.H[2]); });
    EXPECT_EQ(WaitForMultipleObjects(3, e.H, false, 10000), WAIT_OBJECT_0 + 2);
    setter.join();
    RetireWaitSource(src);
}

TEST(WaitSources, ADisabledSourceIsNotPolledUntilEnabled) {
    TPipe pipe;
    TPipeSource src(pipe.Fds);
    TEvents e(true);
    src.Serves = e.H[0];
    AttachWaitSource(e.H[0], src, POLLIN);
    src.Send("!");
    EXPECT_EQ(WaitForSingleObject(e.H[0], 20), WAIT_TIMEOUT);
    EXPECT_EQ(src.Got, "");
    // Enabled from another thread, before or while the wait is under way:
    // either way the wait polls it.
    std::thread enabler([&] { src.Enable(POLLIN); });
    EXPECT_EQ(WaitForSingleObject(e.H[0], 10000), WAIT_OBJECT_0);
    enabler.join();
    EXPECT_EQ(src.Got, "!");
    RetireWaitSource(src);
}

TEST(WaitSources, RetiringOrClosingLetsGoOfWaitsUnderWay) {
    TPipe pipe;
    TPipeSource src(pipe.Fds);
    src.Enable(POLLIN);
    TEvents e(true);
    THandle extra = CreateEvent(true, false);
    src.Serves = e.H[2];
    AttachWaitSource(e.H[1], src, POLLIN);
    AttachWaitSource(extra, src, POLLIN);
    // An attached event that is closed leaves the source.
    CloseHandle(extra);

    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        EXPECT_EQ(WaitForMultipleObjects(2, e.H, false, INFINITE), WAIT_OBJECT_0);
    });
    while (!waiting) std::this_thread::yield();
    // Returns whether or not the waiter is polling the source yet; it does
    // not poll it afterwards.
    RetireWaitSource(src);
    src.Send("x");
    SetEvent(e.H[0]);
    waiter.join();
    EXPECT_EQ(src.Got, "");
}

}  // namespace
