#include "support/AfSafeSync.h"

#include "platform/system/Application.h"
#include "platform/system/Exceptions.h"
#include "platform/system/Sync.h"
#include "platform/system/UiThread.h"

#include "common/ErrorBoxes.h"
#include "common/UiLoopThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

using namespace AfSafeSyncInternal;

namespace {

constexpr uint32_t kLongWait = 10000;

// Keeps the user-interface thread inside one call. Without an action it stays
// there until the object goes away; with one, it waits until another call
// has been queued (a worker's hand-over), runs the action there, and returns.
class TBusyUi {
public:
    explicit TBusyUi(std::function<void()> onNextQueued = {})
    {
        TUiThread::Instance().Post([this, action = std::move(onNextQueued)] {
            SetEvent(FStarted);
            if (action) {
                if (WaitForSingleObject(TUiThread::Instance().QueueEvent(), kLongWait) == WAIT_OBJECT_0)
                    action();
                else
                    ADD_FAILURE() << "no hand-over was queued";
            } else {
                WaitForSingleObject(FRelease, kLongWait);
            }
            SetEvent(FFinished);
        });
        EXPECT_EQ(WaitForSingleObject(FStarted, kLongWait), WAIT_OBJECT_0);
    }
    ~TBusyUi()
    {
        SetEvent(FRelease);
        WaitForSingleObject(FFinished, kLongWait);
        SafeCloseHandle(FStarted);
        SafeCloseHandle(FRelease);
        SafeCloseHandle(FFinished);
    }

private:
    THandle FStarted = CreateEvent(true, false);
    THandle FRelease = CreateEvent(true, false);
    THandle FFinished = CreateEvent(true, false);
};

class AfSafeSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReleaseSyncHandler();
        testcommon::ClearShownErrors();
    }
    // The slots' callbacks refer to this fixture; drop them first.
    void TearDown() override { ReleaseSyncHandler(); }

    // A slot whose callback counts its calls and records the position and
    // the thread it ran on.
    uint32_t CountingSlot()
    {
        return AfNewSyncSlot([this](uint32_t position) {
            LastPosition = position;
            RanOnUi = TUiThread::Instance().IsUiThread();
            ++Calls;
        });
    }
    // Waits until everything queued for the user-interface thread so far ran.
    void Drain() { Ui.RunSync([] {}); }

    TUiLoopThread Ui;
    std::atomic<int> Calls{0};
    std::atomic<uint32_t> LastPosition{0};
    std::atomic<bool> RanOnUi{false};
};

TEST_F(AfSafeSyncTest, IdsCountUpAndFreedPositionIsReused)
{
    EXPECT_FALSE(HandlerAllocated());
    const uint32_t a = CountingSlot();
    EXPECT_TRUE(HandlerAllocated());
    const uint32_t b = CountingSlot();
    // The counter lives as long as the program, so earlier tests moved it.
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, NextSlotID(a));

    EXPECT_TRUE(AfReleaseSyncSlot(a));
    const uint32_t c = CountingSlot();
    EXPECT_EQ(c, NextSlotID(b));

    ASSERT_TRUE(AfEnableSyncSlot(c, true));
    EXPECT_TRUE(AfSyncEvent(c, kLongWait));
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(LastPosition, 1u);
    EXPECT_TRUE(RanOnUi);
}

TEST_F(AfSafeSyncTest, IdCounterWrapsSkippingZero)
{
    EXPECT_EQ(NextSlotID(0), 1u);  // the first ID of a program
    EXPECT_EQ(NextSlotID(0xFFFFFFFEu), 0xFFFFFFFFu);
    EXPECT_EQ(NextSlotID(0xFFFFFFFFu), 1u);
}

TEST_F(AfSafeSyncTest, TableHoldsSixtyFourSlots)
{
    std::set<uint32_t> ids;
    for (int i = 0; i < SlotCount; ++i) ids.insert(CountingSlot());
    EXPECT_EQ(ids.size(), 64u);
    EXPECT_EQ(ids.count(0), 0u);

    EXPECT_EQ(CountingSlot(), 0u);
    // A failed registration hands out nothing, so 0 stays unusable.
    EXPECT_FALSE(AfEnableSyncSlot(0, true));

    EXPECT_TRUE(AfReleaseSyncSlot(*ids.begin()));
    EXPECT_NE(CountingSlot(), 0u);
}

TEST_F(AfSafeSyncTest, IdsNamingNoLiveSlotReportFalse)
{
    // Before the table exists.
    EXPECT_FALSE(AfEnableSyncSlot(1, true));
    EXPECT_FALSE(AfReleaseSyncSlot(1));
    EXPECT_FALSE(AfSyncEvent(1, kLongWait));

    const uint32_t live = CountingSlot();
    ASSERT_TRUE(AfEnableSyncSlot(live, true));
    const uint32_t released = CountingSlot();
    EXPECT_TRUE(AfReleaseSyncSlot(released));

    for (uint32_t id : {0u, released, 999u}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(AfEnableSyncSlot(id, true));
        EXPECT_FALSE(AfReleaseSyncSlot(id));
        EXPECT_FALSE(AfSyncEvent(id, kLongWait));
    }
    Drain();
    EXPECT_EQ(Calls, 0);
    // The live slot was not disturbed.
    EXPECT_TRUE(AfSyncEvent(live, kLongWait));
    EXPECT_EQ(Calls, 1);
}

TEST_F(AfSafeSyncTest, OnlyEnabledSlotsDeliver)
{
    const uint32_t id = CountingSlot();
    EXPECT_FALSE(AfSyncEvent(id, kLongWait));
    Drain();
    EXPECT_EQ(Calls, 0);

    ASSERT_TRUE(AfEnableSyncSlot(id, true));
    EXPECT_TRUE(AfSyncEvent(id, kLongWait));
    EXPECT_EQ(Calls, 1);

    ASSERT_TRUE(AfEnableSyncSlot(id, false));
    EXPECT_FALSE(AfSyncEvent(id, kLongWait));
    Drain();
    EXPECT_EQ(Calls, 1);
}

TEST_F(AfSafeSyncTest, CallbackThatClosesItsOwnSlotEndsTheWorkersEvent)
{
    const std::vector<std::pair<const char*, std::function<bool(uint32_t)>>> closers = {
        {"disable", [](uint32_t id) { return AfEnableSyncSlot(id, false); }},
        {"release", [](uint32_t id) { return AfReleaseSyncSlot(id); }},
    };
    for (const auto& [name, close] : closers) {
        SCOPED_TRACE(name);
        std::atomic<uint32_t> id{0};
        std::atomic<bool> closed{false};
        id = AfNewSyncSlot([&](uint32_t) { closed = close(id); });
        ASSERT_TRUE(AfEnableSyncSlot(id, true));
        EXPECT_FALSE(AfSyncEvent(id, kLongWait));
        EXPECT_TRUE(closed);
        AfReleaseSyncSlot(id);
    }
}

TEST_F(AfSafeSyncTest, TimedOutHandOverStillReportsEnabledSlot)
{
    const uint32_t id = CountingSlot();
    ASSERT_TRUE(AfEnableSyncSlot(id, true));
    TBusyUi busy;
    EXPECT_TRUE(AfSyncEvent(id, 50));
}

TEST_F(AfSafeSyncTest, SlotDisabledWhileWorkerWaitsGivesFalse)
{
    const uint32_t id = CountingSlot();
    ASSERT_TRUE(AfEnableSyncSlot(id, true));
    {
        TBusyUi busy([id] { AfEnableSyncSlot(id, false); });
        EXPECT_FALSE(AfSyncEvent(id, kLongWait));
    }
    EXPECT_EQ(Calls, 0);
}

TEST_F(AfSafeSyncTest, SlotReusedByAnotherClientWhileWorkerWaitsGivesFalse)
{
    const uint32_t id = CountingSlot();
    ASSERT_TRUE(AfEnableSyncSlot(id, true));
    std::atomic<int> newcomerCalls{0};
    std::atomic<uint32_t> newcomer{0};
    {
        // The client goes away and another one takes the same position.
        TBusyUi busy([&] {
            AfReleaseSyncSlot(id);
            newcomer = AfNewSyncSlot([&](uint32_t) { ++newcomerCalls; });
            AfEnableSyncSlot(newcomer, true);
        });
        EXPECT_FALSE(AfSyncEvent(id, kLongWait));
    }
    EXPECT_NE(newcomer, 0u);
    EXPECT_EQ(Calls, 0);
    EXPECT_EQ(newcomerCalls, 0);
}

TEST_F(AfSafeSyncTest, OnUserInterfaceThreadCallbackRunsWithinTheCall)
{
    const uint32_t id = CountingSlot();
    ASSERT_TRUE(AfEnableSyncSlot(id, true));
    Ui.RunSync([&] {
        EXPECT_TRUE(AfSyncEvent(id, 0));
        EXPECT_EQ(Calls, 1);
    });
}

TEST_F(AfSafeSyncTest, CallbackExceptionGoesToApplicationHandler)
{
    Application().SetTitle("Test");
    std::atomic<bool> abort{false};
    const uint32_t id = AfNewSyncSlot([&](uint32_t) {
        if (abort) Abort();
        throw Exception("Callback failed");
    });
    ASSERT_TRUE(AfEnableSyncSlot(id, true));

    bool result = false;
    EXPECT_NO_THROW(result = AfSyncEvent(id, kLongWait));
    EXPECT_TRUE(result);
    Ui.RunSync([&] { EXPECT_NO_THROW(AfSyncEvent(id, 0)); });
    auto shown = testcommon::ShownErrors();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Text, "Callback failed.");
    EXPECT_EQ(shown[0].Caption, "Test");

    // The silent abort is dropped.
    abort = true;
    EXPECT_TRUE(AfSyncEvent(id, kLongWait));
    EXPECT_EQ(testcommon::ShownErrors().size(), 2u);
}

TEST_F(AfSafeSyncTest, ReleasedHandlerRefusesEverythingUntilNextRegistration)
{
    const uint32_t id = CountingSlot();
    ASSERT_TRUE(AfEnableSyncSlot(id, true));
    ReleaseSyncHandler();
    EXPECT_FALSE(AfSyncEvent(id, kLongWait));
    EXPECT_FALSE(AfEnableSyncSlot(id, true));
    EXPECT_FALSE(AfReleaseSyncSlot(id));
    // Delivery of a hand-over that was already under way finds nothing.
    Ui.RunSync([id] { SafeSyncWndProc(id); });
    EXPECT_EQ(Calls, 0);

    const uint32_t again = CountingSlot();
    EXPECT_EQ(again, id + 1);
    EXPECT_TRUE(HandlerAllocated());
}

// Workers hand over events while the user-interface thread keeps closing,
// reopening and replacing the clients. A client's callback must never run
// after the client was closed, and must always run on the UI thread.
TEST_F(AfSafeSyncTest, ClientsClosingUnderConcurrentHandOvers)
{
    constexpr int kClients = 4;
    struct TClient {
        std::atomic<uint32_t> Id{0};
        bool Open = false;  // user-interface thread only
    };
    TClient clients[kClients];
    std::atomic<int> lateCalls{0}, offUiCalls{0}, delivered{0};

    auto registerClient = [&](TClient& c) {
        c.Id = AfNewSyncSlot([&c, &lateCalls, &offUiCalls, &delivered](uint32_t) {
            if (!TUiThread::Instance().IsUiThread()) ++offUiCalls;
            if (!c.Open) ++lateCalls;
            ++delivered;
        });
        c.Open = AfEnableSyncSlot(c.Id, true);
    };
    Ui.RunSync([&] {
        for (auto& c : clients) registerClient(c);
    });

    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; !stop; ++i) AfSyncEvent(clients[(i + w) % kClients].Id, kLongWait);
        });
    }
    // Closing and reopening are separate user-interface calls, so hand-overs
    // queued meanwhile are delivered to closed clients. The rounds go on
    // until some hand-overs got through, however the threads were scheduled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int round = 0; round < 300 || (delivered == 0 && std::chrono::steady_clock::now() < deadline);
         ++round) {
        TClient& c = clients[round % kClients];
        const bool replace = round % 3 == 0;
        Ui.RunSync([&] {
            c.Open = false;
            if (replace) AfReleaseSyncSlot(c.Id);
            else AfEnableSyncSlot(c.Id, false);
        });
        Ui.RunSync([&] {
            if (replace) registerClient(c);
            else c.Open = AfEnableSyncSlot(c.Id, true);
        });
    }
    stop = true;
    for (auto& t : workers) t.join();

    EXPECT_EQ(lateCalls, 0);
    EXPECT_EQ(offUiCalls, 0);
    EXPECT_GT(delivered, 0);
}

}  // namespace
