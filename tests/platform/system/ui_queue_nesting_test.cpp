// A queued call that waits serving the queue still runs the calls queued
// behind it.

#include "platform/system/Sync.h"
#include "platform/system/UiThread.h"
#include "common/UiLoopThread.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(UiQueueNesting, AWaitServingCallRunsTheCallsQueuedBehindIt) {
    TUiLoopThread ui;
    THandle gate = CreateEvent(true, false);
    THandle done = CreateEvent(true, false);
    THandle finished = CreateEvent(true, false);
    std::atomic<uint32_t> result{0xFFu};
    // Hold the loop so that the next two calls are queued together.
    ui.Post([&] { WaitForSingleObject(gate, INFINITE); });
    ui.Post([&] {
        result = TUiThread::Instance().WaitServing(done, 10000);
        SetEvent(finished);
    });
    ui.Post([&] { SetEvent(done); });
    SetEvent(gate);
    ASSERT_EQ(WaitForSingleObject(finished, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    CloseHandle(gate);
    CloseHandle(done);
    CloseHandle(finished);
}
