// "Uruchom sekwencję…": a test sequence run from the window on its panels'
// open ports (the fixture's cable joins COM1 of panel A to COM2 of panel B,
// each the other's far end): a script that passes and one that fails, the
// results in the dialog and the steps in the session (the time line's
// hub), a stop in a long wait and in a loop of the script's own, and the
// window closed mid-run.

#include "app/SequenceDialog.h"

#include "window_fixture.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Upper bound, 20 s, on every wait in this file for a run to begin, to reach a step or to end.
constexpr int kRunMs = 20000;

// Keeps every session event published while a test runs, so a test can check the bytes and the
// steps a sequence reported against the panel concerned.
class SequenceWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Subscribed before any test step, so Events holds the whole run; Listener is the id
        // needed to unsubscribe.
        Listener = Form->Session().Subscribe([this](const TSessionEvent& e) { Events.push_back(e); });
    }
    void TearDown() override {
        // Form may already be gone: the mid-run close test resets it after unsubscribing itself.
        // Unsubscribing here, before the base's TearDown, means no event reaches this fixture's
        // vector after the test.
        if (Form) Form->Session().Unsubscribe(Listener);
        WindowTest::TearDown();
    }

    void OpenBoth() {
        Form->PanelA().Open->click();
        Form->PanelB().Open->click();
        // Scripts name ports by panel or COM number, and these fail unless that panel's port is
        // open; on failure the collected error boxes are printed.
        ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive()) << testing::PrintToString(Errors());
    }

    // The window's menu "Sesja", as a user finds it.
    TSequenceDialog* OpenDialog() {
        // Matched by the exact text, mnemonic marker and ellipsis character included; nullptr if
        // the menu has no such action.
        const QList<QAction*> actions = Form->SessionMenu()->actions();
        const auto it = std::find_if(actions.begin(), actions.end(), [](QAction* a) {
            return a->text() == QStringLiteral("&Uruchom sekwencję…");
        });
        if (it == actions.end()) return nullptr;
        (*it)->trigger();
        // The triggered action creates the dialog as a child of the form, so findChild finds it.
        return Form->findChild<TSequenceDialog*>();
    }

    // Every call writes the script to the same seq.lua, replacing the last one; an empty report
    // leaves the report field empty.
    TSequenceDialog* Start(const std::string& script, const std::string& report = {}) {
        const std::string path = Dir->File("seq.lua");
        std::ofstream(path) << script;
        TSequenceDialog* dialog = OpenDialog();
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return nullptr;
        dialog->ScriptEdit()->setText(QString::fromStdString(path));
        dialog->ReportEdit()->setText(QString::fromStdString(report));
        dialog->RunButton()->click();
        EXPECT_TRUE(dialog->Running()) << dialog->StatusLabel()->text().toStdString();
        return dialog;
    }

    static std::vector<std::string> Items(const TSequenceDialog* dialog) {
        std::vector<std::string> items;
        for (int i = 0; i < dialog->Results()->count(); ++i)
            items.push_back(dialog->Results()->item(i)->text().toStdString());
        return items;
    }
    // Matches a substring of any line, not a whole line.
    static bool Has(const std::vector<std::string>& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // Port is the panel's index: 0 is panel A (COM1), 1 is panel B (COM2).
    std::vector<std::string> Notes(TSessionKind kind, uint8_t port) const {
        std::vector<std::string> notes;
        for (const TSessionEvent& e : Events)
            if (e.Kind == kind && e.Port == port) notes.push_back(e.Bytes);
        return notes;
    }

    int Listener = 0;
    std::vector<TSessionEvent> Events;
};

TEST_F(SequenceWindowTest, PassingAndFailingCasesShowInTheDialogAndTheSession) {
    OpenBoth();
    const std::string report = Dir->File("report.xml");
    TSequenceDialog* dialog = Start(R"(
local b = port("B")
local a = port("COM1")
test("ping crosses the cable", function()
  a:send("PING")
  b:expect("PING", 5000)
  b:rts(true)
  a:expect_line("CTS", true, 5000)
end)
test("nobody answers", function()
  b:expect("PONG", 100)
end)
test("no such port", function()
  port("COM7")
end)
)",
                                    report);
    // Two of the three cases fail, hence "zaliczone 1, niezaliczone 2" below.
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Running(); }, kRunMs));
    const std::vector<std::string> items = Items(dialog);
    EXPECT_TRUE(Has(items, "ZALICZONY  ping crosses the cable")) << testing::PrintToString(items);
    EXPECT_TRUE(Has(items, "NIEZALICZONY  nobody answers")) << testing::PrintToString(items);
    EXPECT_TRUE(Has(items, "seq.lua:11: expect \"PONG\"")) << testing::PrintToString(items);
    EXPECT_TRUE(Has(items, "port COM7 nie jest otwarty w żadnym panelu")) << testing::PrintToString(items);
    EXPECT_TRUE(dialog->StatusLabel()->text().contains(QStringLiteral("zaliczone 1, niezaliczone 2")))
        << dialog->StatusLabel()->text().toStdString();
    EXPECT_TRUE(dialog->RunButton()->isEnabled());
    EXPECT_FALSE(dialog->StopButton()->isEnabled());

    // The bytes as the panels' own: sent by A, received (and listed) by B.
    EXPECT_TRUE(Has(Notes(TSessionKind::Sent, 0), "PING"));
    EXPECT_TRUE(Has(Notes(TSessionKind::Received, 1), "PING"));
    // "PING" is four bytes, so B's log must hold at least four.
    EXPECT_TRUE(WaitForBytes(Form->PanelB().LOG, 4));
    EXPECT_NE(DumpedBytes(Form->PanelB().LOG).find("PING"), std::string::npos);
    // The script's b:rts(true) is still in force after the run ends.
    EXPECT_TRUE(Form->Port2->RTS());
    // The steps, as Notes of the panel concerned.
    const std::vector<std::string> notesB = Notes(TSessionKind::Note, 1);
    const std::vector<std::string> notesA = Notes(TSessionKind::Note, 0);
    EXPECT_TRUE(Has(notesB, "sequence: expect \"PING\" on COM2")) << testing::PrintToString(notesB);
    EXPECT_TRUE(Has(notesA, "sequence: expect CTS=1 on COM1")) << testing::PrintToString(notesA);
    EXPECT_TRUE(Has(notesB, "passed in")) << testing::PrintToString(notesB);
    // Both panels' ports stay open for the user.
    EXPECT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive());

    // The report is read whole, and the failed case must appear as its own testcase element.
    std::ifstream in(report);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(xml.find("<testcase name=\"nobody answers\""), std::string::npos) << xml;
}

TEST_F(SequenceWindowTest, APortNotOpenInItsPanelFailsInPolish) {
    Form->PanelA().Open->click();
    // Only panel A is open, so port("B") must fail, naming the panel and its port.
    TSequenceDialog* dialog = Start("local b = port(\"B\")\n");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Running(); }, kRunMs));
    EXPECT_TRUE(Has(Items(dialog), "port panelu B (COM2) nie jest otwarty")) << testing::PrintToString(Items(dialog));
}

TEST_F(SequenceWindowTest, StopEndsALongWaitAndALoopOfTheScript) {
    OpenBoth();
    // One body waits inside the runner's own wait, the other spins in the script without calling
    // back; Stop must end both.
    for (const char* body : {"wait(600000)", "while true do end"}) {
        SCOPED_TRACE(body);
        TSequenceDialog* dialog = Start(std::string("local a = port(\"A\")\ntest(\"long\", function()\n  ") + body +
                                        "\nend)\ntest(\"never\", function() end)\n");
        ASSERT_NE(dialog, nullptr);
        // Stop is clicked only once "long" has begun, so it lands mid-test rather than before the
        // run starts.
        ASSERT_TRUE(WaitUntil([&] { return Has(Items(dialog), "test \"long\" begins"); }, kRunMs));
        dialog->StopButton()->click();
        ASSERT_TRUE(WaitUntil([&] { return !dialog->Running(); }, kRunMs));
        const std::vector<std::string> items = Items(dialog);
        EXPECT_TRUE(Has(items, "NIEZALICZONY  long")) << testing::PrintToString(items);
        EXPECT_TRUE(Has(items, "zatrzymano")) << testing::PrintToString(items);
        // A stop ends the whole run: the next test never begins.
        EXPECT_FALSE(Has(items, "never")) << testing::PrintToString(items);
        EXPECT_TRUE(Form->Port1->GetActive());
    }
}

TEST_F(SequenceWindowTest, ClosingTheWindowMidRunIsSafe) {
    OpenBoth();
    // The loop never ends by itself, so the run is still going when the form is destroyed.
    TSequenceDialog* dialog = Start(R"(
local a, b = port("A"), port("B")
test("chatter", function()
  while true do
    a:send("x")
    b:expect("x", 5000)
  end
end)
)");
    ASSERT_NE(dialog, nullptr);
    // At least one "x" has crossed the cable, so the loop is surely running.
    ASSERT_TRUE(WaitUntil([&] { return Has(Notes(TSessionKind::Received, 1), "x"); }, kRunMs));
    // Unsubscribed here because TearDown skips this step once Form is null; the test passes if the
    // reset returns without a crash or hang.
    Form->Session().Unsubscribe(Listener);
    Form.reset();
}

}  // namespace
