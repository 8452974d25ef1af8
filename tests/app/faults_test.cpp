// Device faults seen from the window: panel A's COM1 is one end of the
// window's virtual cable, whose fault injection makes the device refuse
// settings, fail or shorten writes, fail event waits, report line errors or
// go away. Each fault ends in the error box text the user is meant to see
// (or none), and after "Zamknij" and "Otwórz" the panel works again.

#include "far_end.h"
#include "window_fixture.h"

#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "platform/system/Application.h"
#include "platform/ports/CommConfigDialog.h"
#include "platform/serial/SerialDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using TFaults = TVirtualCable::TFaults;

class FaultsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Line = TVirtualCable::Get(Cable);
        Far = std::make_unique<TFarEnd>(Cable);
        ASSERT_TRUE(Far->IsOpen());
    }
    void TearDown() override {
        Form->PanelA().Close->click();
        if (Line) Line->SetFaults(TVirtualCable::EndA, TFaults{});
        Far.reset();
        WindowTest::TearDown();
    }

    void Open() {
        Form->PanelA().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().back());
    }
    // "Zamknij", the device mended, "Otwórz", then bytes both ways; the list
    // keeps what it had and gains the far end's bytes after it.
    void ExpectWorksAfterReopen() {
        Form->PanelA().Close->click();
        Line->SetFaults(TVirtualCable::EndA, TFaults{});
        testcommon::ClearShownErrors();
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(ExpectBothWays());
    }
    void ExpectBothWays() {
        const std::string before = DumpedBytes(Form->PanelA().LOG);
        Far->Take();
        const size_t sent = Far->Received().size();
        Form->PanelA().SEND->SetText("ping");
        Form->PanelA().Send->click();
        ASSERT_TRUE(Far->WaitReceived(sent + 4));
        EXPECT_EQ(Far->Received().substr(sent), "ping");
        ASSERT_TRUE(Far->Send("pong"));
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, before.size() + 4));
        EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), before + "pong");
        EXPECT_TRUE(Errors().empty()) << Errors().front();
    }

    std::shared_ptr<TVirtualCable> Line;
    std::unique_ptr<TFarEnd> Far;
};

TEST_F(FaultsTest, RefusedSettingsAtOpen) {
    const struct {
        const char* Name;
        std::function<void(TFaults&)> Set;
        const char* Error;
    } cases[] = {
        {"time-outs", [](TFaults& f) { f.refuseTimeouts = true; }, "Error setting timeouts."},
        {"queues", [](TFaults& f) { f.refuseQueueSizes = true; }, "Error initializing buffers."},
        {"event mask", [](TFaults& f) { f.refuseEventMask = true; }, " Error setting EventMask."},
        {"block", [](TFaults& f) { f.refuseState = true; }, "Error setting parameters from DCB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testcommon::ClearShownErrors();
        TFaults f;
        c.Set(f);
        Line->SetFaults(TVirtualCable::EndA, f);
        Form->PanelA().Open->click();
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_EQ(Errors()[0], c.Error);
        EXPECT_FALSE(Form->Port1->GetActive());
        EXPECT_TRUE(Form->PanelA().Open->isEnabled());
        EXPECT_FALSE(Line->IsOpen(TVirtualCable::EndA)) << "a failed open releases the device";
        ASSERT_NO_FATAL_FAILURE(ExpectWorksAfterReopen());
        Form->PanelA().Close->click();
    }
}


TEST_F(FaultsTest, SettingsRefusedWhileOpen) {
    ASSERT_NO_FATAL_FAILURE(Open());
    TFaults f;
    f.refuseState = true;
    Line->SetFaults(TVirtualCable::EndA, f);
    TConfirmRate dialog(19200);
    SetCommConfigDialog(&dialog);
    Form->PanelA().Settings->click();
    SetCommConfigDialog(nullptr);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Error setting parameters from DCB.");
    // The port stays open on the settings the device kept.
    EXPECT_TRUE(Form->Port1->GetActive());
    EXPECT_EQ(Form->Port1->GetDCB().BaudRate, 9600u);
    EXPECT_EQ(Line->State(TVirtualCable::EndA).BaudRate, 9600u);
    Line->SetFaults(TVirtualCable::EndA, TFaults{});
    testcommon::ClearShownErrors();
    ASSERT_NO_FATAL_FAILURE(ExpectBothWays());
    ASSERT_NO_FATAL_FAILURE(ExpectWorksAfterReopen());
}

TEST_F(FaultsTest, FailedWritesStayQueuedAndGoOutLater) {
    ASSERT_NO_FATAL_FAILURE(Open());
    TFaults f;
    f.writeError = ERROR_GEN_FAILURE;
    Line->SetFaults(TVirtualCable::EndA, f);
    // The device refuses the write; the bytes wait in the output buffer and
    // nothing is shown.
    Form->PanelA().SEND->SetText("first ");
    Form->PanelA().Send->click();
    EXPECT_TRUE(WaitUntil([&] { return Form->Port1->OutBufFree() == 2048 - 6; }));
    // Nothing to wait for: what must not happen (bytes out, an error, the
    // queued bytes dropped) would come at once, so give it a moment.
    EXPECT_FALSE(WaitUntil([&] {
        return !Far->Take().empty() || !Errors().empty() || Form->Port1->OutBufFree() != 2048 - 6;
    }, 500));
    EXPECT_EQ(Far->Received(), "");
    EXPECT_TRUE(Errors().empty());

    // Once the device takes writes again, the next send carries both, in
    // order, each byte once.
    Line->SetFaults(TVirtualCable::EndA, TFaults{});
    Form->PanelA().SEND->SetText("second");
    Form->PanelA().Send->click();
    ASSERT_TRUE(Far->WaitReceived(12));
    // An empty ring has gone out whole: anything sent twice is there now.
    ASSERT_TRUE(WaitUntil([&] { return Form->Port1->OutBufFree() == 2048; }));
    Far->Take();
    EXPECT_EQ(Far->Received(), "first second");
    EXPECT_TRUE(Errors().empty());

    // A device that keeps failing fills the output buffer: then the user
    // gets the write error with the room left.
    Line->SetFaults(TVirtualCable::EndA, f);
    Form->PanelA().SEND->SetText(std::string(2000, 'x'));
    Form->PanelA().Send->click();
    Form->PanelA().Send->click();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Błąd zapisu do portu szeregowego [żądano: 2000, wolnych: 48] - Port1 ");
    ASSERT_NO_FATAL_FAILURE(ExpectWorksAfterReopen());
    EXPECT_EQ(Far->Received().find('x'), std::string::npos) << "closing drops what was queued";
}

TEST_F(FaultsTest, ShortWritesLoseAndRepeatNothing) {
    ASSERT_NO_FATAL_FAILURE(Open());
    TFaults f;
    f.shortWrite = 3;
    Line->SetFaults(TVirtualCable::EndA, f);
    std::string text;
    for (int i = 0; i < 40; ++i) text += "row " + std::to_string(i) + "\r\n";
    Form->PanelA().SEND->SetText(text);
    Form->PanelA().Send->click();
    Form->PanelA().Xon->click();  // Xon behind it
    ASSERT_TRUE(Far->WaitReceived(text.size() + 1));
    ASSERT_TRUE(WaitUntil([&] { return Form->Port1->OutBufFree() == 2048; }));
    Far->Take();
    EXPECT_EQ(Far->Received(), text + "\x11");
    EXPECT_TRUE(Errors().empty());
    ASSERT_NO_FATAL_FAILURE(ExpectWorksAfterReopen());
}

TEST_F(FaultsTest, FailingEventWaitsStillDeliverData) {
    for (auto fault : {TVirtualCable::TWaitFault::FailAtOnce, TVirtualCable::TWaitFault::FailPending}) {
        SCOPED_TRACE(static_cast<int>(fault));
        TFaults f;
        f.waitFault = fault;
        Line->SetFaults(TVirtualCable::EndA, f);
        ASSERT_NO_FATAL_FAILURE(Open());
        // No communication events: received bytes are still found by the
        // event thread's poll of the input queue, and nothing is shown.
        const std::string before = DumpedBytes(Form->PanelA().LOG);
        ASSERT_TRUE(Far->Send("polled"));
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, before.size() + 6));
        EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), before + "polled");
        EXPECT_TRUE(Errors().empty());
        ASSERT_NO_FATAL_FAILURE(ExpectWorksAfterReopen());
        // With the waits working again, line changes are reported too.
        const bool cts = Form->Port1->GetModemStatus(1);
        Far->SetRts(!cts);
        EXPECT_TRUE(WaitUntil([&] { return Lines(Form->PanelA().LOG).back() == (cts ? "CTS=0" : "CTS=1"); }));
        Form->PanelA().Close->click();
    }
}

TEST_F(FaultsTest, LineErrorsAreNotShownAndDataGoesOn) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Form->PanelA().TOLOG->setChecked(true);
    ASSERT_TRUE(Far->Send("ab"));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 2));
    Line->InjectLineErrors(TVirtualCable::EndA, CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_BREAK);
    ASSERT_TRUE(Far->Send("cd"));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 4));
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "abcd");
    ASSERT_TRUE(DrainUiQueue());
    EXPECT_TRUE(Errors().empty());
    ASSERT_NO_FATAL_FAILURE(ExpectWorksAfterReopen());
}

// A device that refuses the mask change when the port closes keeps its wait
// outstanding, and bytes still arriving signal it: the close must leave that
// wait's event alive until the device is closed.
TEST_F(FaultsTest, EventMaskRefusedAtTheCloseUnderTraffic) {
    for (int cycle = 0; cycle < 30; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_NO_FATAL_FAILURE(Open());
        std::atomic<bool> quit{false};
        std::thread flood([&] {
            while (!quit) Far->Send("traffic");
        });
        const size_t before = DumpedBytes(Form->PanelA().LOG).size();
        EXPECT_TRUE(WaitForBytes(Form->PanelA().LOG, before + 1));
        TFaults f;
        f.refuseEventMask = true;
        Line->SetFaults(TVirtualCable::EndA, f);
        Form->PanelA().Close->click();
        quit = true;
        flood.join();
        Line->SetFaults(TVirtualCable::EndA, TFaults{});
        EXPECT_FALSE(Form->Port1->GetActive());
        Form->PanelA().LOG->clear();
    }
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(ExpectBothWays());
}

// A device that goes away while open says so once; sending then fails as on
// a closed port, and "Zamknij" and "Otwórz" bring the panel back.
TEST_F(FaultsTest, UnpluggedWhileOpen) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Form->PanelA().TOLOG->setChecked(true);
    ASSERT_TRUE(Far->Send("before"));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 6));
    const std::string list = Form->PanelA().LOG->Text();
    Line->Unplug(TVirtualCable::EndA);
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Device COM1 is not connected."});
    EXPECT_EQ(Form->PanelA().LOG->Text(), list) << "what was received stays";
    EXPECT_EQ(ReadFileBytes("port1.txt").size(), 56u);

    testcommon::ClearShownErrors();
    Form->PanelA().SEND->SetText("after");
    Form->PanelA().Send->click();
    Form->PanelA().Xon->click();
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            "Błąd zapisu do portu szeregowego [żądano: 5, wolnych: 0] - Port1 ",
                            "Błąd zapisu do portu szeregowego [żądano: 1, wolnych: 0] - Port1 "}));
    Form->PanelA().Rts->click();  // the lines of a gone device: no error
    ASSERT_TRUE(DrainUiQueue());
    EXPECT_EQ(Errors().size(), 2u);
    testcommon::ClearShownErrors();
    ASSERT_NO_FATAL_FAILURE(ExpectWorksAfterReopen());
    EXPECT_EQ(Form->PanelA().LOG->Text().substr(0, list.size()), list);
}

TEST_F(FaultsTest, PseudoTerminalWhoseFarEndCloses) {
    testcommon::TPtyPair pty({.Raw = true});
    setenv("ZELVIK_COM7", pty.SlavePath().c_str(), 1);
    Form->PanelA().pnum->setText(QStringLiteral("7"));
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(pty.Send("abc"));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 3));
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Device COM7 is not connected."});
    testcommon::ClearShownErrors();
    Form->PanelA().SEND->SetText("x");
    Form->PanelA().Send->click();
    EXPECT_EQ(Errors(), std::vector<std::string>{
                            "Błąd zapisu do portu szeregowego [żądano: 1, wolnych: 0] - Port1 "});
    Form->PanelA().Close->click();
    EXPECT_FALSE(Form->Port1->GetActive());
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "abc");
    pty.CloseSlave();
    unsetenv("ZELVIK_COM7");

    // Back on COM1 the panel works as before.
    testcommon::ClearShownErrors();
    Form->PanelA().pnum->setText(QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(ExpectBothWays());
}

}  // namespace
