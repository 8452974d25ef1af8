// Opening a port again when its device comes back, under umockdev's test
// bed: an FTDI adapter found on the fake USB bus is COM3, panel A opens it,
// the adapter is unplugged and plugged into another socket. With "Ponowne
// łączenie A" on, the panel opens it again by itself, with no error box,
// and the session hears of the gap; with it off, the error box comes as
// before and the panel stays as the unplug left it.

#include "window_fixture.h"

#include "app/BridgeControl.h"
#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "common/TempFolder.h"
#include "platform/ports/PortRegistry.h"
#include "testbed/Testbed.h"

#include <QAction>
#include <QMenu>

#include <filesystem>
#include <memory>
#include <fstream>

#include <stdlib.h>
#include <unistd.h>

namespace {

class ReconnectTest : public WindowTest {
protected:
    // The test bed and the map come before the window; the cable's ends are
    // mapped so that the adapter is COM3.
    void SetUp() override {
        ASSERT_EQ(Bed.Problem(), "");
        const char* old = getenv("XDG_CONFIG_HOME");
        OldConfig = old ? old : "";
        setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
        std::filesystem::create_directories(Config.File("zelvik"));
        std::ofstream(Config.File("zelvik/ports.conf")) << "COM7=cable:zelvik:A\nCOM8=cable:zelvik:B\n";
        WindowTest::SetUp();
        Control = Form->findChild<TBridgeControl*>();
        ASSERT_NE(Control, nullptr);
        Sub = Form->Session().Subscribe([this](const TSessionEvent& e) {
            if (e.Kind == TSessionKind::Unplugged || e.Kind == TSessionKind::Reconnected) Events.push_back(e);
        });
    }
    void TearDown() override {
        if (Form) {
            Form->PanelA().Close->click();
            Form->Session().Unsubscribe(Sub);
        }
        WindowTest::TearDown();
        setenv("XDG_CONFIG_HOME", OldConfig.c_str(), 1);
    }

    void Plug(int tty, int port) {
        const testbed::TDeviceRecord adapter = testbed::FtdiAdapter(tty, port);
        ASSERT_TRUE(Bed.Add(adapter.record)) << Bed.Problem();
        Bed.Uevent(adapter.sysPath, "add");
    }
    static bool Listed(const std::string& node) {
        const std::optional<TKnownPort> port = ProcessPortRegistry().PortFor(3);
        return port && port->device == node;
    }
    // Panel A on the adapter, reconnecting or not.
    void OpenAdapter(bool reconnect) {
        ASSERT_NO_FATAL_FAILURE(Plug(0, 1));
        ASSERT_TRUE(WaitUntil([] { return Listed("/dev/ttyUSB0"); }, 10000));
        Form->PanelA().pnum->setText(QStringLiteral("3"));
        Form->PanelA().Open->click();
        ASSERT_TRUE(Form->Port1->Connected()) << (Errors().empty() ? "" : Errors().back());
        if (!reconnect) return;
        for (QAction* a : Form->PortsMenu()->actions())
            if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Ponowne łączenie A")) a->trigger();
    }
    // Bytes both ways through the adapter's node.
    void ExpectExchange(const std::string& node) {
        const int master = Bed.MasterFd(node);
        ASSERT_GE(master, 0);
        const std::string before = DumpedBytes(Form->PanelA().LOG);
        ASSERT_EQ(write(master, "ping", 4), 4);
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, before.size() + 4));
        EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), before + "ping");
        Form->PanelA().SEND->SetText("pong");
        Form->PanelA().Send->click();
        EXPECT_EQ(testcommon::ReceiveFrom(master, 4), "pong");
    }

    TTestbed Bed;
    testcommon::TTempFolder Config{"zelvik-reconnect"};
    std::string OldConfig;
    TBridgeControl* Control = nullptr;  // a child of the window
    std::vector<TSessionEvent> Events;
    int Sub = 0;
};

TEST_F(ReconnectTest, ReopensTheDeviceWhenItComesBack) {
    ASSERT_NO_FATAL_FAILURE(OpenAdapter(true));
    Form->PanelA().Rts->click();  // a line of the panel's own, kept across the gap
    const bool rts = Form->Port1->RTS();

    Bed.Remove(testbed::FtdiAdapter().sysPath);
    ASSERT_TRUE(WaitUntil([&] { return Control->Reconnecting(0); }, 10000));
    ASSERT_TRUE(WaitUntil([] { return !Listed("/dev/ttyUSB0"); }, 10000));
    ASSERT_NO_FATAL_FAILURE(Plug(1, 3));
    ASSERT_TRUE(WaitUntil([&] { return !Control->Reconnecting(0) && Form->Port1->Connected(); }, 10000));
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(Form->Port1->RTS(), rts);
    EXPECT_FALSE(Form->PanelA().Open->isEnabled()) << "the panel is open as before";
    ASSERT_NO_FATAL_FAILURE(ExpectExchange("/dev/ttyUSB1"));

    ASSERT_EQ(Events.size(), 2u) << "the gap: one Unplugged, one Reconnected";
    EXPECT_EQ(Events[0].Kind, TSessionKind::Unplugged);
    EXPECT_EQ(Events[1].Kind, TSessionKind::Reconnected);
    for (const TSessionEvent& e : Events) {
        EXPECT_EQ(e.Port, 0);
        EXPECT_EQ(e.ComNumber, 3);
    }
    // The device as the port opened it again, and its settings.
    EXPECT_EQ(Events[1].Bytes, std::string(testbed::kFtdiById) + " 9600 8N1");
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(ReconnectTest, OffTheUnplugIsAnErrorAsBefore) {
    ASSERT_NO_FATAL_FAILURE(OpenAdapter(false));
    Bed.Remove(testbed::FtdiAdapter().sysPath);
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }, 10000));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Device COM3 is not connected."});
    ASSERT_NO_FATAL_FAILURE(Plug(1, 3));
    ASSERT_TRUE(WaitUntil([] { return Listed("/dev/ttyUSB1"); }, 10000));
    ASSERT_TRUE(DrainUiQueue());
    EXPECT_FALSE(Control->Reconnecting(0));
    EXPECT_FALSE(Form->Port1->Connected());
    for (const TSessionEvent& e : Events) EXPECT_NE(e.Kind, TSessionKind::Reconnected);
}

}  // namespace
