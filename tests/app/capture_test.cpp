// "Zapis sesji": the action turns the capture on and off, what the panels
// do between goes into the file in order, and a file that cannot be made
// or written stops the capture with one error box. A FIFO with no reader or
// a stalled one leaves the window live, and a file deleted or replaced while
// recording is said once.

#include "watchdog.h"
#include "window_fixture.h"

#include "app/CaptureControl.h"
#include "app/CaptureDialog.h"
#include "app/TimeLineWindow.h"
#include "common/ChildProcess.h"
#include "common/ErrorBoxes.h"
#include "common/FifoReader.h"
#include "common/PtyPair.h"
#include "common/SyncFault.h"
#include "common/Tshark.h"
#include "platform/serial/LineSettings.h"
#include "platform/system/ByteOrder.h"
#include "session/CaptureReader.h"
#include "session/PacketBuilder.h"

#include <QAction>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QMenu>
#include <QSpinBox>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <utility>
#include <sstream>
#include <thread>

namespace {

std::vector<TSessionEvent> ReadCapture(const std::string& path, std::string* error = nullptr) {
    TCaptureReader reader(path);
    std::vector<TSessionEvent> events;
    while (std::optional<TSessionEvent> e = reader.Next()) events.push_back(*e);
    EXPECT_FALSE(reader.Truncated()) << path;
    if (error) *error = reader.Error();
    else EXPECT_EQ(reader.Error(), "") << path;
    return events;
}

class CaptureTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Control = TCaptureControl::Of(*Form);
        ASSERT_NE(Control, nullptr);
        Control->SetChooser([this](QWidget*, const TCaptureChoice&) { return Choice; });
        Choice = TCaptureChoice{Dir->File("session.pcapng"), {}, {}};
    }
    void TearDown() override {
        Form->PanelA().Close->click();
        Form->PanelB().Close->click();
        WindowTest::TearDown();
    }
    // The session menu's action by its text, as a user or a screen reader finds it.
    QAction* Action() {
        for (QAction* a : Form->SessionMenu()->actions())
            if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Zapis sesji")) return a;
        return nullptr;
    }

    // The window's longest block during an action, printed; the bound is a
    // sanity check only.
    void Report(const std::string& what, long ms) {
        std::cout << what << ": longest block of the user-interface thread " << ms << " ms" << std::endl;
        EXPECT_LT(ms, 2000) << what;
    }
    // A stream's bytes, read as a capture.
    std::vector<TSessionEvent> ReadStream(const std::string& bytes) {
        const std::string copy = Dir->File("stream-copy.pcapng");
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
        return ReadCapture(copy);
    }

    TCaptureControl* Control = nullptr;
    std::optional<TCaptureChoice> Choice;
    TWatchdog Watchdog;
};

TEST_F(CaptureTest, TheActionTurnsTheCaptureOnAndOffAndACancelLeavesItOff) {
    QAction* action = Action();
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isCheckable());
    EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    // After the time line, a separator between.
    const QList<QAction*> actions = Form->SessionMenu()->actions();
    const auto at = actions.indexOf(action);
    ASSERT_GE(at, 2);
    EXPECT_TRUE(actions[at - 1]->isSeparator());
    EXPECT_EQ(actions[at - 2]->text(), QStringLiteral("&Oś czasu"));

    const std::optional<TCaptureChoice> chosen = Choice;
    Choice.reset();
    action->trigger();
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(Control->Capturing());
    EXPECT_FALSE(Form->Session().Active());

    Choice = chosen;
    action->trigger();
    EXPECT_TRUE(action->isChecked());
    EXPECT_TRUE(Form->Session().Active());
    TSessionEvent note{SessionNow(), 1, 2, TSessionKind::Note, 0, "ręcznie"};
    Form->Session().Publish(note);
    action->trigger();
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(Form->Session().Active());
    Form->Session().Publish(note);  // not recorded: the capture is off

    const std::vector<TSessionEvent> events = ReadCapture(Choice->Path);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Bytes, "ręcznie");
    EXPECT_EQ(events[0].TimeNs, note.TimeNs);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CaptureTest, CableTrafficBothWaysIsCapturedInOrder) {
    Form->PanelA().Open->click();
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive());
    Action()->trigger();
    ASSERT_TRUE(Control->Capturing());

    Form->PanelA().SEND->SetText("ping");
    Form->PanelA().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 4));
    Form->PanelB().SEND->SetText("pong!");
    Form->PanelB().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 5));
    Action()->trigger();
    ASSERT_FALSE(Control->Capturing());
    ASSERT_EQ(Control->Files(), std::vector<std::string>{Choice->Path});

    // The bytes of each port and direction, and where each first shows.
    const std::vector<TSessionEvent> events = ReadCapture(Choice->Path);
    std::string bytes[2][2];
    size_t first[2][2] = {{SIZE_MAX, SIZE_MAX}, {SIZE_MAX, SIZE_MAX}};
    // The times are in order. A received packet's is its first byte's
    // arrival, which may come before packets written ahead of it (a line
    // event handled while the bytes waited), but not before the port's
    // earlier received packets; every other packet's follows all before it.
    int64_t latest = 0;
    int64_t lastReceived[2] = {0, 0};
    for (size_t i = 0; i < events.size(); ++i) {
        const TSessionEvent& e = events[i];
        const int64_t before = std::exchange(latest, std::max(latest, e.TimeNs));
        if (e.Kind != TSessionKind::Sent && e.Kind != TSessionKind::Received) continue;
        const int dir = e.Kind == TSessionKind::Sent ? 0 : 1;
        bytes[e.Port][dir] += e.Bytes;
        first[e.Port][dir] = std::min(first[e.Port][dir], i);
        if (e.Kind == TSessionKind::Received) {
            EXPECT_LE(lastReceived[e.Port], e.TimeNs) << i;
            lastReceived[e.Port] = e.TimeNs;
        } else {
            EXPECT_LE(before, e.TimeNs) << i;
        }
    }
    EXPECT_EQ(bytes[0][0], "ping");
    EXPECT_EQ(bytes[1][1], "ping");
    EXPECT_EQ(bytes[1][0], "pong!");
    EXPECT_EQ(bytes[0][1], "pong!");
    EXPECT_LT(first[0][0], first[1][1]);
    EXPECT_LT(first[1][1], first[1][0]);
    EXPECT_LT(first[1][0], first[0][1]);
    EXPECT_TRUE(Errors().empty());

    if (!testcommon::HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
    const auto t = testcommon::TsharkFields(
        Choice->Path, {"frame.interface_id", "frame.packet_flags_direction", "frame.interface_description"});
    ASSERT_TRUE(t.Run.Succeeded()) << t.Run.Tail() << t.Run.errors;
    ASSERT_EQ(t.Rows.size(), events.size()) << t.Run.output;
    for (size_t i = 0; i < events.size(); ++i) {
        const TSessionEvent& e = events[i];
        if (e.Kind == TSessionKind::Sent || e.Kind == TSessionKind::Received) {
            EXPECT_EQ(t.Rows[i][0], std::to_string(e.Port)) << i;
            EXPECT_EQ(t.Rows[i][1], e.Kind == TSessionKind::Sent ? "0x00000002" : "0x00000001") << i;
            // Both ports were open before the capture began: their
            // interfaces say with what.
            const std::string end = e.Port == 0 ? ":A " : ":B ";
            EXPECT_EQ(t.Rows[i][2].rfind("COM" + std::to_string(e.Port + 1) + ": cable:", 0), 0u) << t.Rows[i][2];
            EXPECT_NE(t.Rows[i][2].find(end), std::string::npos) << t.Rows[i][2];
        } else {
            EXPECT_EQ(t.Rows[i][0], std::to_string(2 + e.Port)) << i;
        }
    }
}

// A settings dialog that the user confirms with 19200 8E2 and RTS/CTS, or
// as it came.
class TConfirmSettings : public TCommConfigDialog {
public:
    bool Change = true;
    bool Execute(const std::string&, void*, const COMMPROP&, COMMCONFIG& config) override {
        if (!Change) return true;
        config.dcb.BaudRate = 19200;
        config.dcb.Parity = EVENPARITY;
        config.dcb.StopBits = TWOSTOPBITS;
        config.dcb.Flags = (config.dcb.Flags & ~DCB_FRTSCONTROL_MASK) | kFlowModes[kFlowRtsCts].bits;
        return true;
    }
};

// What the program itself does to the ports (their settings, RTS and DTR,
// the bridge, the reconnect) goes into the file as events with a readable
// comment, and into the time line with the same words.
TEST_F(CaptureTest, TheProgramsOwnChangesGoIntoTheFileAndTheTimeLine) {
    Form->PanelA().Open->click();
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive());
    for (QAction* a : Form->SessionMenu()->actions())
        if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Oś czasu")) a->trigger();
    auto* timeLine = Form->findChild<TTimeLineWindow*>();
    ASSERT_NE(timeLine, nullptr);
    Action()->trigger();
    ASSERT_TRUE(Control->Capturing());
    auto ports = [&](const QString& name) {
        for (QAction* a : Form->PortsMenu()->actions())
            if (a->text().remove(QLatin1Char('&')) == name) return a->trigger();
        ADD_FAILURE() << name.toStdString();
    };
    struct TWanted {
        uint8_t Port;
        TSessionKind Kind;
        uint32_t Value;
        std::string Text;
        std::string Said;
    };
    std::vector<TWanted> wanted;
    using K = TSessionKind;
    auto outputs = [&](uint8_t port) {
        TAfComPort& p = port == 0 ? *Form->Port1 : *Form->Port2;
        const uint32_t v = (p.RTS() ? kOutRts : 0) | (p.DTR() ? kOutDtr : 0);
        wanted.push_back({port, K::OutputLines, v, "",
                          std::string("linie wyjściowe: RTS=") + (p.RTS() ? "1" : "0") + " DTR=" + (p.DTR() ? "1" : "0")});
    };

    Form->PanelB().Rts->click();
    outputs(1);
    Form->PanelB().Dtr->click();
    outputs(1);
    // Panel A sees B's lines before the bridge drives them back onto B,
    // which then changes nothing.
    ASSERT_TRUE(WaitUntil([&] {
        return Form->Port1->GetModemStatus(1) == Form->Port2->RTS() &&
               Form->Port1->GetModemStatus(2) == Form->Port2->DTR() &&
               Form->Port2->GetModemStatus(1) == Form->Port1->RTS() &&
               Form->Port2->GetModemStatus(2) == Form->Port1->DTR();
    }));
    ports(QStringLiteral("Linie modemowe przez most"));
    ports(QStringLiteral("Most A ↔ B"));
    wanted.push_back({0, K::Bridge, kBridgeOn | kBridgeLines, "", "most A ↔ B: włączony (z liniami modemowymi)"});
    ports(QStringLiteral("Linie modemowe przez most"));
    wanted.push_back({0, K::Bridge, kBridgeOn, "", "most A ↔ B: włączony (bez linii modemowych)"});
    ports(QStringLiteral("Most A ↔ B"));
    wanted.push_back({0, K::Bridge, 0, "", "most A ↔ B: wyłączony"});
    ports(QStringLiteral("Ponowne łączenie A"));
    wanted.push_back({0, K::Reconnect, 1, "", "ponowne łączenie: włączone"});
    ports(QStringLiteral("Ponowne łączenie A"));
    wanted.push_back({0, K::Reconnect, 0, "", "ponowne łączenie: wyłączone"});

    // "Ustawienia" confirmed as they were says nothing; changed, the new ones.
    TConfirmSettings dialog;
    SetCommConfigDialog(&dialog);
    dialog.Change = false;
    Form->PanelA().Settings->click();
    dialog.Change = true;
    Form->PanelB().Settings->click();
    SetCommConfigDialog(nullptr);
    const std::string settings = "19200 8E2, przepływ: RTS/CTS";
    wanted.push_back({1, K::Settings, 0, settings, "ustawienia: " + settings});

    // Stopped by a close.
    ports(QStringLiteral("Most A ↔ B"));
    wanted.push_back({0, K::Bridge, kBridgeOn, "", "most A ↔ B: włączony (bez linii modemowych)"});
    Form->PanelB().Close->click();
    wanted.push_back({1, K::Bridge, 0, "port COM2 zamknięty", "most A ↔ B: zatrzymany, port COM2 zamknięty"});
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Most zatrzymany: port COM2 zamknięty."});
    // The program sends no break of its own, and the waiting is the
    // reconnect's to tell: as they would come.
    for (const TWanted& w : std::vector<TWanted>{
             {0, K::Break, 1, "", "przerwa: włączona"},
             {0, K::Break, 0, "", "przerwa: wyłączona"},
             {0, K::ReconnectWait, 0, "COM1", "ponowne łączenie: czeka: COM1"},
         }) {
        Form->Session().Publish(MakeSessionEvent(w.Port, 1, w.Kind, w.Value, w.Text));
        wanted.push_back(w);
    }
    Action()->trigger();
    ASSERT_FALSE(Control->Capturing());

    const std::vector<TSessionEvent> events = ReadCapture(Choice->Path);
    std::vector<std::string> got, want, said;
    std::vector<size_t> at;  // where each of the program's events is in the file
    for (size_t i = 0; i < events.size(); ++i) {
        const TSessionEvent& e = events[i];
        if (e.Kind < K::Settings) continue;
        got.push_back(std::to_string(e.Port) + " " + std::to_string(int(e.Kind)) + " " + std::to_string(e.Value) +
                      " COM" + std::to_string(e.ComNumber) + " " + e.Bytes);
        at.push_back(i);
    }
    for (const TWanted& w : wanted) {
        want.push_back(std::to_string(w.Port) + " " + std::to_string(int(w.Kind)) + " " + std::to_string(w.Value) +
                       " COM" + std::to_string(w.Port + 1) + " " + w.Text);
        said.push_back(w.Said);
    }
    EXPECT_EQ(got, want);

    // The time line says the same, in the same order.
    std::string shown;
    const auto found = [&] {
        const QAbstractItemModel* model = timeLine->View()->model();
        shown.clear();
        size_t next = 0;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QString row = model->index(i, 0).data().toString();
            shown += row.toStdString() + "\n";
            if (next == wanted.size()) continue;
            const QString tail = QString::fromStdString((wanted[next].Port == 0 ? "A (COM" : "B (COM") +
                                                        std::to_string(wanted[next].Port + 1) + ")  " + said[next]);
            if (row.endsWith(tail)) ++next;
        }
        return next == wanted.size();
    };
    EXPECT_TRUE(WaitUntil(found)) << shown;
    EXPECT_EQ(Errors().size(), 1u);

    if (!testcommon::HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
    const auto t = testcommon::TsharkFields(Choice->Path, {"frame.comment"});
    ASSERT_TRUE(t.Run.Succeeded()) << t.Run.Tail() << t.Run.errors;
    ASSERT_EQ(t.Rows.size(), events.size()) << t.Run.output;
    std::vector<std::string> comments;
    for (size_t i : at) comments.push_back(t.Rows[i].empty() ? "" : t.Rows[i][0]);
    EXPECT_EQ(comments, said);
}

TEST_F(CaptureTest, AFileThatCannotBeMadeOrWrittenStopsWithOneErrorBox) {
    Choice->Path = Dir->File("no/such/folder/session.pcapng");
    Action()->trigger();
    EXPECT_FALSE(Action()->isChecked());
    EXPECT_FALSE(Control->Capturing());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("no/such/folder/session.pcapng: No such file or directory"), std::string::npos)
        << Errors()[0];
    testcommon::ClearShownErrors();

    // A file that may grow no further: the write that would pass the limit fails.
    Choice->Path = Dir->File("full.pcapng");
    Action()->trigger();
    ASSERT_TRUE(Control->Capturing());
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Form->Session().Publish({SessionNow(), 0, 1, TSessionKind::Note, 0, "fits"});
    Form->Session().Publish({SessionNow(), 0, 1, TSessionKind::Received, 0, std::string(8192, 'x')});
    // The writer thread meets the limit.
    WaitUntil([&] { return !Control->Capturing(); });
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(Control->Capturing());
    EXPECT_FALSE(Action()->isChecked());
    EXPECT_FALSE(Form->Session().Active());
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("Zapis sesji zatrzymany"), std::string::npos) << Errors()[0];
    EXPECT_NE(Errors()[0].find("full.pcapng"), std::string::npos) << Errors()[0];
    // What was written before reads whole.
    const std::vector<TSessionEvent> events = ReadCapture(Choice->Path);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Bytes, "fits");
}

TEST_F(CaptureTest, TheDialogGivesTheFileAndTheLimits) {
    TCaptureDialog dialog(Form.get(), {"/tmp/a.pcapng", {5'000'000, 60}, {}});
    EXPECT_EQ(dialog.FileEdit()->text(), QStringLiteral("/tmp/a.pcapng"));
    EXPECT_EQ(dialog.SizeBox()->value(), 5);
    EXPECT_EQ(dialog.SecondsBox()->value(), 60);
    dialog.FileEdit()->setText(QStringLiteral(" /tmp/b.pcapng "));
    dialog.SizeBox()->setValue(0);
    dialog.SecondsBox()->setValue(3600);
    const TCaptureChoice c = dialog.Choice();
    EXPECT_EQ(c.Path, "/tmp/b.pcapng");
    EXPECT_EQ(c.Limits.MaxBytes, 0u);
    EXPECT_EQ(c.Limits.MaxSeconds, 3600);
    // The gap: 3.5 characters unless chosen, whole milliseconds, 0 a packet
    // per read or write.
    EXPECT_LT(c.Gap.Ns, 0);
    QSpinBox* gap = dialog.GapBox();
    EXPECT_EQ(gap->accessibleName(), QStringLiteral("Przerwa kończąca pakiet w ms"));
    EXPECT_EQ(gap->text(), QStringLiteral("3,5 znaku"));
    const auto* label = qobject_cast<QLabel*>(
        static_cast<QFormLayout*>(dialog.layout()->itemAt(0)->layout())->labelForField(gap));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("P&rzerwa kończąca pakiet:"));
    for (const int ms : {0, 25}) {
        gap->setValue(ms);
        EXPECT_EQ(dialog.Choice().Gap.Ns, int64_t{ms} * 1'000'000);
    }
    TCaptureDialog again(Form.get(), {"/tmp/a.pcapng", {}, {7'000'000}});
    EXPECT_EQ(again.GapBox()->value(), 7);
}

// zelvik --capture FIFO: the window stays live while nobody reads, while
// the reader stalls (whole events are dropped, said once, and counted in a
// note) and while the capture stops.
TEST_F(CaptureTest, AFifoWithNoReaderOrAStalledOneLeavesTheWindowLive) {
    Choice->Path = Dir->File("live.fifo");
    // A packet per event, so that the queue fills event by event.
    Choice->Gap.Ns = 0;
    testcommon::TFifoReader::Make(Choice->Path);
    Control->SetQueueBytes(1 << 20);
    Report("FIFO with no reader, Zapis sesji on", Watchdog.Measure([&] { Action()->trigger(); }));
    ASSERT_TRUE(Control->Capturing());
    EXPECT_TRUE(Action()->isChecked());
    EXPECT_TRUE(Control->Capture()->WaitingForReader());
    Form->Session().Publish({SessionNow(), 0, 1, TSessionKind::Note, 0, "przed czytelnikiem"});

    testcommon::TFifoReader reader(Choice->Path, true);
    ASSERT_TRUE(WaitUntil([&] { return !Control->Capture()->WaitingForReader(); }));
    // 4 MB received in reads of 4 KiB, the loop served between bursts as
    // between the port's hand-overs.
    const std::string block(4096, 'r');
    const int reads = 1024;
    Report("stalled reader, 4 MB received", Watchdog.Measure([&] {
               for (int i = 0; i < reads; ++i) {
                   Form->Session().Publish({SessionNow(), 1, 2, TSessionKind::Received, 0, block});
                   if (i % 64 == 63) QCoreApplication::processEvents();
               }
           }));
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
    const uint64_t dropped = Control->Capture()->Dropped();
    EXPECT_GT(dropped, 0u);
    reader.Resume();
    Report("stalled reader, Zapis sesji off", Watchdog.Measure([&] { Action()->trigger(); }));
    EXPECT_FALSE(Control->Capturing());
    EXPECT_FALSE(Action()->isChecked());
    ASSERT_TRUE(WaitUntil([&] { return reader.Ended(); }));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].find("Zapis sesji nie nadąża: " + Choice->Path), 0u) << Errors()[0];

    const std::vector<TSessionEvent> events = ReadStream(reader.Bytes());
    ASSERT_EQ(events.size(), 1 + (reads - dropped) + 1);
    EXPECT_EQ(events.front().Bytes, "przed czytelnikiem");
    for (size_t i = 1; i + 1 < events.size(); ++i) ASSERT_EQ(events[i].Bytes, block) << i;
    EXPECT_EQ(events.back().Kind, TSessionKind::Note);
    EXPECT_EQ(events.back().Value, dropped);

    // A FIFO that nobody ever opens: the stop does not wait for a reader.
    Choice->Path = Dir->File("lonely.fifo");
    testcommon::TFifoReader::Make(Choice->Path);
    Action()->trigger();
    ASSERT_TRUE(Control->Capturing());
    Form->Session().Publish({SessionNow(), 0, 1, TSessionKind::Note, 0, "nikt nie czyta"});
    Report("FIFO with no reader, Zapis sesji off", Watchdog.Measure([&] { Action()->trigger(); }));
    EXPECT_FALSE(Control->Capturing());
    EXPECT_EQ(Errors().size(), 1u);
}

// A capture file deleted or replaced by a folder while recording, or whose
// sync or close fails at the stop: each said once, within a second of the
// check that finds it.
TEST_F(CaptureTest, AFileDeletedReplacedOrFailingAtTheStopIsSaidOnce) {
    using TCall = testcommon::TSyncFault::TCall;
    const std::string deleted = " został usunięty lub zastąpiony; zapis idzie dalej w nowym pliku o tej nazwie";
    const std::string stopped = "Zapis sesji zatrzymany: nie można zapisać pliku ";
    const struct {
        const char* Name;
        void (*Fault)(const std::string& path);  // while recording
        std::optional<TCall> AtStop;
        bool GoesOn;
        std::string Said;  // the box, after the path for a fault while recording
    } kCases[] = {
        {"deleted", [](const std::string& p) { ::unlink(p.c_str()); }, {}, true, deleted},
        {"folder",
         [](const std::string& p) {
             ::rename(p.c_str(), (p + ".old").c_str());
             ::mkdir(p.c_str(), 0700);
         },
         {}, false, ": " + std::string(std::strerror(EISDIR))},
        {"sync", nullptr, TCall::Sync, false, ": " + std::string(std::strerror(EIO))},
        {"close", nullptr, TCall::Close, false, ": " + std::string(std::strerror(EIO))},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        testcommon::ClearShownErrors();
        Choice->Path = Dir->File(std::string(c.Name) + ".pcapng");
        const std::string& path = Choice->Path;
        Action()->trigger();
        ASSERT_TRUE(Control->Capturing());
        Form->Session().Publish({SessionNow(), 0, 1, TSessionKind::Note, 0, "przed"});
        ASSERT_TRUE(WaitUntil([&] { return ReadCapture(path).size() == 1; }));
        if (c.Fault) {
            const auto start = std::chrono::steady_clock::now();
            c.Fault(path);
            ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
            std::cout << c.Name << ": said after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                start)
                             .count()
                      << " ms" << std::endl;
            const std::string head = c.GoesOn ? "Plik zapisu sesji " : stopped;
            EXPECT_EQ(Errors().front().find(head + path + c.Said), 0u) << Errors().front();
        }
        EXPECT_EQ(Control->Capturing(), c.GoesOn || c.AtStop.has_value());
        EXPECT_EQ(Action()->isChecked(), Control->Capturing());
        if (c.GoesOn) {
            // Gone again: begun again, and not said again.
            ::unlink(path.c_str());
            ASSERT_TRUE(WaitUntil([&] { return FileExists(path); }));
            Form->Session().Publish({SessionNow(), 0, 1, TSessionKind::Note, 0, "po"});
            ASSERT_TRUE(WaitUntil([&] {
                const std::vector<TSessionEvent> events = ReadCapture(path);
                return events.size() == 1 && events[0].Bytes == "po";
            }));
        }
        if (c.AtStop) {
            const testcommon::TSyncFault fault(path, *c.AtStop);
            Action()->trigger();
            ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
            EXPECT_EQ(Errors().front().find(stopped + path + c.Said), 0u) << Errors().front();
        } else if (Control->Capturing()) {
            Action()->trigger();
        }
        EXPECT_FALSE(Control->Capturing());
        QCoreApplication::processEvents();
        EXPECT_EQ(Errors().size(), 1u);
    }
}

// A Modbus RTU frame: the body and its CRC, low byte first.
std::string ModbusFrame(std::string body) {
    uint16_t crc = 0xFFFF;
    for (const char c : body) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    AppendLe16(body, crc);
    return body;
}

// Exchanges of "read ten holding registers" and their answers, as one
// device and the other send them.
std::vector<std::string> ModbusExchanges(int count) {
    std::vector<std::string> frames;
    for (int n = 0; n < count; ++n) {
        frames.push_back(ModbusFrame({0x01, 0x03, 0x00, static_cast<char>(n), 0x00, 0x0A}));
        std::string answer = {0x01, 0x03, 0x14};
        for (int i = 0; i < 20; ++i) answer.push_back(static_cast<char>(n + i));
        frames.push_back(ModbusFrame(answer));
    }
    return frames;
}

// How a far end kept its pace: the longest silence it left inside a frame
// (beyond the character time), and the longest after a request.
struct TPace {
    std::chrono::nanoseconds InFrame{0};
    std::chrono::nanoseconds AfterRequest{0};
};

// Writes the frames into the master a byte each character time, with a
// silence of 30 ms after each request and 60 ms after each answer.
TPace SendPaced(int master, const std::vector<std::string>& frames, std::chrono::nanoseconds character) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::nanoseconds pauses[2] = {std::chrono::milliseconds(30), std::chrono::milliseconds(60)};
    // A device keeps its pace whatever else the machine does; the test's
    // far end comes close on a busy machine only with a real-time
    // priority, where it may have one (it spins for at most a character).
    sched_param priority{};
    priority.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    TPace pace;
    Clock::time_point last = Clock::now();
    for (size_t f = 0; f < frames.size(); ++f) {
        Clock::time_point due = last + pauses[1];
        if (f > 0) due = last + character + pauses[(f - 1) % 2];
        for (size_t i = 0; i < frames[f].size(); ++i) {
            // Slept to just before, then waited out: a sleep alone overshoots.
            std::this_thread::sleep_until(due - std::chrono::microseconds(300));
            while (Clock::now() < due) {
            }
            if (::write(master, &frames[f][i], 1) != 1) return {std::chrono::hours(1), {}};
            const Clock::time_point now = Clock::now();
            if (i > 0) pace.InFrame = std::max(pace.InFrame, now - last - character);
            else if (f % 2 == 1) pace.AfterRequest = std::max(pace.AfterRequest, now - last - character);
            last = now;
            due = std::max(due + character, now);
        }
    }
    return pace;
}

// The recipe the capture's documentation gives for a Modbus RTU line: the
// analyser's option after "tshark -o".
std::string DocumentedModbusRecipe() {
    std::ifstream doc(std::string(ZELVIK_SOURCE_DIR) + "/docs/capture-format.md");
    std::string line;
    while (std::getline(doc, line)) {
        const size_t at = line.find("tshark -o '");
        if (at == std::string::npos || line.find("mbrtu") == std::string::npos) continue;
        const size_t begin = at + 11;
        return line.substr(begin, line.find('\'', begin) - begin);
    }
    return {};
}

// Modbus RTU frames that a device sends a byte per character time, read by
// panel A's port on a pseudo-terminal, become one packet each (3.5
// characters by default), one per read with a gap of 0, or merge when the
// gap is longer than the silence between them; the analyser decodes the
// default's frame for frame with the documented recipe. Where a busy machine
// held the window's reads up in every run, each cut must be a frame's end or
// a silence the window stamped.
TEST_F(CaptureTest, PacedModbusFramesBecomePacketsByTheGap) {
    const std::string recipe = DocumentedModbusRecipe();
    ASSERT_NE(recipe.find("mbrtu"), std::string::npos) << "no recipe in docs/capture-format.md";
    enum class TExpect { Frames, Reads, Exchanges };
    const struct {
        const char* Name;
        TAfBaudrate Rate;
        std::chrono::nanoseconds Character;
        bool OpenFirst;  // the settings from the port as it is, or from its Opened event
        TPacketGap Gap;
        int Exchanges;
        TExpect Packets;
    } kCases[] = {
        {"9600, default", br9600, std::chrono::nanoseconds(1'041'667), false, {}, 10, TExpect::Frames},
        {"115200, default", br115200, std::chrono::nanoseconds(86'806), true, {}, 10, TExpect::Frames},
        {"9600, gap 0", br9600, std::chrono::nanoseconds(1'041'667), true, {0}, 3, TExpect::Reads},
        {"9600, gap 45 ms", br9600, std::chrono::nanoseconds(1'041'667), false, {45'000'000}, 3,
         TExpect::Exchanges},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::string> frames = ModbusExchanges(c.Exchanges);
        size_t total = 0;
        for (const std::string& f : frames) total += f.size();
        // The far end plays on a busy machine: a run where it fell behind
        // its own schedule by more than the floor's margin is done again.
        for (int attempt = 1;; ++attempt) {
            Choice->Path = Dir->File("modbus.pcapng");
            Choice->Gap = c.Gap;
            testcommon::TPtyPair pty({.Raw = true, .KeepSlave = false});
            setenv("ZELVIK_COM1", pty.SlavePath().c_str(), 1);
            Form->Port1->SetBaudRate(c.Rate);
            std::vector<std::string> reads;
            std::vector<int64_t> stamps;
            const int sub = Form->Session().Subscribe([&](const TSessionEvent& e) {
                if (e.Port != 0 || e.Kind != TSessionKind::Received) return;
                reads.push_back(e.Bytes);
                stamps.push_back(e.TimeNs);
            });
            if (c.OpenFirst) Form->PanelA().Open->click();
            ASSERT_TRUE(Control->Start(*Choice));
            if (!c.OpenFirst) Form->PanelA().Open->click();
            ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());

            TPace pace;
            std::thread device([&] { pace = SendPaced(pty.Master(), frames, c.Character); });
            const bool all = WaitUntil(
                [&] {
                    size_t got = 0;
                    for (const std::string& r : reads) got += r.size();
                    return got >= total;
                },
                30000);
            device.join();
            Control->Stop();
            Form->PanelA().Close->click();
            Form->Session().Unsubscribe(sub);
            Form->Port1->SetBaudRate(br9600);
            ASSERT_TRUE(all);
            std::cout << c.Name << ": the far end's longest silence inside a frame "
                      << pace.InFrame.count() / 1000 << " µs, after a request " << pace.AfterRequest.count() / 1000
                      << " µs; " << reads.size() << " reads" << std::endl;
            // A busy machine that held the far end up within a frame longer
            // than the floor's margin, or past 40 ms after a request, made
            // other frames than the test means: the run is done again.
            const bool kept = pace.InFrame < std::chrono::microseconds(1500) &&
                              pace.AfterRequest < std::chrono::milliseconds(40);
            if (!kept && attempt < 8) continue;

            std::vector<std::string> packets;
            for (const TSessionEvent& e : ReadCapture(Choice->Path))
                if (e.Port == 0 && e.Kind == TSessionKind::Received) packets.push_back(e.Bytes);
            std::vector<std::string> want;
            switch (c.Packets) {
            case TExpect::Frames: want = frames; break;
            case TExpect::Reads: want = reads; break;
            case TExpect::Exchanges:
                for (size_t i = 0; i + 1 < frames.size(); i += 2) want.push_back(frames[i] + frames[i + 1]);
                break;
            }
            // The same for the window: a device read that a busy machine
            // held up longer than the gap is stamped late and cuts a frame
            // as a silence on the line would. Where the window's own stamps
            // show no such silence, a cut is a fault.
            const int64_t gap = c.Gap.Ns >= 0 ? c.Gap.Ns
                                              : std::max<int64_t>(TPacketBuilder::kFloorNs, c.Character.count() * 7 / 2);
            std::string upTo;
            std::set<size_t> frameEnds, silences;
            for (const std::string& f : frames) frameEnds.insert((upTo += f).size());
            upTo.clear();
            bool heldUp = false;
            for (size_t i = 0; i < reads.size(); ++i) {
                if (i > 0 && stamps[i] - stamps[i - 1] >= gap) {
                    silences.insert(upTo.size());
                    heldUp |= !frameEnds.count(upTo.size());
                }
                // One read across the far end's silence after a frame.
                const auto end = frameEnds.upper_bound(upTo.size());
                upTo += reads[i];
                heldUp |= end != frameEnds.end() && *end < upTo.size();
            }
            if (packets != want && attempt < 8) {
                std::cout << c.Name << ": packets of";
                for (const std::string& p : packets) std::cout << ' ' << p.size();
                std::cout << " bytes; " << (heldUp ? "the window read late; " : "") << "again" << std::endl;
                continue;
            }
            if (packets != want && (heldUp || !kept) && c.Packets == TExpect::Frames) {
                std::cout << c.Name << ": the far end or the window fell behind in every run; each cut checked "
                                       "against the stamps"
                          << std::endl;
                upTo.clear();
                for (const std::string& p : packets) {
                    if (!upTo.empty()) {
                        EXPECT_TRUE(frameEnds.count(upTo.size()) || silences.count(upTo.size()))
                            << "a frame cut after " << upTo.size() << " bytes with no silence stamped there";
                    }
                    upTo += p;
                }
                std::string sent;
                for (const std::string& f : frames) sent += f;
                EXPECT_EQ(upTo, sent);
                break;
            }
            if (packets != want) {
                ASSERT_TRUE(kept) << "the far end could not keep its pace";
            }
            EXPECT_EQ(packets, want);
            if (c.Packets == TExpect::Frames && testcommon::HaveProgram("tshark")) {
                const testcommon::TChildRun t = testcommon::Tshark(
                    Choice->Path, {"-o", recipe, "-Y", "modbus.func_code==3", "-T", "fields", "-e", "frame.len"});
                ASSERT_TRUE(t.Succeeded()) << t.Tail() << t.errors;
                std::istringstream rows(t.output);
                std::vector<std::string> lengths;
                for (std::string row; std::getline(rows, row);) lengths.push_back(row);
                ASSERT_EQ(lengths.size(), frames.size()) << t.output;
                for (size_t i = 0; i < frames.size(); ++i)
                    EXPECT_EQ(lengths[i], std::to_string(frames[i].size())) << i;
            }
            break;
        }
    }
}

const char* const kStandardOutputInner = "ZELVIK_CAPTURE_STDOUT_INNER";

// Run by StandardOutputFeedsTheAnalyser as a child whose descriptor 3 is
// the pipe into the analyser: the capture takes it as its standard output
// ("-"), while the test's own output goes on elsewhere.
class CaptureToStandardOutputInner : public CaptureTest {
protected:
    void SetUp() override {
        if (!std::getenv(kStandardOutputInner)) GTEST_SKIP() << "runs only as StandardOutputFeedsTheAnalyser's child";
        CaptureTest::SetUp();
    }
    void TearDown() override {
        if (Form) CaptureTest::TearDown();
    }
};

TEST_F(CaptureToStandardOutputInner, TalkOnTheCable) {
    Form->PanelA().Open->click();
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive());
    std::fflush(stdout);
    const int own = ::dup(STDOUT_FILENO);
    ASSERT_EQ(::dup2(3, STDOUT_FILENO), STDOUT_FILENO);
    ::close(3);
    const bool started = Control->Start({TCaptureWriter::kStandardOutput, {}, {}});
    ::dup2(own, STDOUT_FILENO);
    ::close(own);
    ASSERT_TRUE(started);
    Form->PanelA().SEND->SetText("ping");
    Form->PanelA().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 4));
    Form->PanelB().SEND->SetText("pong!");
    Form->PanelB().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 5));
    // The end of the capture is the end of the stream.
    Control->Stop();
    EXPECT_EQ(Control->Files(), std::vector<std::string>{"-"});
    EXPECT_TRUE(Errors().empty());
}

// The window's capture into standard output, piped into the analyser,
// which shows the frames as they went.
TEST(CaptureToStandardOutput, StandardOutputFeedsTheAnalyser) {
    if (!testcommon::HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const testcommon::TPipelineRun run = testcommon::RunPipeline(
        {self, "--gtest_filter=CaptureToStandardOutputInner.TalkOnTheCable"},
        {"tshark", "-n", "-r", "-", "-T", "fields", "-E", "separator=/t", "-e", "frame.interface_name", "-e",
         "frame.packet_flags_direction", "-e", "frame.len"},
        {std::string(kStandardOutputInner) + "=1", "QT_QPA_PLATFORM=offscreen"}, std::chrono::seconds(120), 3);
    ASSERT_EQ(run.Producer.exitCode, 0) << run.Producer.Tail();
    EXPECT_NE(run.Producer.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Producer.Tail();
    ASSERT_EQ(run.Consumer.exitCode, 0) << run.Consumer.Tail();
    // Sent by A, received by B, and back.
    const std::string& frames = run.Consumer.output;
    for (const char* frame : {"A: COM1\t0x00000002\t4\n", "B: COM2\t0x00000001\t4\n", "B: COM2\t0x00000002\t5\n",
                              "A: COM1\t0x00000001\t5\n"})
        EXPECT_NE(frames.find(frame), std::string::npos) << frame << " in\n" << frames;
}

}  // namespace
