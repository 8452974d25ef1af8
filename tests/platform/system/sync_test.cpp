#include "platform/system/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
