// Opening a port again when its device comes back, under umockdev's test
// bed: an FTDI adapter found on the fake USB bus is COM3, panel A opens it,
// the adapter is unplugged and plugged into another socket. With "Ponowne
// łączenie A" on, the panel opens it again by itself, with no error box,
// and the session hears of the gap; with it off, the error box comes as
// before and the panel stays as the unplug left it, until the option is
// turned on. A port mapped to a path
// that no device list knows (a link to a pseudo-terminal) comes back the
// same way, and the panel shows the wait meanwhile.

#include "adapter_window.h"

#include "app/Reconnect.h"
#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "common/TempFolder.h"
#include "platform/ports/PortRegistry.h"
#include "testbed/Testbed.h"

#include <QAction>
#include <QGroupBox>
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
        Control = Form->findChild<TReconnect*>(QStringLiteral("ReconnectA"));
        ASSERT_NE(Control, nullptr);
        Sub = Form->Session().Subscribe([this](const TSessionEvent& e) {
            if (e.Kind == TSessionKind::Unplugged || e.Kind == TSessionKind::Reconnected) Events.push_back(e);
            if (e.Kind == TSessionKind::ReconnectWait) Waits.push_back(e);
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
        if (reconnect) TurnReconnectA();
    }
    void TurnReconnectA() {
        for (QAction* a : Form->PortsMenu()->actions())
            if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Ponowne łączenie A")) a->trigger();
        ASSERT_TRUE(Control->On());
    }

    TReconnect* Control = nullptr;  // a child of the window
    std::vector<TSessionEvent> Events;
    std::vector<TSessionEvent> Waits;  // ReconnectWait
    int Sub = 0;
};

TEST_F(ReconnectTest, ReopensTheDeviceWhenItComesBack) {
    ASSERT_NO_FATAL_FAILURE(OpenAdapter(true));
    Form->PanelA().Rts->click();  // a line of the panel's own, kept across the gap
    const bool rts = Form->Port1->RTS();

    Bed.Remove(testbed::FtdiAdapter().sysPath);
    ASSERT_TRUE(WaitUntil([&] { return Control->Waiting(); }, 10000));
    ASSERT_TRUE(WaitUntil([] { return !Listed("/dev/ttyUSB0"); }, 10000));
    ASSERT_NO_FATAL_FAILURE(PlugAdapter(1, 3));
    ASSERT_TRUE(WaitUntil([&] { return !Control->Waiting() && Form->Port1->Connected(); }, 10000));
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
    EXPECT_FALSE(Control->Waiting());
    EXPECT_FALSE(Form->Port1->Connected());
    for (const TSessionEvent& e : Events) EXPECT_NE(e.Kind, TSessionKind::Reconnected);

    // Turned on afterwards, it takes up the port that went away.
    ASSERT_NO_FATAL_FAILURE(TurnReconnectA());
    ASSERT_TRUE(WaitUntil([&] { return !Control->Waiting() && Form->Port1->Connected(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(ExpectExchange("/dev/ttyUSB1"));
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.back().Kind, TSessionKind::Reconnected);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Device COM3 is not connected."});
}

// A port mapped to a path that no device list knows: a link to a
// pseudo-terminal, named by a variable, a line of the port map or a
// DOS-device entry. Its far end goes away and the link with it: the panel
// waits with no error box, and its caption and tool tip say so. A new
// pseudo-terminal behind a new link is opened by itself, the panel's own
// caption comes back and bytes go both ways. "Zamknij" ends a wait.
TEST_F(ReconnectTest, ReopensAPathMappedPortWhenItsLinkComesBack) {
    testcommon::TTempFolder links("zelvik-links");
    const std::string dosDevices = links.File("dosdevices");
    std::filesystem::create_directories(dosDevices);
    const std::string map = ReadFileBytes(MapPath());
    enum class TMapping { Variable, MapLine, DosDevice };
    const struct {
        const char* name;
        TMapping mapping;
    } cases[] = {
        {"ZELVIK_COM99", TMapping::Variable},
        {"a line of the port map", TMapping::MapLine},
        {"a DOS-device entry", TMapping::DosDevice},
    };
    // A number whose last resort, /dev/ttyS98, no machine has: while the
    // DOS-device entry is gone the retries fall through to it.
    ASSERT_NO_FATAL_FAILURE(TurnReconnectA());
    const QString caption = Form->PanelA().Panel->title();
    const testcommon::TPtyOptions line{.Raw = true, .KeepSlave = false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = c.mapping == TMapping::DosDevice ? dosDevices + "/com99" : links.File("port");
        switch (c.mapping) {
            case TMapping::Variable: setenv("ZELVIK_COM99", link.c_str(), 1); break;
            case TMapping::MapLine: std::ofstream(MapPath(), std::ios::app) << "COM99=" << link << "\n"; break;
            case TMapping::DosDevice: setenv("ZELVIK_DOSDEVICES", dosDevices.c_str(), 1); break;
        }
        auto first = std::make_unique<testcommon::TPtyPair>(line);
        std::filesystem::create_symlink(first->SlavePath(), link);
        Form->PanelA().pnum->setText(QStringLiteral("99"));
        Form->PanelA().Open->click();
        ASSERT_TRUE(Form->Port1->Connected()) << (Errors().empty() ? "" : Errors().back());
        Form->PanelA().ClearLog->click();
        Events.clear();
        Waits.clear();

        std::filesystem::remove(link);
        first.reset();  // the far end hangs up
        ASSERT_TRUE(WaitUntil([&] { return Control->Waiting(); }, 10000));
        EXPECT_EQ(Form->PanelA().Panel->title(), QStringLiteral("| Testowany port A — oczekiwanie na COM99 |"));
        const QString tip = Form->PanelA().Panel->toolTip();
        EXPECT_TRUE(tip.startsWith(QStringLiteral("Port COM99 odłączony o ")) && tip.contains(QStringLiteral("co sekundę")))
            << tip.toStdString();

        testcommon::TPtyPair second(line);
        std::filesystem::create_symlink(second.SlavePath(), link);
        ASSERT_TRUE(WaitUntil([&] { return !Control->Waiting() && Form->Port1->Connected(); }, 10000));
        EXPECT_EQ(Form->PanelA().Panel->title(), caption);
        EXPECT_EQ(Form->PanelA().Panel->toolTip(), QString());
        EXPECT_FALSE(Form->PanelA().Open->isEnabled()) << "the panel is open as before";
        ASSERT_TRUE(second.Send("ping"));
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 4));
        EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "ping");
        Form->PanelA().SEND->SetText("pong");
        Form->PanelA().Send->click();
        EXPECT_EQ(second.Receive(4), "pong");
        ASSERT_EQ(Events.size(), 2u) << "the gap: one Unplugged, one Reconnected";
        EXPECT_EQ(Events[0].Kind, TSessionKind::Unplugged);
        EXPECT_EQ(Events[1].Kind, TSessionKind::Reconnected);
        EXPECT_EQ(Events[1].Bytes, link + " 9600 8N1");
        // The wait as recorded: its beginning, then each failed try counted
        // with why it failed.
        ASSERT_FALSE(Waits.empty());
        EXPECT_EQ(Waits[0].Value, 0u);
        EXPECT_EQ(Waits[0].Bytes, "COM99");
        for (size_t i = 1; i < Waits.size(); ++i) {
            EXPECT_EQ(Waits[i].Value, i);
            EXPECT_FALSE(Waits[i].Bytes.empty());
        }

        // Gone again, and the user gives up: the wait ends with the close.
        std::filesystem::remove(link);
        second.CloseMaster();
        ASSERT_TRUE(WaitUntil([&] { return Control->Waiting(); }, 10000));
        Form->PanelA().Close->click();
        EXPECT_FALSE(Control->Waiting());
        EXPECT_EQ(Form->PanelA().Panel->title(), caption);
        EXPECT_TRUE(Form->PanelA().Open->isEnabled());
        EXPECT_TRUE(Errors().empty()) << Errors().front();

        unsetenv("ZELVIK_COM99");
        unsetenv("ZELVIK_DOSDEVICES");
        std::ofstream(MapPath(), std::ios::trunc) << map;
    }
}

}  // namespace
