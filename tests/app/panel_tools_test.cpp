// Each panel's conveniences, driven through the window by the names a screen
// reader gives them: the transmit box's history (also after a restart), the
// line ending, hex bytes and a file sent to a scripted device at the far end
// of a pseudo-terminal, find in the list, and holding the list's view.

#include "window_fixture.h"

#include "app/DumpList.h"
#include "app/FindBar.h"
#include "app/HexSendDialog.h"
#include "app/Memo.h"
#include "app/PanelTools.h"
#include "app/SendFileDialog.h"
#include "common/PtyPair.h"
#include "support/SendHistory.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// A menu's action by the name a screen reader gives it (its text without
// the mnemonic marker), in the menu or its submenus.
QAction* ActionNamed(QMenu* menu, const QString& name) {
    for (QAction* a : menu->actions()) {
        if (QString(a->text()).remove(u'&') == name) return a;
        if (a->menu())
            if (QAction* inner = ActionNamed(a->menu(), name)) return inner;
    }
    return nullptr;
}

template <typename T>
T* ChildNamed(const QObject* root, const QString& name) {
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name) return w;
    return nullptr;
}

void PressCtrl(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QApplication::sendEvent(w, &press);
}

class PanelToolsTest : public WindowTest {
protected:
    void TearDown() override {
        WindowTest::TearDown();
        Pty.reset();
    }

    QMenu* MenuA() const {
        for (QAction* a : Form->MenuBar()->actions())
            if (a->menu() && a->menu()->accessibleName() == QStringLiteral("Panel A")) return a->menu();
        return nullptr;
    }
    QAction* ActionA(const QString& name) const {
        QMenu* menu = MenuA();
        return menu ? ActionNamed(menu, name) : nullptr;
    }

    // Panel A opened on a fresh pseudo-terminal: the test plays the device
    // on its master.
    void OpenOnPty() {
        Pty = std::make_unique<testcommon::TPtyPair>(testcommon::TPtyOptions{.Raw = true, .KeepSlave = false});
        setenv("ZELVIK_COM1", Pty->SlavePath().c_str(), 1);
        Form->PanelA().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive());
    }
    // What the device has received so far, serving the window meanwhile
    // until it holds at least n bytes (or the time-out passed).
    std::string FarEnd(size_t n) {
        WaitUntil(
            [&] {
                char buf[4096];
                while (const size_t got = testcommon::ReceiveSomeFrom(Pty->Master(), buf, sizeof buf,
                                                                      std::chrono::milliseconds(0)))
                    Heard.append(buf, got);
                return Heard.size() >= n;
            },
            10000);
        return Heard;
    }
    // Types into panel A's transmit box and presses its "Wyślij".
    void SendTyped(const std::string& text) {
        Form->PanelA().SEND->SetText(text);
        Form->PanelA().Send->click();
    }

    std::unique_ptr<testcommon::TPtyPair> Pty;
    std::string Heard;
};

TEST_F(PanelToolsTest, EachPanelHasAMenuOfItsOwnAllOffAtStart) {
    for (const QString panel : {QStringLiteral("Panel A"), QStringLiteral("Panel B")}) {
        QMenu* menu = nullptr;
        for (QAction* a : Form->MenuBar()->actions())
            if (a->menu() && a->menu()->accessibleName() == panel) menu = a->menu();
        ASSERT_NE(menu, nullptr) << panel.toStdString();
        EXPECT_TRUE(menu->title().contains(u'&'));
        for (const QString name : {QStringLiteral("Zakończenie linii"), QStringLiteral("brak"),
                                   QStringLiteral("CR"), QStringLiteral("LF"), QStringLiteral("CR LF"),
                                   QStringLiteral("Wyślij szesnastkowo…"), QStringLiteral("Wyślij plik…"),
                                   QStringLiteral("Znajdź…"), QStringLiteral("Wstrzymaj widok")}) {
            QAction* a = ActionNamed(menu, name);
            ASSERT_NE(a, nullptr) << name.toStdString();
            EXPECT_TRUE(a->text().contains(u'&') || !a->shortcut().isEmpty()) << name.toStdString();
            // Nothing chosen but the seed's behaviour: no line ending, a following list.
            EXPECT_EQ(a->isChecked(), name == QStringLiteral("brak")) << name.toStdString();
        }
    }
    EXPECT_TRUE(Form->PanelA().LOG->Follow());
    EXPECT_TRUE(Form->PanelB().LOG->Follow());
}

TEST_F(PanelToolsTest, SentTextsAreRecalledAfterARestart) {
    OpenOnPty();
    SendTyped("ATZ");
    SendTyped("AT+CSQ");
    EXPECT_EQ(FarEnd(9), "ATZAT+CSQ");
    ASSERT_TRUE(Form->TextHistory().Saver().Flush(std::chrono::seconds(5)));
    const std::string saved = Form->TextHistory().Path();
    ASSERT_FALSE(saved.empty());

    // The same state folder, a new window.
    Form.reset();
    Form = std::make_unique<TForm1>();
    Form->show();
    EXPECT_EQ(Form->TextHistory().Path(), saved);
    TMemo* box = Form->PanelA().SEND;
    box->SetText("draft");
    PressCtrl(box, Qt::Key_Up);
    EXPECT_EQ(box->Text(), "AT+CSQ");
    PressCtrl(box, Qt::Key_Up);
    EXPECT_EQ(box->Text(), "ATZ");
    PressCtrl(box, Qt::Key_Down);
    EXPECT_EQ(box->Text(), "AT+CSQ");
    PressCtrl(box, Qt::Key_Down);
    EXPECT_EQ(box->Text(), "draft");
    // Panel B recalls the same history.
    PressCtrl(Form->PanelB().SEND, Qt::Key_Up);
    EXPECT_EQ(Form->PanelB().SEND->Text(), "AT+CSQ");
}

TEST_F(PanelToolsTest, WyslijAppendsTheChosenLineEnding) {
    OpenOnPty();
    const struct {
        const char* Name;
        std::string Bytes;
    } table[] = {{"CR", "\r"}, {"LF", "\n"}, {"CR LF", "\r\n"}, {"brak", ""}};
    std::string expected;
    for (const auto& row : table) {
        QAction* choice = ActionA(QString::fromUtf8(row.Name));
        ASSERT_NE(choice, nullptr) << row.Name;
        choice->trigger();
        EXPECT_TRUE(choice->isChecked());
        SendTyped("AB");
        expected += "AB" + row.Bytes;
        EXPECT_EQ(FarEnd(expected.size()), expected) << row.Name;
    }
    // The history keeps the text as typed, without its ending.
    EXPECT_EQ(Form->TextHistory().Entries().front(), "AB");
    // Panel B kept its own: nothing.
    EXPECT_EQ(Form->Panel(TPanelId::B).LineEnding(), TLineEnding::None);
}

TEST_F(PanelToolsTest, HexBytesReachTheFarEndAndABadDigitIsSaid) {
    OpenOnPty();
    QAction* open = ActionA(QStringLiteral("Wyślij szesnastkowo…"));
    ASSERT_NE(open, nullptr);
    open->trigger();
    auto* dialog = Form->findChild<THexSendDialog*>(QStringLiteral("HexSendA"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto* bytes = ChildNamed<QComboBox>(dialog, QStringLiteral("Bajty szesnastkowo"));
    auto* send = ChildNamed<QPushButton>(dialog, QStringLiteral("Wyślij"));
    auto* message = ChildNamed<QLabel>(dialog, QStringLiteral("Komunikat"));
    ASSERT_TRUE(bytes && send && message);

    // A bad digit: said, nothing sent, nothing kept.
    bytes->setEditText(QStringLiteral("01 0G"));
    send->click();
    EXPECT_FALSE(message->text().isEmpty());
    EXPECT_TRUE(message->text().contains(u'G')) << message->text().toStdString();
    const std::vector<std::string> before = Form->HexHistory().Entries();
    send->click();
    EXPECT_EQ(Form->HexHistory().Entries(), before);

    bytes->setEditText(QStringLiteral("01 03 00 00 00 0A"));
    send->click();
    bytes->setEditText(QStringLiteral("ff00"));
    send->click();
    EXPECT_TRUE(message->text().isEmpty());
    EXPECT_EQ(FarEnd(8), std::string("\x01\x03\x00\x00\x00\x0A\xFF\x00", 8));
    // Kept in one spelling, newest first, and offered by the drop-down.
    ASSERT_GE(Form->HexHistory().Entries().size(), 2u);
    EXPECT_EQ(Form->HexHistory().Entries()[0], "FF 00");
    EXPECT_EQ(Form->HexHistory().Entries()[1], "01 03 00 00 00 0A");
    EXPECT_EQ(bytes->itemText(0), QStringLiteral("FF 00"));
    // Enter in the edit sends once, as "Wyślij".
    bytes->setEditText(QStringLiteral("AA"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(bytes->lineEdit(), &enter);
    ASSERT_TRUE(WaitUntil([&] { return Form->HexHistory().Entries().front() == "AA"; }));
    bytes->setEditText(QStringLiteral("BB"));
    send->click();
    EXPECT_EQ(FarEnd(10), std::string("\x01\x03\x00\x00\x00\x0A\xFF\x00\xAA\xBB", 10));
}

TEST_F(PanelToolsTest, AFileGoesLineByLineEachAfterTheDevicesPrompt) {
    OpenOnPty();
    std::vector<std::string> told;
    const int sub = Form->Session().Subscribe([&](const TSessionEvent& e) {
        if (e.Port == 0 && e.Kind == TSessionKind::Sent) told.push_back(e.Bytes);
    });
    const std::string lines[] = {"SET 1\r\n", "SET 2\r\n", "SAVE\r\n"};
    const std::string path = Dir->File("script.txt");
    std::ofstream(path, std::ios::binary) << lines[0] << lines[1] << lines[2];

    QAction* open = ActionA(QStringLiteral("Wyślij plik…"));
    ASSERT_NE(open, nullptr);
    open->trigger();
    auto* dialog = Form->findChild<TSendFileDialog*>(QStringLiteral("SendFileA"));
    ASSERT_NE(dialog, nullptr);
    dialog->FileEdit()->setText(QString::fromStdString(path));
    dialog->ModeBox()->setCurrentIndex(static_cast<int>(TSendFileMode::Lines));
    dialog->PromptEdit()->setText(QStringLiteral("> "));
    dialog->TimeoutBox()->setValue(60000);
    dialog->SendButton()->click();

    // The device: each line after the first only once it has shown "> ".
    std::string expected;
    for (const std::string& line : lines) {
        if (!expected.empty()) {
            ASSERT_TRUE(WaitUntil([&] { return dialog->StatusLabel()->text().contains(QStringLiteral("zachętę")); },
                                  10000));
            // Awaiting: the writer has taken nothing of the next line.
            EXPECT_EQ(FarEnd(0), expected);
            ASSERT_TRUE(Pty->Send("> "));
        }
        expected += line;
        EXPECT_EQ(FarEnd(expected.size()), expected);
    }
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Sending(); }, 10000));
    EXPECT_EQ(dialog->ProgressBar()->value(), dialog->ProgressBar()->maximum());
    // The time line and a capture hear what the port was given.
    std::string sent;
    for (const std::string& b : told) sent += b;
    EXPECT_EQ(sent, expected);
    Form->Session().Unsubscribe(sub);
}

class FindAndHoldTest : public PanelToolsTest {
protected:
    void SetUp() override {
        PanelToolsTest::SetUp();
        OpenOnPty();
        List = Form->PanelA().LOG;
        ASSERT_TRUE(Pty->Send(std::string("hello world, the 16th byte\x0A\x0D and more", 38)));
        ASSERT_TRUE(WaitForBytes(List, 38));
    }
    QString Selected() const {
        int start = 0, end = 0;
        List->SelectedRange(&start, &end);
        return List->PlainText().mid(start, end - start);
    }
    TDumpList* List = nullptr;
};

TEST_F(FindAndHoldTest, FindTextAndHexBytesInTheList) {
    QAction* find = ActionA(QStringLiteral("Znajdź…"));
    ASSERT_NE(find, nullptr);
    find->trigger();
    auto* bar = Form->findChild<TFindBar*>(QStringLiteral("FindBarA"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // Open, the bar holds the list: a new line keeps the match selected.
    EXPECT_FALSE(List->Follow());

    bar->Edit()->setText(QStringLiteral("WORLD"));
    bar->NextButton()->click();
    EXPECT_EQ(Selected(), QStringLiteral("world"));
    bar->HexButton()->setChecked(true);
    bar->Edit()->setText(QStringLiteral("0a0d"));
    bar->NextButton()->click();
    EXPECT_EQ(Selected(), QStringLiteral("0A 0D"));
    ASSERT_TRUE(Pty->Send("more lines arrive"));
    ASSERT_TRUE(WaitForBytes(List, 38 + 17));
    EXPECT_EQ(Selected(), QStringLiteral("0A 0D"));

    bar->Edit()->setText(QStringLiteral("0x"));
    EXPECT_FALSE(bar->FindNext());
    EXPECT_FALSE(bar->Message()->text().isEmpty());

    // Escape closes the bar and the list follows again.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(bar, &escape);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(List->Follow());
}

TEST_F(FindAndHoldTest, AHeldViewKeepsTheSelectionWhileLinesArrive) {
    QAction* hold = ActionA(QStringLiteral("Wstrzymaj widok"));
    ASSERT_NE(hold, nullptr);
    hold->trigger();
    EXPECT_TRUE(hold->isChecked());
    List->SetSelection(0, 5);
    const QString first = Selected();
    ASSERT_TRUE(Pty->Send("another line"));
    ASSERT_TRUE(WaitForBytes(List, 38 + 12));
    // The list took the line; the reader's selection stayed.
    EXPECT_EQ(Selected(), first);

    // Past the list's limit a held list is not emptied under its reader...
    List->SetText(std::string(33000, 'x'));
    List->SetSelection(0, 5);
    ASSERT_TRUE(Pty->Send("12345678"));
    ASSERT_TRUE(WaitUntil([&] { return List->Length() > 33000; }));
    EXPECT_EQ(Selected(), QStringLiteral("xxxxx"));

    // ...and once released it catches up, and the next event empties it.
    hold->trigger();
    EXPECT_TRUE(List->Follow());
    int start = 0, end = 0;
    List->SelectedRange(&start, &end);
    EXPECT_EQ(start, end);
    ASSERT_TRUE(Pty->Send("abc"));
    ASSERT_TRUE(WaitUntil([&] { return List->Length() < 1000; }));
    EXPECT_EQ(DumpedBytes(List), "abc");
}

}  // namespace
