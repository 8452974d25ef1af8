// The find bar: shown by Ctrl+F in its list, hidden by Escape, and what it
// asks the list for.

#include "app/FindBar.h"

#include "app_test_support.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Fixture: a host window with a focusable plain widget as the list above the find bar, the bar
// attached to it; every request the bar makes is recorded in Asked and answered with Found.
class FindBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        Host = std::make_unique<QWidget>();
        List = new QWidget(Host.get());
        // StrongFocus lets the list take focus back when Escape hides the bar, which the first
        // test waits for.
        List->setFocusPolicy(Qt::StrongFocus);
        Bar = new TFindBar(Host.get());
        // Shortcut() later looks for the bar's actions among List->actions(), so attaching has to
        // happen before any test triggers one.
        Bar->Attach(List);
        auto* layout = new QVBoxLayout(Host.get());
        layout->addWidget(List, 1);
        layout->addWidget(Bar);
        // The lambda captures this, so changing Found during a test changes the answer to the next
        // request; requests are appended in the order they are made.
        Bar->OnFind = [this](const TFindRequest& r) {
            Asked.push_back(r);
            return Found;
        };
        Host->resize(500, 300);
        Host->show();
        Host->activateWindow();
        // Focus checks only work once the window is mapped, so SetUp polls until the platform
        // reports it exposed and aborts the test if that never happens.
        ASSERT_TRUE(WaitUntil([&] { return Host->windowHandle() && Host->windowHandle()->isExposed(); }));
        List->setFocus();
    }

    // The list's action for a shortcut, as the shortcut would trigger it.
    void Shortcut(const QKeySequence& keys) {
        // An action counts only with this exact key sequence and the WidgetWithChildrenShortcut
        // context; any other context is not found, and the test fails below instead of doing
        // nothing.
        for (QAction* a : List->actions()) {
            if (a->shortcut() == keys && a->shortcutContext() == Qt::WidgetWithChildrenShortcut) {
                a->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no action for " << keys.toString().toStdString();
    }

    // sendEvent delivers the press synchronously and sends no release, so the bar has fully
    // reacted when this returns.
    static void Key(QWidget* to, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QCoreApplication::sendEvent(to, &press);
    }

    std::unique_ptr<QWidget> Host;
    QWidget* List;
    TFindBar* Bar;
    std::vector<TFindRequest> Asked;
    bool Found = true;
};

TEST_F(FindBarTest, CtrlFShowsItAndEscapeGoesBackToTheList) {
    EXPECT_FALSE(Bar->isVisible());
    Bar->Edit()->setText(QStringLiteral("old"));
    // The edit already holds "old", so opening has to select all of it for typing to replace the
    // last search.
    Shortcut(QKeySequence::Find);
    EXPECT_TRUE(Bar->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return Bar->Edit()->hasFocus(); }));
    EXPECT_EQ(Bar->Edit()->selectedText(), QStringLiteral("old"));
    Key(Bar->Edit(), Qt::Key_Escape);
    EXPECT_FALSE(Bar->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return List->hasFocus(); }));

    // Every control is named and reached from the keyboard: a mnemonic, or
    // a key of the bar's own.
    Bar->Open();
    for (QWidget* w : std::initializer_list<QWidget*>{Bar->Edit(), Bar->TextButton(), Bar->HexButton(),
                                                      Bar->NextButton(), Bar->PreviousButton()})
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{Bar->TextButton(), Bar->HexButton(),
                                                                      Bar->NextButton(), Bar->PreviousButton()})
        EXPECT_TRUE(b->text().contains(u'&')) << b->accessibleName().toStdString();
    // findChild returns the first QLabel under the bar; a buddy of the edit lets the label's
    // mnemonic move focus there.
    const auto* label = Bar->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), Bar->Edit());
    EXPECT_TRUE(label->text().contains(u'&'));
}

TEST_F(FindBarTest, AsksTheListForTextOrBytesEitherWay) {
    Shortcut(QKeySequence::Find);
    Bar->Edit()->setText(QStringLiteral("Żółw"));
    // Six requests in order: Return, Shift+Return, F3, Shift+F3, Next, Previous; the forward array
    // alternates to match.
    Key(Bar->Edit(), Qt::Key_Return);
    Key(Bar->Edit(), Qt::Key_Return, Qt::ShiftModifier);
    Shortcut(QKeySequence(Qt::Key_F3));
    Shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    Bar->NextButton()->click();
    Bar->PreviousButton()->click();
    ASSERT_EQ(Asked.size(), 6u);
    const bool forward[] = {true, false, true, false, true, false};
    for (size_t i = 0; i < Asked.size(); ++i) {
        EXPECT_FALSE(Asked[i].Hex);
        EXPECT_EQ(Asked[i].Text, QStringLiteral("Żółw"));
        EXPECT_EQ(Asked[i].Forward, forward[i]) << i;
    }
    EXPECT_EQ(Bar->Message()->text(), QString());

    Asked.clear();
    Bar->HexButton()->setChecked(true);
    // Digits of either case are accepted: "0a0D" must become the two bytes 0x0A and 0x0D.
    Bar->Edit()->setText(QStringLiteral("0a0D"));
    EXPECT_TRUE(Bar->FindNext());
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_TRUE(Asked[0].Hex);
    EXPECT_EQ(Asked[0].Bytes, "\x0A\x0D");

    // Bad hex is said, not looked for; nothing found is said too.
    Bar->Edit()->setText(QStringLiteral("0A 0G"));
    // Bad hex is rejected before OnFind is called, so Asked stays at one; the position in the
    // message counts from one and includes the space, G being the fifth character of "0A 0G".
    EXPECT_FALSE(Bar->FindNext());
    EXPECT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Bar->Message()->text(), QString::fromUtf8("Niepoprawna cyfra szesnastkowa „G” na pozycji 5."));
    Found = false;
    Bar->Edit()->setText(QStringLiteral("FF"));
    EXPECT_FALSE(Bar->FindPrevious());
    EXPECT_EQ(Bar->Message()->text(), QStringLiteral("Nie znaleziono."));
    // An empty edit asks nothing.
    Bar->Edit()->clear();
    // The count is still two, the FF search being the second, so an empty edit reaches OnFind
    // never.
    EXPECT_FALSE(Bar->FindNext());
    EXPECT_EQ(Asked.size(), 2u);
}

}  // namespace
