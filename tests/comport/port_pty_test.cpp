// The component over a real terminal device: a pseudo-terminal whose slave
// end is mapped to a COM number, the test playing the far end on the master.

#include "comport/port_test_support.h"

#include "platform/serial/SerialDevice.h"

#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "common/UiLoopThread.h"

#include <gtest/gtest.h>

using namespace port_test;

namespace {

class PortOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        Number = FreshComNumber();
        MapComPort(Number, Pty.SlavePath());
        testcommon::ClearShownErrors();
        Ui.RunSync([&] {
            Port = new TTestPort(nullptr);
            Port->SetName("Port1");
            Port->SetComNumber(static_cast<uint16_t>(Number));
            Port->OnDataReceived = [&](TObject*, int32_t count) { Received.Take(*Port, count); };
        });
    }

    void TearDown() override {
        Ui.RunSync([&] { TComponent::Free(Port); });
        UnmapComPort(Number);
    }

    void SendFromMaster(const std::string& bytes) { ASSERT_TRUE(Pty.Send(bytes)); }

    DCB DeviceState() {
        DCB dcb{};
        Ui.RunSync([&] { EXPECT_TRUE(GetCommState(Port->GetHandle(), dcb)); });
        return dcb;
    }

    TUiLoopThread Ui;
    // The device opens the path itself; keeping the slave open here would
    // make the pair outlive a close and hide a descriptor leak.
    testcommon::TPtyPair Pty{{.KeepSlave = false}};
    int Number = 0;
    TTestPort* Port = nullptr;
    TReceivedBytes Received;
};

TEST_F(PortOverPty, BytesTravelBothWays) {
    Ui.RunSync([&] { Port->Open(); });
    ASSERT_NO_FATAL_FAILURE(SendFromMaster(std::string("ping\x00\xff", 6)));
    EXPECT_TRUE(WaitUntil([&] { return Received.Text() == std::string("ping\x00\xff", 6); }))
        << Received.Text();
    Ui.RunSync([&] { Port->WriteString(std::string("pong\r\n\x11", 7)); });
    EXPECT_EQ(Pty.Receive(7), std::string("pong\r\n\x11", 7));
}

TEST_F(PortOverPty, SettingsAndTheDialogReachTheTerminal) {
    Ui.RunSync([&] {
        Port->SetBaudRate(br57600);
        Port->Open();
    });
    EXPECT_EQ(DeviceState().BaudRate, 57600u);

    // A pseudo-terminal refuses parity: the property keeps the new value,
    // the block goes back to what the terminal has.
    std::string error;
    Ui.RunSync([&] {
        try {
            Port->SetParity(paEven);
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(Port->Parity(), paEven);
        EXPECT_EQ(Port->GetDCB().Parity, NOPARITY);
        EXPECT_EQ(Port->GetDCB().BaudRate, 57600u);
    });
    EXPECT_EQ(error, "Error setting parameters from DCB");

    TScriptedDialog dialog([](COMMCONFIG& config) {
        config.dcb.BaudRate = 19200;
        config.dcb.StopBits = TWOSTOPBITS;
        return true;
    });
    bool confirmed = false;
    Ui.RunSync([&] { confirmed = Port->ExecuteConfigDialog(); });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(dialog.Shown.dcb.BaudRate, 57600u);
    // The dialog is told what the device takes.
    EXPECT_EQ(dialog.Properties.wSettableData, DATABITS_8);
    EXPECT_EQ(dialog.Properties.wSettableStopParity & PARITY_EVEN, 0);
    const DCB device = DeviceState();
    EXPECT_EQ(device.BaudRate, 19200u);
    EXPECT_EQ(device.StopBits, TWOSTOPBITS);
    Ui.RunSync([&] { EXPECT_EQ(Port->Parity(), paNone); });
}

TEST_F(PortOverPty, ADestroyedOpenPortFreesTheDevice) {
    int closes = 0;
    Ui.RunSync([&] {
        Port->OnPortClose = [&](TObject*) { ++closes; };
        Port->Open();
    });
    ASSERT_NO_FATAL_FAILURE(SendFromMaster("data in flight"));
    Ui.RunSync([&] {
        TComponent::Free(Port);
        Port = new TTestPort(nullptr);
        Port->SetComNumber(static_cast<uint16_t>(Number));
        // Exclusive: this open works only when the first port let go.
        Port->Open();
        EXPECT_TRUE(Port->GetActive());
    });
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(testcommon::ShownErrors().empty());
}

// The far end hangs up while the input queue is full (reading has paused)
// with more bytes on their way. Every byte the device had read still
// reaches the data handler, and only then does the port report the loss, in
// the order a driver keeps: received bytes first, then the removal. The
// hang-up is seen either by the write thread's poll for room (a write waits
// that the far end never reads) or by the read that frees room in the queue.
class HangUpWithAFullQueue : public PortOverPty, public ::testing::WithParamInterface<bool> {};

TEST_P(HangUpWithAFullQueue, BytesReadBeforeItReachTheHandlerBeforeTheLoss) {
    const bool pendingWrite = GetParam();
    THeldReader reader;
    Ui.RunSync([&] {
        reader.Attach(*Port);
        Port->SetOutBufSize(1 << 18);
        Port->Open();
    });
    // Numbered, so a lost stretch cannot hide in a repeating pattern.
    std::string sent;
    for (int i = 0; sent.size() < 6000; ++i) sent += std::to_string(i) + ' ';
    sent.resize(6000);
    ASSERT_NO_FATAL_FAILURE(SendFromMaster(sent));
    ASSERT_TRUE(WaitUntil([&] { return PortStatus(Ui, *Port).cbInQue == 4096; }));
    if (pendingWrite) {
        // More than the kernel holds for a far end that reads nothing.
        Ui.RunSync([&] { Port->WriteString(std::string(200000, 'w')); });
        ASSERT_TRUE(WaitUntil([&] { return PortStatus(Ui, *Port).cbOutQue > 0; }));
    }

    Pty.CloseMaster();
    reader.Release();
    ASSERT_TRUE(WaitUntil([] { return !testcommon::ShownErrors().empty(); }));
    const std::string got = reader.Bytes();
    EXPECT_GE(got.size(), 4096u);
    EXPECT_EQ(got, sent.substr(0, got.size()));
    EXPECT_EQ(reader.ReadAtLoss(), static_cast<long>(got.size()));
    const auto shown = testcommon::ShownErrors();
    ASSERT_EQ(shown.size(), 1u) << shown.back().Text;
    EXPECT_EQ(shown[0].Text, "Device COM" + std::to_string(Number) + " is not connected.");
}

INSTANTIATE_TEST_SUITE_P(SeenBy, HangUpWithAFullQueue, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AWaitingWrite" : "TheReadThatFreesRoom"; });

}  // namespace
