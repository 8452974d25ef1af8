// Both panels open on the two ends of the virtual null-modem cable: what
// one panel sends shows in the other's dump, and the modem lines cross.

#include "window_fixture.h"

#include "platform/Application.h"

#include <algorithm>
#include <cctype>

namespace {

class CableTest : public WindowTest {
protected:
    void OpenBoth() {
        Form->Button1->click();
        Form->Button2->click();
        ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive())
            << (Errors().empty() ? "" : Errors().front());
    }
    void TearDown() override {
        Form->Zamknij->click();
        Form->Button5->click();
        WindowTest::TearDown();
    }
};

// Whether the list holds the lines in this order (others may come between);
// "<dump>" stands for any dump line.
bool InOrder(const TMemo* memo, const std::vector<std::string>& wanted) {
    size_t next = 0;
    for (const std::string& line : WindowTest::Lines(memo)) {
        if (next == wanted.size()) break;
        if (wanted[next] == "<dump>" ? IsDumpLine(line) : line == wanted[next]) ++next;
    }
    return next == wanted.size();
}

TEST_F(CableTest, SendingReachesTheOtherDump) {
    OpenBoth();
    // "Wyślij" sends the box's bytes, lines joined by CR LF.
    Form->SEND1->SetText("Hello\r\nŚwiat\xb9");
    Form->Button6->click();
    const std::string sent = "Hello\r\nŚwiat\xb9";
    ASSERT_TRUE(WaitForBytes(Form->LOG2, sent.size()));
    EXPECT_EQ(DumpedBytes(Form->LOG2), sent);

    // Panel B's box as created sends CR LF; "CR" then "Wyślij" on AB sends
    // 41 42 0D; "Xon" and "Xoff" send one byte each.
    Form->Button9->click();
    Form->SEND2->SetText("AB");
    Form->Button21->click();
    Form->Button9->click();
    Form->Button13->click();
    Form->Button12->click();
    const std::string back = "\r\nAB\r\x11\x13";
    ASSERT_TRUE(WaitForBytes(Form->LOG1, back.size()));
    EXPECT_EQ(DumpedBytes(Form->LOG1), back);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CableTest, WriteErrors) {
    Form->SEND1->SetText("AB");
    Form->Button6->click();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Błąd zapisu do portu szeregowego [żądano: 2, wolnych: 0] - Port1 ");
    Form->Button10->click();
    EXPECT_EQ(Errors().size(), 2u);

    // More than the free room: refused whole, nothing of it goes out.
    OpenBoth();
    Application().ClearShownErrors();
    Form->SEND1->SetText(std::string(3000, 'x'));
    Form->Button6->click();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Błąd zapisu do portu szeregowego [żądano: 3000, wolnych: 2048] - Port1 ");
    Form->SEND1->SetText("ok");
    Form->Button6->click();
    ASSERT_TRUE(WaitForBytes(Form->LOG2, 2));
    EXPECT_EQ(DumpedBytes(Form->LOG2), "ok");
}

TEST_F(CableTest, ModemLinesAndIndicators) {
    OpenBoth();
    // Opening moves the lines on the way, and each change is reported as
    // read when handled; so look for the lines in order, not for the whole
    // list.
    Form->NOSCR2->setChecked(true);
    Form->Button16->click();  // RTS of A, seen as CTS by B
    EXPECT_TRUE(Form->Port1->RTS());
    EXPECT_EQ(Form->Shape1->BrushColor(), QColor(Qt::red));
    ASSERT_TRUE(WaitUntil([&] { return InOrder(Form->LOG2, {"CTS=1"}); }));
    Form->Button16->click();
    EXPECT_EQ(Form->Shape1->BrushColor(), QColor(Qt::white));
    ASSERT_TRUE(WaitUntil([&] { return InOrder(Form->LOG2, {"CTS=1", "CTS=0"}); }));
    EXPECT_FALSE(Form->Port2->GetModemStatus(1));

    // DTR of B, seen as DSR by A, after a dump line of A: the line comes
    // after the dump line, on its own.
    Form->SEND2->SetText("x");
    Form->Button9->click();
    ASSERT_TRUE(WaitForBytes(Form->LOG1, 1));
    Form->Button19->click();
    EXPECT_TRUE(Form->Port2->DTR());
    EXPECT_EQ(Form->Shape4->BrushColor(), QColor(Qt::red));
    EXPECT_EQ(Form->Shape2->BrushColor(), QColor(Qt::white));
    EXPECT_EQ(Form->Shape3->BrushColor(), QColor(Qt::white));
    ASSERT_TRUE(WaitUntil([&] { return InOrder(Form->LOG1, {"<dump>", "DSR=1"}); }));
    EXPECT_EQ(LineBytes1, 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CableTest, LineSetWhileClosedIsDrivenAtOpen) {
    Form->Button2->click();
    Form->Button16->click();
    EXPECT_TRUE(Form->Port1->RTS());
    EXPECT_EQ(Form->Shape1->BrushColor(), QColor(Qt::red));
    EXPECT_FALSE(Form->Port2->GetModemStatus(1));
    Form->Button1->click();
    ASSERT_TRUE(WaitUntil([&] { return Form->Port2->GetModemStatus(1); }));
    // Opening also moves the lines on the way (each reported as read when
    // handled), so only the raised CTS is certain.
    auto hasCts = [&] {
        const auto lines = Lines(Form->LOG2);
        return std::find(lines.begin(), lines.end(), "CTS=1") != lines.end();
    };
    EXPECT_TRUE(WaitUntil(hasCts));
}

TEST_F(CableTest, CyclicSenders) {
    OpenBoth();
    // Panel B sends the bare rows in one piece; after the last row comes a
    // wrap tick that sends nothing, then the first row again.
    Form->SEND2->SetText("AB\r\nCD\r\nEF");
    Form->Cykl2->setText(QStringLiteral("20"));
    Form->Cen2->click();
    EXPECT_TRUE(Form->Timer2->Enabled());
    EXPECT_EQ(Form->Timer2->Interval(), 20u);
    ASSERT_TRUE(WaitForBytes(Form->LOG1, 8));
    Form->Cen2->click();
    EXPECT_FALSE(Form->Timer2->Enabled());
    EXPECT_EQ(DumpedBytes(Form->LOG1).substr(0, 8), "ABCDEFAB");

    // Panel A paces the rows byte by byte and ends each with CR LF. The
    // pauses leave the window working: B's dump shows the first bytes of a
    // row while the rest is still to go.
    Form->SEND1->SetText("ABCDEFGH\r\nC");
    Form->Cykl1->setText(QStringLiteral("20"));
    Form->Cen1->click();
    EXPECT_TRUE(WaitUntil([&] {
        const size_t n = DumpedBytes(Form->LOG2).size();
        return Form->PanelAPacing() && n > 0 && n < 10;
    }));
    const std::string expected = "ABCDEFGH\r\nC\r\nABCDEFGH\r\n";
    ASSERT_TRUE(WaitUntil([&] { return DumpedBytes(Form->LOG2).size() >= expected.size(); }, 15000));
    Form->Cen1->click();
    EXPECT_EQ(DumpedBytes(Form->LOG2).substr(0, expected.size()), expected);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CableTest, RowsAndRandomDigits) {
    OpenBoth();
    // A line too long for the box goes out row by row, one row per tick.
    const std::string longLine = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda";
    Form->SEND2->SetText(longLine);
    const int rows = Form->SEND2->RowCount();
    ASSERT_GT(rows, 1);
    for (int i = 0; i < rows; ++i) Form->Timer2Timer();
    EXPECT_EQ(SendIndex2, rows);
    ASSERT_TRUE(WaitForBytes(Form->LOG1, longLine.size()));
    EXPECT_EQ(DumpedBytes(Form->LOG1), longLine);

    // "Losowo:" with 9 on ABCDEFGHIJKL: the last ten become digits; the box
    // stays as it is.
    Form->Timer2Timer();  // wrap
    Form->LOG1->clear();
    Form->SEND2->SetText("ABCDEFGHIJKL");
    Form->Ls2->setChecked(true);
    Form->Timer2Timer();
    ASSERT_TRUE(WaitForBytes(Form->LOG1, 12));
    const std::string got = DumpedBytes(Form->LOG1);
    EXPECT_EQ(got.substr(0, 2), "AB");
    for (char c : got.substr(2)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << got;
    EXPECT_EQ(Form->SEND2->Text(), "ABCDEFGHIJKL");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CableTest, TickFailures) {
    // A period that is not a number: the box shows checked, the timer
    // stays as it was.
    Form->Cykl2->setText(QStringLiteral("1s"));
    Form->Cen2->click();
    EXPECT_TRUE(Form->Cen2->isChecked());
    EXPECT_FALSE(Form->Timer2->Enabled());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "'1s' is not a valid integer value.");

    // Period 0: on, but never ticks.
    Form->Cykl2->setText(QStringLiteral("0"));
    Form->Cen2->click();  // unchecks
    Form->Cen2->click();  // checks
    EXPECT_TRUE(Form->Timer2->Enabled());
    EXPECT_FALSE(Form->Timer2->Running());
    Form->Cen2->click();

    // A bad digit count fails at every tick and the row is tried again.
    Form->SEND2->SetText("AB\r\nCD");
    Form->Ls2->setChecked(true);
    Form->Los2->setText(QStringLiteral("x"));
    EXPECT_THROW(Form->Timer2Timer(), EConvertError);
    EXPECT_EQ(SendIndex2, 0);

    // Writing on the closed port fails, the index stays; the wrap tick
    // takes the new period even when nothing is sent.
    Form->Ls2->setChecked(false);
    Form->SEND1->SetText("AB");
    EXPECT_THROW(Form->Timer2Timer(), EAfComPortError);
    EXPECT_THROW(Form->Timer1Timer(), EAfComPortError);
    EXPECT_FALSE(Form->PanelAPacing());
    EXPECT_EQ(SendIndex1, 0);
    EXPECT_EQ(SendIndex2, 0);
    Form->SEND2->clear();
    Form->Cykl2->setText(QStringLiteral("1234"));
    Form->Timer2Timer();
    EXPECT_EQ(Form->Timer2->Interval(), 1234u);
    Form->Cykl2->setText(QStringLiteral("bad"));
    EXPECT_THROW(Form->Timer2Timer(), EConvertError);
    EXPECT_EQ(SendIndex2, 0);

    // Panel B's first box: the empty row sends nothing, then a wrap tick.
    Form->SEND2->SetText("\r\n");
    Form->Cykl2->setText(QStringLiteral("500"));
    Form->Timer2Timer();
    EXPECT_EQ(SendIndex2, 1);
    Form->Timer2Timer();
    EXPECT_EQ(SendIndex2, 0);
}

TEST(RandomizeTail, ReplacesTheLastNPlusOneCharacters) {
    std::mt19937 gen(1);
    const struct {
        std::string Line;
        int32_t N;
        size_t Kept;
    } cases[] = {
        {"ABCDEFGHIJKL", 9, 2}, {"ABCDEFGHIJKL", 0, 11}, {"ABCDEFGHIJKL", -1, 12},
        {"ABC", 9, 0},          {"", 0, 0},              {"ABC", INT32_MAX, 0},
    };
    for (const auto& c : cases) {
        std::string line = c.Line;
        RandomizeTail(line, c.N, gen);
        ASSERT_EQ(line.size(), c.Line.size());
        EXPECT_EQ(line.substr(0, c.Kept), c.Line.substr(0, c.Kept));
        for (size_t i = c.Kept; i < line.size(); ++i)
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    }
}

}  // namespace
