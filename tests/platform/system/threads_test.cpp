/*
 * Exercises worker threads, hand-overs to the user-interface thread, error box text and component
 * ownership. TLoopThread is the worker under test: it is created suspended, runs an optional Body
 * on its own thread, then spins counting passes until terminated. TUiLoopThread runs a
 * user-interface loop for a test's lifetime, and the tests queue calls to it through Post, RunSync
 * and TUiThread::Send.
 */
#include "platform/system/Application.h"
#include "platform/system/Component.h"
#include "platform/system/Exceptions.h"
#include "platform/system/Thread.h"
#include "platform/system/UiThread.h"

#include "common/ErrorBoxes.h"
#include "common/PollUntil.h"
#include "common/UiLoopThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class TLoopThread : public TThread {
public:
    TLoopThread() : TThread(true) {}
    // Terminate must come before WaitFor, because Execute only leaves its loop once Terminated()
    // is true, so waiting alone would never return.
    ~TLoopThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<int> Passes{0};
    std::function<void()> Body;

protected:
    // Body runs before the first Terminated() check, so a thread terminated right after Resume
    // still runs it once.
    void Execute() override {
        if (Body) Body();
        while (!Terminated()) {
            ++Passes;
            std::this_thread::yield();
        }
    }
    friend struct ThreadFriend;

public:
    bool Sync(const std::function<void()>& fn) { return Synchronize(fn); }
};

bool WaitUntil(const std::function<bool()>& pred) {
    return testcommon::PollUntil(pred, std::chrono::seconds(10));
}

TEST(Thread, CreatedSuspendedRunsAfterResumeAndEndsOnTerminate) {
    TLoopThread t;
    EXPECT_FALSE(t.Started());
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return t.Passes.load() > 0; }));
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(WaitForSingleObject(t.FinishedEvent(), 0), WAIT_OBJECT_0);
}

TEST(Thread, PriorityMapsToNiceBestEffort) {
    EXPECT_EQ(NiceForPriority(tpIdle), 19);
    EXPECT_EQ(NiceForPriority(tpNormal), 0);
    EXPECT_EQ(NiceForPriority(tpTimeCritical), -20);
    TLoopThread t;
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return t.AppliedNice() != INT32_MIN; }));
    t.SetPriority(tpLowest);
    EXPECT_EQ(t.Priority(), tpLowest);
    EXPECT_EQ(t.AppliedNice(), 10);  // lowering is always allowed
    t.SetPriority(tpHigher);
    EXPECT_LE(t.AppliedNice(), 10);  // a raise may be refused, never lowers
}

TEST(Thread, SynchronizeRunsOnUiThreadAndRethrows) {
    TUiLoopThread ui;
    TLoopThread t;
    std::thread::id ranOn;
    std::atomic<bool> threw{false};
    t.Body = [&] {
        t.Sync([&] { ranOn = std::this_thread::get_id(); });
        try {
            t.Sync([] { throw Exception("x"); });
        } catch (const Exception&) {
            threw = true;
        }
    };
    t.Resume();
    // Waiting on threw also covers ranOn: it was written during the first Sync, which returned
    // before the second Sync threw and threw was set.
    ASSERT_TRUE(WaitUntil([&] { return threw.load(); }));
    EXPECT_EQ(ranOn, ui.Id());
}

TEST(UiThread, WaitForOnUiThreadKeepsServingHandOvers) {
    // The close of a port waits on the UI thread for a worker that is itself
    // waiting for a hand-over to the UI thread; the wait must serve it.
    TUiLoopThread ui;
    std::atomic<bool> delivered{false};
    ui.RunSync([&] {
        TLoopThread t;
        t.Body = [&] {
            bool ok = TUiThread::Instance().Send([&] { delivered = true; }, INFINITE);
            EXPECT_TRUE(ok);
        };
        t.Resume();
        // Terminate right after Resume only ends the spin loop; Body, and the Send inside it,
        // still run first.
        t.Terminate();
        t.WaitFor();  // the body's Send can only finish if this wait serves it
    });
    EXPECT_TRUE(delivered.load());
}

TEST(UiThread, SendOnUiThreadRunsAtOnce) {
    TUiLoopThread ui;
    ui.RunSync([] {
        bool ran = false;
        // A time-out of 0 still succeeds because the caller is the UI thread itself, so the call
        // runs inline.
        EXPECT_TRUE(TUiThread::Instance().Send([&] { ran = true; }, 0));
        EXPECT_TRUE(ran);
    });
}

TEST(UiThread, TimedOutSendIsWithdrawn) {
    TUiLoopThread ui;
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    // Keeps the UI thread busy inside this call until release is set, so the Send below cannot be
    // served within its 50 ms.
    ui.Post([&] { WaitUntil([&] { return release.load(); }); });
    EXPECT_FALSE(TUiThread::Instance().Send([&] { ran = true; }, 50));
    release = true;
    ui.RunSync([] {});  // everything queued before has been served
    EXPECT_FALSE(ran.load());
}

TEST(UiThread, ExceptionOfAPostedCallGoesToTheApplicationHandler) {
    testcommon::ClearShownErrors();
    Application().SetTitle("T");
    TUiLoopThread ui;
    // Send returns true although the call threw, because the exception goes to the application's
    // handler. EAbort reaches it too but leaves no error, so exactly one is recorded, with the
    // title as caption and a period added to the text.
    EXPECT_TRUE(TUiThread::Instance().Send([] { throw Exception("Bad thing"); }, INFINITE));
    TUiThread::Instance().Send([] { throw EAbort(); }, INFINITE);
    ui.RunSync([] {});
    auto shown = testcommon::ShownErrors();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, "T");
    EXPECT_EQ(shown[0].Text, "Bad thing.");
}

TEST(UiThread, SendAndSynchronizeWithoutUiThreadFailAtOnce) {
    EXPECT_FALSE(TUiThread::Instance().Send([] {}, INFINITE));
    // A worker that synchronises in a program without a user-interface
    // thread goes on instead of waiting for ever.
    TLoopThread t;
    std::atomic<bool> ran{false}, returned{false}, result{true};
    t.Body = [&] {
        result = t.Sync([&] { ran = true; });
        returned = true;
    };
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
    EXPECT_FALSE(result.load());
    EXPECT_FALSE(ran.load());
    t.Terminate();
    t.WaitFor();
}

// A period is added only when the last byte is above 2Eh, as '3' and 'd' are; a trailing space,
// ')' or '.' leaves the text unchanged, and empty text stays empty.
TEST(Application, ErrorBoxText) {
    EXPECT_EQ(ErrorBoxText("Can't open device COM3"), "Can't open device COM3.");
    EXPECT_EQ(ErrorBoxText("Port nie został zamknięty - Port1 "), "Port nie został zamknięty - Port1 ");
    EXPECT_EQ(ErrorBoxText("Done."), "Done.");
    EXPECT_EQ(ErrorBoxText("(COM0)"), "(COM0)");  // ')' is 29h
    EXPECT_EQ(ErrorBoxText("błąd"), "błąd.");     // multi-byte ends above 2Eh
    EXPECT_EQ(ErrorBoxText(""), "");
}

TEST(Component, OwnerDestroysOwnedAndFlagsPropagate) {
    // Static because a local class cannot capture; it counts destructor runs across both probes.
    static int destroyed;
    struct TProbe : TComponent {
        using TComponent::TComponent;
        bool SawDestroying = false;
        ~TProbe() override {
            // Checked inside the destructor: the destroying flag must already be set while an
            // owned component is torn down.
            SawDestroying = IsDestroying();
            EXPECT_TRUE(SawDestroying);
            ++destroyed;
        }
    };
    destroyed = 0;
    auto* owner = new TComponent(nullptr);
    auto* a = new TProbe(owner);
    // Not kept in a variable, so only the owner's destruction frees it, which destroyed reaching 2
    // proves.
    new TProbe(owner);
    a->SetName("Port1");
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0)->Name(), "Port1");
    TComponent::Free(a);  // removes itself from its owner
    EXPECT_EQ(owner->ComponentCount(), 1);
    TComponent::Free(owner);
    EXPECT_EQ(destroyed, 2);

    TComponent c(nullptr);
    c.BeginLoading();
    EXPECT_TRUE(c.IsLoading());
    c.Loaded();
    EXPECT_FALSE(c.IsLoading());
    c.SetDesigning(true);
    EXPECT_TRUE(c.IsDesigning());
}

}  // namespace
