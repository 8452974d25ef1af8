// How the window is drawn: captions on their frame lines, controls inside
// their frames, button texts inside a margin (look.h), here as the widgets
// paint themselves; the screenshot test checks the same under an X server.

#include "look.h"
#include "window_fixture.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <gmock/gmock.h>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(WindowTest, DrawnInsideItsFrames) {
    EXPECT_THAT(LookFaults(*Form, Form->grab().toImage()), IsEmpty());
    // The geometry the window was laid out with stays.
    EXPECT_EQ(Form->GroupBox6->geometry(), QRect(450, 146, 225, 112));
    EXPECT_EQ(Form->SEND1->geometry(), QRect(4, 15, 217, 93));
    EXPECT_EQ(Form->Kasuj->geometry(), QRect(516, 34, 50, 18));
}

// The faults the window once had, drawn by the application's plain style:
// a caption above its frame line, flush with the corner; an edit over the
// frame; a button text from edge to edge.
TEST(LookFaults, FindsCaptionsAboveTheirFramesAndCrampedTexts) {
    TestApp();
    QWidget window;
    window.setFixedSize(200, 130);
    auto* box = new QGroupBox(QStringLiteral("| Dane wysyłane |"), &window);
    box->setObjectName(QStringLiteral("box"));
    box->setGeometry(0, 0, 200, 100);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(QStringLiteral("edit"));
    edit->setGeometry(0, 20, 60, 18);
    auto* button = new QPushButton(QStringLiteral("Wyczyść wszystko"), &window);
    button->setObjectName(QStringLiteral("button"));
    button->setGeometry(4, 104, 60, 18);
    window.show();
    const std::vector<std::string> faults = LookFaults(window, window.grab().toImage());
    EXPECT_THAT(faults, Contains(HasSubstr("box: caption"))) << testing::PrintToString(faults);
    EXPECT_THAT(faults, Contains(HasSubstr("edit (0,20 60x18): outside the frame")));
    EXPECT_THAT(faults, Contains(HasSubstr("button: text")));
}

}  // namespace
