/*
 * Tests a dispatcher that holds bytes written into it in a receive buffer and delivers numbered
 * event kinds to its own handlers first and then to each added link, in a pass run on the
 * user-interface thread. Kinds 0 and 1 are data received and write space free, and deLinkEvent is
 * 2, the kind that reaches links only. Events signalled during a pass, or by another thread while
 * it ends, are delivered by that pass. After each pass the buffer drops the largest count any
 * receiver set through SetBytesToDrop. Closing the provider, closing the sync slot, or removing
 * links mid-pass ends or trims the pass. The provider and dispatcher keep a two-way link that
 * either side's destruction or a new owner clears.
 */
#include "support/AfDataDispatcher.h"

#include "platform/system/UiThread.h"
#include "support/AfSafeSync.h"

#include "common/PollUntil.h"
#include "common/UiLoopThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <string>
#include <vector>

namespace {

class TTestProvider : public TAfDataDispConnComponent {
public:
    using TAfDataDispConnComponent::TAfDataDispConnComponent;
    // Output is discarded; only the provider's link to a dispatcher and its Open/Close hooks
    // matter here.
    void WriteData(const void*, int32_t) override {}
};

class TTestDispatcher : public TAfCustomDataDispatcher {
public:
    using TAfCustomDataDispatcher::TAfCustomDataDispatcher;
    using TAfCustomDataDispatcher::SignalEvent;
};

class TTestStream : public TObject {
public:
    // Sets the caller's flag when destroyed, letting a test see that the dispatcher freed an owned
    // write stream.
    explicit TTestStream(bool& destroyed) : FDestroyed(destroyed) {}
    ~TTestStream() override { FDestroyed = true; }

private:
    bool& FDestroyed;
};

// Each delivery as "receiver:kind", receiver "D" for the dispatcher itself.
// Written on the user-interface thread, read once the pass has returned.
using TLog = std::vector<std::string>;

class AfDataDispatcherTest : public ::testing::Test {
protected:
    // Released before and after each test, so no test inherits or leaves sync-handler state.
    void SetUp() override { AfSafeSyncInternal::ReleaseSyncHandler(); }
    void TearDown() override { AfSafeSyncInternal::ReleaseSyncHandler(); }

    void LogSelf(TTestDispatcher& d, TLog& log)
    {
        d.OnDataReceived = [&log](TObject*) { log.push_back("D:0"); };
        d.OnWriteBufFree = [&log](TObject*) { log.push_back("D:1"); };
    }
    static void LogLink(TAfDataDispatcherLink& link, const std::string& name, TLog& log)
    {
        link.OnNotify = [&log, name](TAfCustomDataDispatcher*, TAfDispEventKind kind) {
            log.push_back(name + ":" + std::to_string(kind));
        };
    }

    // Runs a user-interface loop for the test's lifetime, which delivery passes need.
    TUiLoopThread Ui;
};

TEST_F(AfDataDispatcherTest, ProviderHooksReachOnlyALinkedDispatcher)
{
    std::vector<std::string> log;
    {
        TTestProvider lone(nullptr);
        lone.Open();
        lone.Close();
        // A provider with no dispatcher must accept Open and Close without calling anything.
        EXPECT_EQ(lone.Dispatcher(), nullptr);
    }

    TTestDispatcher d(nullptr);
    TTestProvider p(nullptr);
    d.OnProviderOpen = [&](TObject* s) { log.push_back(s == &d ? "open" : "open?"); };
    d.OnProviderClose = [&](TObject* s) { log.push_back(s == &d ? "close" : "close?"); };
    d.SetDataProvider(&p);
    // Cleared after linking so that only the Open and Close below are checked.
    log.clear();
    p.Open();
    p.Close();
    EXPECT_EQ(log, (std::vector<std::string>{"open", "close"}));
}

TEST_F(AfDataDispatcherTest, SetDataProviderClosesAndMovesTheLink)
{
    std::vector<std::string> closes;
    TTestDispatcher d(nullptr);
    TTestProvider a(nullptr), b(nullptr);
    d.OnProviderClose = [&](TObject*) {
        // Runs before the old link is cleared.
        closes.push_back(d.DataProvider() == &a && a.Dispatcher() == &d ? "a" : "other");
    };

    d.SetDataProvider(&a);
    closes.clear();
    // Setting the current provider again must neither close nor unlink it.
    d.SetDataProvider(&a);
    EXPECT_TRUE(closes.empty());
    EXPECT_EQ(a.Dispatcher(), &d);

    d.SetDataProvider(&b);
    EXPECT_EQ(closes, std::vector<std::string>{"a"});
    EXPECT_EQ(a.Dispatcher(), nullptr);
    EXPECT_EQ(b.Dispatcher(), &d);
    EXPECT_EQ(d.DataProvider(), &b);
}

TEST_F(AfDataDispatcherTest, DestroyingEitherSideClearsTheOther)
{
    int closes = 0;
    TTestDispatcher d(nullptr);
    auto* p = new TTestProvider(nullptr);
    d.OnProviderClose = [&](TObject*) { ++closes; };
    d.SetDataProvider(p);
    closes = 0;
    // Freeing the provider fires the close hook once and clears the dispatcher's pointer, so no
    // dangling provider is left.
    TComponent::Free(p);
    EXPECT_EQ(d.DataProvider(), nullptr);
    EXPECT_EQ(closes, 1);

    TTestProvider q(nullptr);
    {
        TTestDispatcher gone(nullptr);
        gone.SetDataProvider(&q);
    }
    EXPECT_EQ(q.Dispatcher(), nullptr);

    // A provider taken over by another dispatcher leaves the first one.
    TTestDispatcher first(nullptr), second(nullptr);
    first.SetDataProvider(&q);
    // Taking the provider clears the first dispatcher's side of the link too.
    second.SetDataProvider(&q);
    EXPECT_EQ(first.DataProvider(), nullptr);
    EXPECT_EQ(q.Dispatcher(), &second);
}

TEST_F(AfDataDispatcherTest, WriteToWithNoBytesNeitherStoresNorSignals)
{
    TTestDispatcher d(nullptr, 16);
    TLog log;
    LogSelf(d, log);
    const char data[] = "abc";
    for (int32_t count : {0, -1}) {
        // Non-positive counts are ignored: nothing buffered, counted or signalled.
        d.Dispatcher_WriteTo(data, count);
    }
    EXPECT_EQ(d.RecvBufUsed(), 0);
    EXPECT_EQ(d.BytesAccepted(), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(AfDataDispatcherTest, BlockThatDoesNotFitRaisesAndLeavesBufferAsItWas)
{
    TTestDispatcher d(nullptr, 8);
    TLog log;
    LogSelf(d, log);  // consumes nothing
    const char data[] = "0123456789";
    d.Dispatcher_WriteTo(data, 5);
    ASSERT_EQ(log.size(), 1u);

    try {
        // 5 + 4 = 9 exceeds the 8-byte buffer, so the whole block is refused with an exception
        // rather than written in part.
        d.Dispatcher_WriteTo(data + 5, 4);
        FAIL() << "no exception";
    } catch (const EAfDispatcherError& e) {
        EXPECT_EQ(e.Message(), "Error writing to dispatcher buffer");
    }
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(d.RecvBufUsed(), 5);
    EXPECT_EQ(d.BytesAccepted(), 5u);
    char out[8] = {};
    // The earlier 5 bytes are intact and no second notification was sent.
    ASSERT_EQ(d.PeekRecvData(out, 8), 5);
    EXPECT_EQ(std::string(out, 5), "01234");
}

TEST_F(AfDataDispatcherTest, PassServesDispatcherThenLinksPerKind)
{
    TTestDispatcher d(nullptr, 8);
    TAfDataDispatcherLink l1, l2;
    TLog log;
    std::string seen;
    d.OnDataReceived = [&](TObject*) {
        ASSERT_TRUE(TUiThread::Instance().IsUiThread());
        char buf[8];
        const int32_t n = d.PeekRecvData(buf, 8);
        seen.assign(buf, static_cast<size_t>(n));
        log.push_back("D:0");
        // The dispatcher asks to drop 2 and l1 asks for 4; the larger, 4, wins.
        d.SetBytesToDrop(2);
    };
    l1.OnNotify = [&](TAfCustomDataDispatcher*, TAfDispEventKind k) {
        log.push_back("l1:" + std::to_string(k));
        if (k == deDataReceived) d.SetBytesToDrop(4);
    };
    LogLink(l2, "l2", log);
    d.AddLink(&l1);
    d.AddLink(&l2);

    // Received data: the largest count any receiver consumed is dropped.
    // Two blocks make the second one wrap in the buffer.
    d.Dispatcher_WriteTo("abcdef", 6);
    // "abcdef" minus the 4 dropped leaves "ef"; adding "ghijkl" fills all 8 bytes across the wrap,
    // and Peek still returns them in order.
    EXPECT_EQ(seen, "abcdef");
    EXPECT_EQ(d.RecvBufUsed(), 2);
    d.Dispatcher_WriteTo("ghijkl", 6);
    EXPECT_EQ(seen, "efghijkl");
    EXPECT_EQ(d.RecvBufUsed(), 4);
    EXPECT_EQ(d.BytesAccepted(), 12u);

    // Output space: the dispatcher takes part only with a handler or an
    // active write stream. The third kind goes to the links only.
    const std::vector<std::pair<std::string, TLog>> cases = {
        {"no handler", {"l1:1", "l2:1"}},
        {"stream", {"l1:1", "l2:1"}},
        {"handler", {"D:1", "l1:1", "l2:1"}},
        {"link kind", {"l1:2", "l2:2"}},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        log.clear();
        // Each case starts with no handler and no stream, so only its own setting decides whether
        // "D:1" appears.
        d.OnWriteBufFree = nullptr;
        d.SetWriteStream(nullptr, false);
        if (name == "stream") d.SetWriteStream(new TObject, true);
        if (name == "handler") d.OnWriteBufFree = [&](TObject*) { log.push_back("D:1"); };
        if (name == "link kind") d.SignalEvent(deLinkEvent);
        else d.Dispatcher_WriteBufFree();
        EXPECT_EQ(log, expected);
    }
}

TEST_F(AfDataDispatcherTest, KindsSignalledDuringAPassAreDeliveredByIt)
{
    TTestDispatcher d(nullptr, 8);
    TLog log;
    LogSelf(d, log);
    d.OnDataReceived = [&](TObject*) {
        log.push_back("D:0");
        // Re-entrant from the delivery: no nested pass is started.
        d.Dispatcher_WriteBufFree();
        log.push_back(d.Notifying() ? "nested-ok" : "not-notifying");
    };
    d.Dispatcher_WriteTo("x", 1);
    EXPECT_EQ(log, (TLog{"D:0", "nested-ok", "D:1"}));
    EXPECT_FALSE(d.Notifying());

    // Kinds nobody receives do not keep the pass going.
    log.clear();
    // Kinds with no receiver are skipped; signalling them logs nothing and does not leave the pass
    // running.
    d.SignalEvent(5);
    d.SignalEvent(9);
    EXPECT_TRUE(log.empty());
}

// Two threads signal at once, round after round: a signal that lands while
// the other thread's pass is ending must still be delivered, without
// waiting for a later one.
TEST_F(AfDataDispatcherTest, SignalsOfSeveralThreadsAreNeverLeftPending)
{
    TTestDispatcher d(nullptr, 64);
    std::atomic<int> delivered{0};
    d.OnDataReceived = [&](TObject*) {
        const int32_t n = d.RecvBufUsed();
        // Drops all buffered bytes each pass so 64 bytes never fill, and counts every byte
        // delivered.
        d.SetBytesToDrop(n);
        delivered += n;
    };
    for (int round = 1; round <= 300; ++round) {
        std::thread a([&] { d.Dispatcher_WriteTo("a", 1); });
        std::thread b([&] { d.Dispatcher_WriteTo("b", 1); });
        a.join();
        b.join();
        // Both threads are joined before polling, so the count must reach two per round; a lost
        // signal would stall it until the 10-second limit.
        ASSERT_TRUE(testcommon::PollUntil([&] { return delivered.load() == 2 * round; },
                                          std::chrono::seconds(10)))
            << "round " << round << ": " << delivered.load() << " bytes delivered";
    }
}

TEST_F(AfDataDispatcherTest, ClosedSlotEndsPassWithSilentAbort)
{
    TTestDispatcher d(nullptr, 8);
    TLog log;
    LogSelf(d, log);
    // With the sync slot disabled the pass throws EAbort before any delivery, but the bytes
    // already written stay in the buffer.
    ASSERT_TRUE(AfEnableSyncSlot(d.SyncID(), false));
    EXPECT_THROW(d.Dispatcher_WriteTo("abc", 3), EAbort);
    EXPECT_FALSE(d.Notifying());
    EXPECT_TRUE(log.empty());
    // The bytes were accepted; nobody consumed them.
    EXPECT_EQ(d.RecvBufUsed(), 3);

    // A slot closed by the delivery itself ends the pass the same way.
    ASSERT_TRUE(AfEnableSyncSlot(d.SyncID(), true));
    // The slot is closed from inside the delivery itself; the pass must still end with EAbort and
    // clear Notifying.
    d.OnWriteBufFree = [&](TObject*) { AfEnableSyncSlot(d.SyncID(), false); };
    EXPECT_THROW(d.Dispatcher_WriteBufFree(), EAbort);
    EXPECT_FALSE(d.Notifying());
}

TEST_F(AfDataDispatcherTest, ProviderClosingStopsTheRunningPass)
{
    TTestDispatcher d(nullptr, 8);
    TTestProvider p(nullptr);
    d.SetDataProvider(&p);
    bool streamGone = false;
    d.SetWriteStream(new TTestStream(streamGone), true);
    TAfDataDispatcherLink link;
    TLog log;
    LogLink(link, "l", log);
    d.AddLink(&link);
    d.OnDataReceived = [&](TObject*) {
        log.push_back("D:0");
        // Closing the provider mid-pass stops delivery (the link never sees kind 0) and frees the
        // owned write stream.
        p.Close();
    };

    d.Dispatcher_WriteTo("abc", 3);
    EXPECT_EQ(log, TLog{"D:0"});
    EXPECT_TRUE(streamGone);
    EXPECT_FALSE(d.WriteStreamActive());
    EXPECT_FALSE(d.Notifying());

    // A later pass runs normally.
    d.OnDataReceived = nullptr;
    log.clear();
    d.Dispatcher_WriteTo("d", 1);
    // With no dispatcher handler, the link is the only receiver of the new data.
    EXPECT_EQ(log, TLog{"l:0"});
}

TEST_F(AfDataDispatcherTest, LinkRemovedDuringAPassIsSkippedAndDropped)
{
    TTestDispatcher d(nullptr, 8);
    TAfDataDispatcherLink l1, l2, l3;
    TLog log;
    l1.OnNotify = [&](TAfCustomDataDispatcher*, TAfDispEventKind k) {
        log.push_back("l1:" + std::to_string(k));
        // Removing l2 ahead and l1 itself during delivery must not disturb the iteration: l2 is
        // skipped in this pass, and both are gone in the next one.
        d.RemoveLink(&l2);
        d.RemoveLink(&l1);
    };
    LogLink(l2, "l2", log);
    LogLink(l3, "l3", log);
    d.AddLink(&l1);
    d.AddLink(&l2);
    d.AddLink(&l3);

    d.Dispatcher_WriteBufFree();
    EXPECT_EQ(log, (TLog{"l1:1", "l3:1"}));
    log.clear();
    d.Dispatcher_WriteBufFree();
    EXPECT_EQ(log, TLog{"l3:1"});
}

}  // namespace
