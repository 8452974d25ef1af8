// "Zapis sesji": the action turns the capture on and off, what the panels
// do between goes into the file in order, and a file that cannot be made
// or written stops the capture with one error box.

#include "window_fixture.h"

#include "app/CaptureControl.h"
#include "app/CaptureDialog.h"
#include "common/ErrorBoxes.h"
#include "common/Tshark.h"
#include "session/CaptureReader.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>

#include <sys/resource.h>

#include <csignal>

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
        Control = &TCaptureControl::Of(*Form);
        Menu = std::make_unique<QMenu>();
        Control->AddTo(Menu.get());
        Control->SetChooser([this](QWidget*, const TCaptureChoice&) { return Choice; });
        Choice = TCaptureChoice{Dir->File("session.pcapng"), {}};
    }
    void TearDown() override {
        Form->PanelA().Close->click();
        Form->PanelB().Close->click();
        WindowTest::TearDown();
    }
    // The menu's action by its text, as a user or a screen reader finds it.
    QAction* Action() {
        for (QAction* a : Menu->actions())
            if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Zapis sesji")) return a;
        return nullptr;
    }

    std::unique_ptr<QMenu> Menu;
    TCaptureControl* Control = nullptr;
    std::optional<TCaptureChoice> Choice;
};

TEST_F(CaptureTest, TheActionTurnsTheCaptureOnAndOffAndACancelLeavesItOff) {
    QAction* action = Action();
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isCheckable());
    EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    EXPECT_EQ(&TCaptureControl::Of(*Form), Control);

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
    for (size_t i = 0; i < events.size(); ++i) {
        const TSessionEvent& e = events[i];
        if (e.Kind != TSessionKind::Sent && e.Kind != TSessionKind::Received) continue;
        const int dir = e.Kind == TSessionKind::Sent ? 0 : 1;
        bytes[e.Port][dir] += e.Bytes;
        first[e.Port][dir] = std::min(first[e.Port][dir], i);
        if (i > 0) {
            EXPECT_LE(events[i - 1].TimeNs, e.TimeNs) << i;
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
    const auto t = testcommon::TsharkFields(Choice->Path, {"frame.interface_id", "frame.packet_flags_direction"});
    ASSERT_TRUE(t.Run.Succeeded()) << t.Run.Tail() << t.Run.errors;
    ASSERT_EQ(t.Rows.size(), events.size()) << t.Run.output;
    for (size_t i = 0; i < events.size(); ++i) {
        const TSessionEvent& e = events[i];
        if (e.Kind == TSessionKind::Sent || e.Kind == TSessionKind::Received) {
            EXPECT_EQ(t.Rows[i][0], std::to_string(e.Port)) << i;
            EXPECT_EQ(t.Rows[i][1], e.Kind == TSessionKind::Sent ? "0x00000002" : "0x00000001") << i;
        } else {
            EXPECT_EQ(t.Rows[i][0], std::to_string(2 + e.Port)) << i;
        }
    }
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
    TCaptureDialog dialog(Form.get(), {"/tmp/a.pcapng", {5'000'000, 60}});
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
}

}  // namespace
