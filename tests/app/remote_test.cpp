// A panel on a remote port served by ser2net beside a panel on a local
// pseudo-terminal: the same bytes give the same list and the same port log,
// sending works, and the server going away reads as an unplugged device,
// which "Ponowne łączenie" opens again when the server is back.

#include "watchdog.h"
#include "window_fixture.h"

#include "app/Reconnect.h"
#include "common/Confined.h"
#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "common/ScriptServer.h"
#include "common/Ser2net.h"
#include "platform/system/Application.h"
#include "platform/ports/CommConfigDialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHelpEvent>
#include <QMenu>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace {

class RemoteWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::string error;
        ASSERT_TRUE(Server.Start(error)) << error;
        setenv("ZELVIK_COM9", Server.Mapping().c_str(), 1);
        setenv("ZELVIK_COM8", FLocal.SlavePath().c_str(), 1);
        Form->PanelA().pnum->setText(QStringLiteral("9"));
        Form->PanelB().pnum->setText(QStringLiteral("8"));
        Form->PanelA().TOLOG->setChecked(true);
        Form->PanelB().TOLOG->setChecked(true);
        Form->PanelA().Open->click();
        Form->PanelB().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
        ASSERT_TRUE(Form->Port2->GetActive()) << (Errors().empty() ? "" : Errors().front());
    }
    void TearDown() override {
        Form->PanelA().Close->click();
        Form->PanelB().Close->click();
        unsetenv("ZELVIK_COM9");
        unsetenv("ZELVIK_COM8");
        if (HasFailure()) std::cerr << Server.Output();
        WindowTest::TearDown();
    }

    testcommon::TSer2net Server;
    testcommon::TPtyPair FLocal{{.Raw = true}};
};

TEST_F(RemoteWindowTest, ReceivedBytesShowAsFromALocalPort) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += "\r\n\xFF\xFF\r\x00";
    // In pieces of a line each, every piece shown on both panels before the
    // next, so that both dumps break their lines alike.
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const std::string piece = bytes.substr(at, 16);
        ASSERT_TRUE(Server.Far().Send(piece));
        ASSERT_TRUE(FLocal.Send(piece));
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, at + piece.size()));
        ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, at + piece.size()));
    }
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), bytes);
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), bytes);
    const std::string remoteLog = ReadFileBytes("port9.txt");
    EXPECT_FALSE(remoteLog.empty());
    EXPECT_EQ(remoteLog, ReadFileBytes("port8.txt"));

    Form->PanelA().SEND->SetText("ping");
    Form->PanelA().Send->click();
    std::string got;
    EXPECT_TRUE(WaitUntil([&] {
        got += Server.Far().Pending();
        return got == "ping";
    })) << got;
}

TEST_F(RemoteWindowTest, ServerGoneReadsAsAnUnpluggedDevice) {
    ASSERT_TRUE(Server.Far().Send("before"));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 6));
    Server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }, 10000));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Device COM9 is not connected."});
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "before");
    Form->PanelA().Close->click();
    EXPECT_FALSE(Form->Port1->GetActive());
    EXPECT_TRUE(Form->Port2->GetActive());
}

// With "Ponowne łączenie A" on, the server going away shows no box: the
// panel waits and says so, with why its last try failed (the server, down,
// refuses the connection), and opens the port again by itself once the
// server listens on its TCP port again; bytes then go both ways. The
// window's longest block while the retries ran is printed.
TEST_F(RemoteWindowTest, ReconnectsWhenTheServerRestarts) {
    for (QAction* a : Form->PortsMenu()->actions())
        if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Ponowne łączenie A")) a->trigger();
    auto* reconnect = Form->findChild<TReconnect*>(QStringLiteral("ReconnectA"));
    ASSERT_TRUE(reconnect && reconnect->On());
    std::vector<std::string> failures;  // the failed tries as recorded
    struct TListening {
        TSessionHub& Hub;
        int Id;
        ~TListening() { Hub.Unsubscribe(Id); }
    } listening{Form->Session(), Form->Session().Subscribe([&](const TSessionEvent& e) {
                    if (e.Kind == TSessionKind::ReconnectWait && e.Value > 0) failures.push_back(e.Bytes);
                })};
    ASSERT_TRUE(Server.Far().Send("before"));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 6));

    Server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return reconnect->Waiting(); }, 10000));
    EXPECT_EQ(Form->PanelA().Panel->title(), QStringLiteral("| Testowany port A — oczekiwanie na COM9 |"));
    const QGroupBox* panel = Form->PanelA().Panel;
    ASSERT_TRUE(WaitUntil([&] { return panel->toolTip().contains(QStringLiteral("Ostatnia próba")); }, 10000));
    EXPECT_TRUE(panel->toolTip().contains(QStringLiteral("serwer odrzucił połączenie")))
        << panel->toolTip().toStdString();
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().find("serwer odrzucił połączenie"), std::string::npos) << failures.front();

    TWatchdog watchdog;
    bool restarted = false;
    std::string error;
    const long longest = TWatchdog::Print("server restarted, reconnect retrying", watchdog.Measure([&] {
        // Started beside the window's thread, whose loop goes on meanwhile.
        std::thread restart([&] { restarted = Server.Restart(error); });
        WaitUntil([&] { return !reconnect->Waiting(); }, 20000);
        restart.join();
    }));
    ASSERT_TRUE(restarted) << error;
    EXPECT_LT(longest, 2000) << "the retries' waits serve the window";
    ASSERT_TRUE(WaitUntil([&] { return !reconnect->Waiting() && Form->Port1->Connected(); }, 10000));
    EXPECT_EQ(panel->title(), QStringLiteral("| Testowany port A |"));
    EXPECT_EQ(panel->toolTip(), QString());

    ASSERT_TRUE(Server.Far().Send("after"));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 11));
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "beforeafter");
    Form->PanelA().SEND->SetText("ping");
    Form->PanelA().Send->click();
    std::string got;
    EXPECT_TRUE(WaitUntil([&] {
        got += Server.Far().Pending();
        return got == "ping";
    })) << got;
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

}  // namespace

namespace {

class SlowServerWindowTest : public WindowTest {
protected:
    void TearDown() override {
        unsetenv("ZELVIK_COM9");
        WindowTest::TearDown();
    }
    void Report(const char* what, long ms) { EXPECT_LT(TWatchdog::Print(what, ms), 250) << what; }
    TWatchdog Watchdog;
};

TEST_F(SlowServerWindowTest, SilentServerFailsTheOpenWithoutFreezingTheWindow) {
    testcommon::TScriptServer server(testcommon::TScriptServer::TMode::Silent);
    setenv("ZELVIK_COM9", server.Mapping().c_str(), 1);
    Form->PanelA().pnum->setText(QStringLiteral("9"));
    // Clicks that reach the panel while it waits (an accessibility tool's,
    // say, which is no input event) find it busy and change nothing.
    QMetaObject::invokeMethod(Form->PanelA().Close, "click", Qt::QueuedConnection);
    QMetaObject::invokeMethod(Form->PanelA().Open, "click", Qt::QueuedConnection);
    Report("silent server, Otwórz", Watchdog.Measure([&] { Form->PanelA().Open->click(); }));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Can't open device COM9: brak odpowiedzi na opcję sterowania "
                                                 "portem w ciągu 1 s (to nie serwer RFC 2217?)"});
    EXPECT_FALSE(Form->Port1->GetActive());
    EXPECT_TRUE(Form->PanelA().Open->isEnabled());
    // The tool tip says why.
    QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), Form->PanelA().pnum->mapToGlobal(QPoint(1, 1)));
    QCoreApplication::sendEvent(Form->PanelA().pnum, &tip);
    EXPECT_TRUE(Form->PanelA().pnum->toolTip().contains(QStringLiteral("com-port control option")))
        << Form->PanelA().pnum->toolTip().toStdString();
}

TEST_F(SlowServerWindowTest, StalledServerFreezesNeitherSettingsNorCloseNorTheWindowsEnd) {
    testcommon::TScriptServer server(testcommon::TScriptServer::TMode::Answering);
    setenv("ZELVIK_COM9", server.Mapping().c_str(), 1);
    Form->PanelA().pnum->setText(QStringLiteral("9"));
    Form->PanelA().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
    server.StopAnswering();
    TConfirmRate dialog(19200);
    SetCommConfigDialog(&dialog);
    Report("stalled server, OK in Ustawienia", Watchdog.Measure([&] { Form->PanelA().Settings->click(); }));
    SetCommConfigDialog(nullptr);
    // An unanswered setting is no error.
    EXPECT_TRUE(Errors().empty());
    Report("stalled server, Zamknij", Watchdog.Measure([&] { Form->PanelA().Close->click(); }));
    EXPECT_FALSE(Form->Port1->GetActive());

    // A fresh connection to the same stalled server: the options are taken
    // (the answers to requests stay away), then the window goes.
    testcommon::TScriptServer stalled(testcommon::TScriptServer::TMode::AgreeOnly);
    setenv("ZELVIK_COM9", stalled.Mapping().c_str(), 1);
    Form->PanelA().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
    Report("stalled server, closing the window", Watchdog.Measure([&] {
               Form->close();
               Form.reset();
           }));
    Form = std::make_unique<TForm1>();
}

TEST_F(SlowServerWindowTest, SlowServerWorksAndTheWindowStaysLive) {
    testcommon::TScriptServer server(testcommon::TScriptServer::TMode::Answering);
    server.SetReplyDelay(std::chrono::milliseconds(300));
    setenv("ZELVIK_COM9", server.Mapping().c_str(), 1);
    Form->PanelA().pnum->setText(QStringLiteral("9"));
    Report("slow server (300 ms), Otwórz", Watchdog.Measure([&] { Form->PanelA().Open->click(); }));
    ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
    TConfirmRate dialog(19200);
    SetCommConfigDialog(&dialog);
    Report("slow server (300 ms), OK in Ustawienia", Watchdog.Measure([&] { Form->PanelA().Settings->click(); }));
    SetCommConfigDialog(nullptr);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(Form->Port1->GetDCB().BaudRate, 19200u);
    // SET-BAUDRATE 19200, as the server got it.
    EXPECT_TRUE(server.WaitReceived({255, 250, 44, 1, 0x00, 0x00, 0x4B, 0x00, 255, 240}));
    Form->PanelA().SEND->SetText("ping");
    Form->PanelA().Send->click();
    EXPECT_TRUE(server.WaitReceived({'p', 'i', 'n', 'g'}));
    ASSERT_TRUE(server.Send({'p', 'o', 'n', 'g'}));
    EXPECT_TRUE(WaitForBytes(Form->PanelA().LOG, 4));
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "pong");
    Report("slow server (300 ms), Zamknij", Watchdog.Measure([&] { Form->PanelA().Close->click(); }));
    EXPECT_FALSE(Form->Port1->GetActive());
    EXPECT_TRUE(Errors().empty());
}

// The system's resolver held "Otwórz" for 10 s when the name server did
// not answer; the look-up now ends with the connect's 3 s, served.
TEST_F(SlowServerWindowTest, SilentNameServerFailsTheOpenWithoutFreezingTheWindow) {
    if (testcommon::RunConfined(testcommon::TConfinement::SilentNameServer)) return;
    setenv("ZELVIK_COM9", (std::string("tcp://") + testcommon::kSilentHostName + ":2000").c_str(), 1);
    Form->PanelA().pnum->setText(QStringLiteral("9"));
    Report("silent name server, Otwórz", Watchdog.Measure([&] { Form->PanelA().Open->click(); }));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Can't open device COM9: nie można odnaleźć nazwy hosta: "
                                                 "serwer nazw nie odpowiedział w ciągu 3 s."});
    EXPECT_FALSE(Form->Port1->GetActive());
    EXPECT_TRUE(Form->PanelA().Open->isEnabled());
}

TEST_F(SlowServerWindowTest, FailedOpenSaysWhyTheServerFailed) {
    const testcommon::TRefusingPort refusing;
    testcommon::TScriptServer closing(testcommon::TScriptServer::TMode::CloseAtOnce);
    const struct {
        std::string Mapping;
        const char* Error;
    } cases[] = {
        {"tcp://" + refusing.Address(), "Can't open device COM9: serwer odrzucił połączenie."},
        {closing.Mapping(), "Can't open device COM9: serwer zamknął połączenie przed ustawieniem portu (port zajęty?)"},
    };
    Form->PanelA().pnum->setText(QStringLiteral("9"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mapping);
        testcommon::ClearShownErrors();
        setenv("ZELVIK_COM9", c.Mapping.c_str(), 1);
        Form->PanelA().Open->click();
        EXPECT_EQ(Errors(), std::vector<std::string>{c.Error});
        EXPECT_FALSE(Form->Port1->GetActive());
    }
}

}  // namespace
