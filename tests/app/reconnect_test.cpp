// Opening a port again when its device comes back, under umockdev's test
// bed: an FTDI adapter found on the fake USB bus is COM3, panel A opens it,
// the adapter is unplugged and plugged into another socket. With "Ponowne
// łączenie A" on, the panel opens it again by itself, with no error box,
// and the session hears of the gap; with it off, the error box comes as
// before and the panel stays as the unplug left it.

#include "adapter_window.h"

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

class ReconnectTest : public AdapterWindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AdapterWindowTest::SetUp());
        Control = Form->findChild<TBridgeControl*>();
        ASSERT_NE(Control, nullptr);
        Sub = Form->Session().Subscribe([this](const TSessionEvent& e) {
            if (e.Kind == TSessionKind::Unplugged || e.Kind == TSessionKind::Reconnected) Events.push_back(e);
        });
    }
    void TearDown() override {
        if (Form) Form->Session().Unsubscribe(Sub);
        AdapterWindowTest::TearDown();
    }

    static bool Listed(const std::string& node) {
        const std::optional<TKnownPort> port = ProcessPortRegistry().PortFor(3);
        return port && port->device == node;
    }
    // Panel A on the adapter, reconnecting or not.
    void OpenAdapter(bool reconnect) {
        ASSERT_NO_FATAL_FAILURE(PlugAdapter(0, 1));
        ASSERT_TRUE(WaitUntil([] { return Listed("/dev/ttyUSB0"); }, 10000));
        Form->PanelA().pnum->setText(QStringLiteral("3"));
        Form->PanelA().Open->click();
        ASSERT_TRUE(Form->Port1->Connected()) << (Errors().empty() ? "" : Errors().back());
        if (!reconnect) return;
        for (QAction* a : Form->PortsMenu()->actions())
            if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Ponowne łączenie A")) a->trigger();
    }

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
    ASSERT_NO_FATAL_FAILURE(PlugAdapter(1, 3));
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
    ASSERT_NO_FATAL_FAILURE(PlugAdapter(1, 3));
    ASSERT_TRUE(WaitUntil([] { return Listed("/dev/ttyUSB1"); }, 10000));
    ASSERT_TRUE(DrainUiQueue());
    EXPECT_FALSE(Control->Reconnecting(0));
    EXPECT_FALSE(Form->Port1->Connected());
    for (const TSessionEvent& e : Events) EXPECT_NE(e.Kind, TSessionKind::Reconnected);
}

}  // namespace
