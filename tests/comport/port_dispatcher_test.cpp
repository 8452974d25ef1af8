// A port linked to a data dispatcher: received data and drained output go
// to the dispatcher on the event thread; only what remains is handed over.

#include "comport/port_test_support.h"
#include "common/ErrorBoxes.h"

#include "platform/serial/SerialDevice.h"
#include "platform/system/UiThread.h"
#include "platform/serial/VirtualCable.h"
#include "support/AfDataDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace port_test;

namespace {

class PortWithDispatcher : public PortOnUiThread {
protected:
    void LinkDispatcher(int32_t recvBufSize = 4096) {
        OnUi([&] {
            Disp = new TAfCustomDataDispatcher(nullptr, recvBufSize);
            Disp->SetDataProvider(Port);
            Disp->OnProviderOpen = [&](TObject*) { Log.Add("provider open"); };
            Disp->OnProviderClose = [&](TObject*) { Log.Add("provider close"); };
            Disp->OnDataReceived = [&](TObject*) {
                std::string buf(static_cast<size_t>(Disp->RecvBufUsed()), '\0');
                Disp->PeekRecvData(buf.data(), static_cast<int32_t>(buf.size()));
                Disp->SetBytesToDrop(static_cast<int32_t>(buf.size()));
                std::lock_guard<std::mutex> lock(DispLock);
                DispData += buf;
            };
            Port->OnSyncEvent = [&](TObject*, TAfCoreEvent kind, uint32_t data) {
                Log.Add("sync:" + std::to_string(kind) + ":" + std::to_string(data));
            };
            Port->OnDataReceived = [&](TObject*, int32_t n) { Log.Add("data:" + std::to_string(n)); };
            Port->OnDSRChanged = [&](TObject*) { Log.Add("dsr"); };
            Port->OnCTSChanged = [&](TObject*) { Log.Add("cts"); };
        });
    }

    void TearDown() override {
        PortOnUiThread::TearDown();
        OnUi([&] { TComponent::Free(Disp); });
    }

    std::string DispatcherData() {
        std::lock_guard<std::mutex> lock(DispLock);
        return DispData;
    }

    TAfCustomDataDispatcher* Disp = nullptr;
    TEventLog Log;
    std::mutex DispLock;
    std::string DispData;
};

TEST_F(PortWithDispatcher, TheDispatcherIsToldOfEveryOpenAndClose) {
    LinkDispatcher();
    OnUi([&] {
        Port->Close();  // not open: still told
        Port->Open();
        Port->Open();  // already open: opens nothing, still told
    });
    EXPECT_EQ(Log.Entries(),
              (std::vector<std::string>{"provider close", "provider open", "provider open"}));
    Log.Clear();
    const std::string error = ErrorOnUi([&] {
        Port->Close();
        Port->SetComNumber(0);
        Port->Open();
    });
    EXPECT_EQ(error, "Invalid port number (COM0)");
    EXPECT_EQ(Log.Entries(), std::vector<std::string>{"provider close"});
}

TEST_F(PortWithDispatcher, ReceivedBytesGoToTheDispatcherAlone) {
    LinkDispatcher();
    OnUi([&] { Port->Open(); });
    ASSERT_NO_FATAL_FAILURE(Link.Send("hello"));
    ASSERT_TRUE(WaitUntil([&] { return DispatcherData() == "hello"; }));
    ASSERT_NO_FATAL_FAILURE(Link.Send(" again"));
    ASSERT_TRUE(WaitUntil([&] { return DispatcherData() == "hello again"; }));
    FlushUi();
    EXPECT_EQ(Log.Entries(), std::vector<std::string>{"provider open"});
    int32_t left = -1;
    OnUi([&] { left = Port->InBufUsed(); });
    EXPECT_EQ(left, 0);
}

// A close that starts while the event thread is between taking a receive
// event and reading its bytes: ReadData then reads nothing, and the bytes of
// the block before must not go to the dispatcher a second time.
TEST_F(PortWithDispatcher, AClosingPortForwardsNoOldBytesAgain) {
    LinkDispatcher();
    OnUi([&] {
        Port->OnPortClose = [&](TObject*) { Log.Add("port close"); };
        Port->Open();
    });
    ASSERT_NO_FATAL_FAILURE(Link.Send("AB"));
    ASSERT_TRUE(WaitUntil([&] { return DispatcherData() == "AB"; }));
    std::atomic<bool> armed{true};
    TVirtualCable::TFaults faults;
    // The event thread's status query for the next block lets the close
    // begin and goes on only once it has.
    faults.afterStatusQuery = [&] {
        if (TUiThread::Instance().IsUiThread() || !armed.exchange(false)) return;
        Ui.Post([&] { Port->Close(); });
        Log.WaitFor("provider close");
    };
    Link.Cable().SetFaults(TVirtualCable::EndA, faults);
    ASSERT_NO_FATAL_FAILURE(Link.Send("CD"));
    ASSERT_TRUE(WaitUntil([&] { return !armed.load(); }));
    ASSERT_TRUE(Log.WaitFor("port close"));
    FlushUi();
    EXPECT_EQ(DispatcherData(), "AB");
}

// Bytes and a DSR change reported together: the bytes go to the dispatcher,
// then the event is handed over whole, with the count left in the queue.
TEST_F(PortWithDispatcher, ACombinedEventIsHandedOverAfterTheBytesWentToTheDispatcher) {
    LinkDispatcher();
    OnUi([&] { Port->Open(); });
    Log.Clear();

    // Hold the user-interface thread, so that the event thread waits in the
    // hand-over of a CTS change while the far end sends and drops DTR: the
    // device then reports both at its next wait.
    THandle entered = CreateEvent(true, false);
    THandle gate = CreateEvent(true, false);
    Ui.Post([&] {
        SetEvent(entered);
        WaitForSingleObject(gate, INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    Link.Escape(CLRRTS);
    ASSERT_EQ(WaitForSingleObject(TUiThread::Instance().QueueEvent(), 10000), WAIT_OBJECT_0);
    ASSERT_NO_FATAL_FAILURE(Link.Send("xyz"));
    Link.Escape(CLRDTR);
    SetEvent(gate);

    ASSERT_TRUE(Log.WaitFor("dsr"));
    ASSERT_TRUE(WaitUntil([&] { return DispatcherData() == "xyz"; }));
    const std::string word = std::to_string(EV_RXCHAR | EV_DSR | EV_RLSD);
    EXPECT_EQ(Log.Entries(),
              (std::vector<std::string>{"sync:1:8", "cts", "sync:1:" + word, "data:0", "dsr"}));
    CloseHandle(entered);
    CloseHandle(gate);
}

TEST_F(PortWithDispatcher, DrainedOutputIsHandedOverOnlyWithAnOnOutBufFreeHandler) {
    LinkDispatcher();
    std::atomic<int> dispFree{0};
    OnUi([&] {
        Disp->OnWriteBufFree = [&](TObject*) { dispFree++; };
        Port->Open();
        Port->WriteString("one");
    });
    ASSERT_EQ(Link.Receive(3), "one");
    ASSERT_TRUE(WaitUntil([&] { return dispFree.load() == 1; }));
    FlushUi();
    EXPECT_FALSE(Log.Contains("sync:0:0"));

    OnUi([&] {
        Port->OnOutBufFree = [&](TObject*) { Log.Add("outfree"); };
        Port->WriteString("two");
    });
    ASSERT_EQ(Link.Receive(3), "two");
    ASSERT_TRUE(Log.WaitFor("outfree"));
    EXPECT_TRUE(WaitUntil([&] { return dispFree.load() == 2; }));
    EXPECT_EQ(Log.Count("sync:0:0"), 1u);
}

TEST_F(PortWithDispatcher, ADispatcherErrorOnTheEventThreadIsShown) {
    LinkDispatcher(4);
    OnUi([&] { Port->Open(); });
    ASSERT_NO_FATAL_FAILURE(Link.Send("too many bytes"));
    ASSERT_TRUE(WaitUntil([] { return !testcommon::ShownErrors().empty(); }));
    EXPECT_EQ(testcommon::ShownErrors()[0].Text, "Error writing to dispatcher buffer.");
    EXPECT_EQ(DispatcherData(), "");
}

}  // namespace
