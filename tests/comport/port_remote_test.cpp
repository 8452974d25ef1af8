// A component on a remote port: the server's modem-state and line-state
// notifications arrive as the component's line events and modem status, and
// the component's line and settings operations reach the server.

#include "comport/port_test_support.h"

#include "common/ErrorBoxes.h"
#include "common/ScriptServer.h"
#include "common/UiLoopThread.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace port_test;
using testcommon::TScriptServer;

namespace {

class RemotePort : public ::testing::Test {
protected:
    void SetUp() override {
        MapComPort(Number, Server.Mapping());
        Ui.RunSync([&] {
            Port = new TTestPort(nullptr);
            Port->SetName("Port1");
            Port->SetComNumber(static_cast<uint16_t>(Number));
            Port->OnLineError = [&](TObject*, uint32_t errors) {
                char s[16];
                std::snprintf(s, sizeof s, "err:%X", errors);
                Log.Add(s);
            };
            Port->OnCTSChanged = [&](TObject*) { Log.Add("cts"); };
            Port->OnDSRChanged = [&](TObject*) { Log.Add("dsr"); };
            Port->OnRINGDetected = [&](TObject*) { Log.Add("ring"); };
            Port->OnRLSDChanged = [&](TObject*) { Log.Add("rlsd"); };
            Port->Open();
        });
        // The notifications are asked for once the option is agreed.
        ASSERT_TRUE(Server.WaitReceived({255, 250, 44, 11, 255, 255, 255, 240}));
    }
    void TearDown() override {
        Ui.RunSync([&] { TComponent::Free(Port); });
        UnmapComPort(Number);
    }
    bool Status(int index) {
        bool on = false;
        Ui.RunSync([&] { on = Port->GetModemStatus(index); });
        return on;
    }

    TScriptServer Server{TScriptServer::TMode::Answering};
    int Number = FreshComNumber();
    TUiLoopThread Ui;
    TTestPort* Port = nullptr;
    TEventLog Log;
};

TEST_F(RemotePort, NotificationsBecomeLineEventsAndModemStatus) {
    struct Step {
        uint8_t code, value;
        std::vector<std::string> events;
        bool cts, dsr;
    };
    const Step steps[] = {
        {107, 0x11, {"cts"}, true, false},            // CTS on
        {107, 0x33, {"cts", "dsr"}, true, true},      // DSR on, CTS moved and came back
        {107, 0x21, {"cts"}, false, true},            // CTS off
        {107, 0x60, {"ring"}, false, true},           // ring starts
        {107, 0xAC, {"ring", "rlsd"}, false, true},   // ring ends, carrier on
        {106, 0x0C, {"err:C"}, false, true},          // parity and framing errors
        {106, 0x02, {"err:2"}, false, true},          // overrun
    };
    for (const Step& s : steps) {
        Log.Clear();
        ASSERT_TRUE(Server.SendComPort(s.code, s.value));
        for (const std::string& e : s.events) EXPECT_TRUE(Log.WaitFor(e)) << e << " after " << int(s.value);
        EXPECT_EQ(Status(1), s.cts) << int(s.value);
        EXPECT_EQ(Status(2), s.dsr) << int(s.value);
    }
    EXPECT_TRUE(Status(4));
}

TEST_F(RemotePort, LinesSettingsAndCloseReachTheServer) {
    Ui.RunSync([&] {
        Port->Set_DTR(false);
        Port->Set_RTS(false);
    });
    EXPECT_TRUE(Server.WaitReceived({255, 250, 44, 5, 9, 255, 240}));   // DTR off
    EXPECT_TRUE(Server.WaitReceived({255, 250, 44, 5, 12, 255, 240}));  // RTS off
    Ui.RunSync([&] { Port->SetFlowControl(fwRtsCts); });
    EXPECT_TRUE(Server.WaitReceived({255, 250, 44, 5, 3, 255, 240}));
    EXPECT_TRUE(Server.WaitReceived({255, 250, 44, 5, 16, 255, 240}));
    Ui.RunSync([&] { Port->Close(); });
    EXPECT_TRUE(Server.WaitReceived({255, 250, 44, 12, 3, 255, 240}));  // purge both
}

// The server sends more than the input queue holds and closes the
// connection while the queue is full: what the device received, the bytes
// held back beyond the queue included, reaches the data handler before the
// port reports the loss.
TEST_F(RemotePort, BytesReceivedBeforeTheServerClosesReachTheHandlerBeforeTheLoss) {
    testcommon::ClearShownErrors();
    THeldReader reader;
    Ui.RunSync([&] { reader.Attach(*Port); });
    std::string sent;
    for (int i = 0; sent.size() < 6000; ++i) sent += std::to_string(i) + ' ';
    sent.resize(6000);
    ASSERT_TRUE(Server.Send(std::vector<uint8_t>(sent.begin(), sent.end())));
    ASSERT_TRUE(WaitUntil([&] { return PortStatus(Ui, *Port).cbInQue == 4096; }));

    Server.Disconnect();
    reader.Release();
    ASSERT_TRUE(WaitUntil([] { return !testcommon::ShownErrors().empty(); }));
    EXPECT_EQ(reader.Bytes(), sent);
    EXPECT_EQ(reader.ReadAtLoss(), static_cast<long>(sent.size()));
    const auto shown = testcommon::ShownErrors();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Device COM" + std::to_string(Number) + " is not connected.");
}

}  // namespace
