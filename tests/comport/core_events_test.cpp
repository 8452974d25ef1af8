// The core's events: received bytes, the idle poll, out-free signals, modem
// lines, line errors and exceptions raised by the owner's callback.

#include "core_helpers.h"
#include "common/ErrorBoxes.h"

#include "platform/system/Application.h"
#include "platform/serial/SerialDevice.h"

#include <gtest/gtest.h>

using namespace coretest;

namespace {

constexpr int kCom = 43;

class CoreEventsOnLink : public ::testing::TestWithParam<TLinkKind> {};

INSTANTIATE_TEST_SUITE_P(Links, CoreEventsOnLink, ::testing::Values(TLinkKind::Cable, TLinkKind::Pty),
                         [](const auto& info) { return LinkName(info.param); });

TEST_P(CoreEventsOnLink, ReceivedBytesAreAnnouncedOnTheEventThread) {
    TCoreRig rig(GetParam(), kCom);
    TEventRecorder& rec = rig.Recorder();
    ASSERT_TRUE(rig.Open());
    rig.OnUi([&] {
        char buf[8];
        EXPECT_EQ(rig.Core().ReadData(buf, sizeof buf), 0);  // nothing queued: at once
    });

    rig.FarSend("abc");
    ASSERT_TRUE(rec.WaitCount(ceLineEvent, 1));
    // Left unread, the bytes are announced again by every idle poll.
    ASSERT_TRUE(rec.WaitCount(ceNeedReadData, 2));
    EXPECT_EQ(rig.ReadAll(), "abc");
    rig.Close();

    std::thread::id ui;
    rig.OnUi([&] { ui = std::this_thread::get_id(); });
    const auto events = rec.Events();
    bool rxchar = false;
    for (const auto& e : events) {
        rxchar |= e.Kind == ceLineEvent && (e.Data & EV_RXCHAR);
        EXPECT_NE(e.Thread, ui);
        EXPECT_EQ(e.Thread, events.front().Thread);
        if (e.Kind == ceNeedReadData) {
            EXPECT_EQ(e.Data, 3u);
        }
    }
    EXPECT_TRUE(rxchar);
}

TEST_P(CoreEventsOnLink, OneOutFreePerDrainWithDataZero) {
    TCoreRig rig(GetParam(), kCom);
    TEventRecorder& rec = rig.Recorder();
    ASSERT_TRUE(rig.Open());
    for (int round = 1; round <= 3; ++round) {
        const std::string text = "round " + std::to_string(round);
        rig.OnUi([&] { EXPECT_TRUE(rig.Core().WriteData(text.data(), static_cast<int32_t>(text.size()))); });
        EXPECT_EQ(rig.FarReceive(text.size()), text);
        ASSERT_TRUE(rec.WaitCount(ceOutFree, static_cast<size_t>(round)));
    }
    rig.Close();  // no more events after this: the counts are final
    EXPECT_EQ(rec.Count(ceOutFree), 3u);
    for (const auto& e : rec.Events())
        if (e.Kind == ceOutFree) {
            EXPECT_EQ(e.Data, 0u);
        }
}

TEST(CoreEvents, ModemLinesFollowTheFarEnd) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TEventRecorder& rec = rig.Recorder();
    TAfComPortCore& core = rig.Core();
    ASSERT_TRUE(rig.Open());
    auto modem = [&] {
        uint32_t bits = 0;
        rig.OnUi([&] { bits = core.ModemStatus(); });
        return bits;
    };
    EXPECT_EQ(modem(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);

    auto lineEventWith = [&](uint32_t bit) {
        return WaitUntil([&] {
            for (const auto& e : rec.Events())
                if (e.Kind == ceLineEvent && (e.Data & bit)) return true;
            return false;
        });
    };
    ASSERT_TRUE(EscapeCommFunction(rig.Far(), CLRRTS));
    EXPECT_TRUE(lineEventWith(EV_CTS));
    EXPECT_EQ(modem(), MS_DSR_ON | MS_RLSD_ON);

    rec.Clear();
    ASSERT_TRUE(EscapeCommFunction(rig.Far(), CLRDTR));
    EXPECT_TRUE(lineEventWith(EV_DSR));
    EXPECT_TRUE(lineEventWith(EV_RLSD));
    EXPECT_EQ(modem(), 0u);

    // And the other way: our escapes reach the far end's inputs.
    uint32_t far = 0;
    rig.OnUi([&] { EXPECT_TRUE(core.EscapeComm(CLRRTS)); });
    ASSERT_TRUE(GetCommModemStatus(rig.Far(), far));
    EXPECT_EQ(far & MS_CTS_ON, 0u);
    rig.OnUi([&] { EXPECT_TRUE(core.EscapeComm(SETRTS)); });
    ASSERT_TRUE(GetCommModemStatus(rig.Far(), far));
    EXPECT_EQ(far & MS_CTS_ON, MS_CTS_ON);
}

TEST(CoreEvents, LineErrorsAreGatheredAndTakenOnce) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TEventRecorder& rec = rig.Recorder();
    TAfComPortCore& core = rig.Core();
    ASSERT_TRUE(rig.Open());

    rig.Cable()->InjectLineErrors(TVirtualCable::EndA, CE_FRAME | CE_RXPARITY);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& e : rec.Events())
            if (e.Kind == ceLineEvent && (e.Data & EV_ERR)) return true;
        return false;
    }));
    // Whether the idle poll or this query collected them, they are taken
    // exactly once.
    rig.OnUi([&] {
        COMSTAT stat{};
        core.ComStatus(stat);
        EXPECT_EQ(core.ComError(), CE_FRAME | CE_RXPARITY);
        EXPECT_EQ(core.ComError(), 0u);
    });

    // Errors gathered only by the idle poll are kept for the owner too.
    rig.Cable()->InjectLineErrors(TVirtualCable::EndA, CE_OVERRUN);
    uint32_t taken = 0;
    ASSERT_TRUE(WaitUntil([&] {
        rig.OnUi([&] { taken |= core.ComError(); });
        return taken != 0;
    }));
    EXPECT_EQ(taken, static_cast<uint32_t>(CE_OVERRUN));
}

TEST(CoreEvents, CallbackExceptionsComeBackAsExceptionEvents) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TEventRecorder& rec = rig.Recorder();
    testcommon::ClearShownErrors();
    // The first line event is dropped with the silent abort, the second
    // raises a real error; the thread goes on after both.
    std::atomic<int> lineEvents{0};
    rec.SetReaction([&](const TRecordedEvent& e) {
        if (e.Kind != ceLineEvent || !(e.Data & EV_RXCHAR)) return;
        int n = ++lineEvents;
        if (n == 1) throw EAbort();
        if (n == 2) throw EAfComPortCoreError("callback failed");
    });
    ASSERT_TRUE(rig.Open());

    rig.FarSend("1");
    ASSERT_TRUE(WaitUntil([&] { return lineEvents >= 1; }));
    rig.ReadAll();
    rig.FarSend("2");
    ASSERT_TRUE(rec.WaitCount(ceException, 1));
    rig.ReadAll();
    rig.FarSend("3");
    ASSERT_TRUE(WaitUntil([&] { return lineEvents >= 3; }));
    rig.Close();

    ASSERT_EQ(rec.Count(ceException), 1u);
    for (const auto& e : rec.Events()) {
        if (e.Kind != ceException) {
            EXPECT_EQ(e.Error, nullptr);
            continue;
        }
        EXPECT_EQ(e.Data, 0u);
        ASSERT_NE(e.Error, nullptr);
        EXPECT_EQ(ExceptionMessage(e.Error), "callback failed");
        EXPECT_THROW(std::rethrow_exception(e.Error), EAfComPortCoreError);
    }
    EXPECT_TRUE(testcommon::ShownErrors().empty());
}

TEST(CoreEvents, CloseWhileAnEventIsHandedToTheUiThread) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TEventRecorder& rec = rig.Recorder();
    // As the component does: every event is handed to the user-interface
    // thread, which reads there. The close runs on that same thread.
    std::atomic<int> handled{0};
    rec.SetReaction([&](const TRecordedEvent&) {
        TUiThread::Instance().Send(
            [&] {
                char buf[64];
                rig.Core().ReadData(buf, sizeof buf);
                ++handled;
            },
            2000);
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(rig.Open());
        rig.FarSend(std::string(32, 'x'));
        ASSERT_TRUE(WaitUntil([&] { return handled > 0; }));
        rig.Close();
        handled = 0;
    }
}

TEST(CoreEvents, CallbackCallsDuringTheCloseGetNeutralResults) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TAfComPortCore& core = rig.Core();
    // The callback is still running when the close begins (it holds the
    // status lock and waits for this thread): its calls into the core must
    // return instead of waiting for that lock.
    std::atomic<bool> entered{false}, returned{false};
    int32_t read = 0;
    COMSTAT stat{};
    stat.cbInQue = 99;
    rig.Recorder().SetReaction([&](const TRecordedEvent& e) {
        if (e.Kind != ceLineEvent || entered.exchange(true)) return;
        WaitUntil([&] { return !core.Running(); });
        char buf[8];
        read = core.ReadData(buf, sizeof buf);
        core.ComStatus(stat);
        returned = true;
    });
    ASSERT_TRUE(rig.Open());
    rig.FarSend("x");
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    rig.Close();
    EXPECT_TRUE(returned);
    EXPECT_EQ(read, -1);
    EXPECT_EQ(stat.cbInQue, 0u);
}

}  // namespace
