// Both panels open on the two ends of the virtual null-modem cable: what
// one panel sends shows in the other's dump, and the modem lines cross.

#include "window_fixture.h"
#include "common/ErrorBoxes.h"

#include "platform/system/Application.h"

#include <algorithm>
#include <cctype>

namespace {

class CableTest : public WindowTest {
protected:
    void OpenBoth() {
        Form->PanelA().Open->click();
        Form->PanelB().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive())
            << (Errors().empty() ? "" : Errors().front());
    }
    void TearDown() override {
        Form->PanelA().Close->click();
        Form->PanelB().Close->click();
        WindowTest::TearDown();
    }
};

// Whether the list holds the lines in this order (others may come between);
// "<dump>" stands for any dump line.
bool InOrder(const TDumpList* memo, const std::vector<std::string>& wanted) {
    size_t next = 0;
    for (const std::string& line : WindowTest::Lines(memo)) {
        if (next == wanted.size()) break;
        if (wanted[next] == "<dump>" ? IsDumpLine(line) : line == wanted[next]) ++next;
    }
    return next == wanted.size();
}

TEST_F(CableTest, SendingReachesTheOtherDump) {
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    // "Wyślij" sends the box's bytes, lines joined by CR LF.
    Form->PanelA().SEND->SetText("Hello\r\nŚwiat\xb9");
    Form->PanelA().Send->click();
    const std::string sent = "Hello\r\nŚwiat\xb9";
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, sent.size()));
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), sent);

    // Panel B's box as created sends CR LF; "CR" then "Wyślij" on AB sends
    // 41 42 0D; "Xon" and "Xoff" send one byte each.
    Form->PanelB().Send->click();
    Form->PanelB().SEND->SetText("AB");
    Form->PanelB().CR->click();
    Form->PanelB().Send->click();
    Form->PanelB().Xon->click();
    Form->PanelB().Xoff->click();
    const std::string back = "\r\nAB\r\x11\x13";
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, back.size()));
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), back);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CableTest, WriteErrors) {
    Form->PanelA().SEND->SetText("AB");
    Form->PanelA().Send->click();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Błąd zapisu do portu szeregowego [żądano: 2, wolnych: 0] - Port1 ");
    Form->PanelA().Xon->click();
    EXPECT_EQ(Errors().size(), 2u);

    // More than the free room: refused whole, nothing of it goes out.
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    testcommon::ClearShownErrors();
    Form->PanelA().SEND->SetText(std::string(3000, 'x'));
    Form->PanelA().Send->click();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Błąd zapisu do portu szeregowego [żądano: 3000, wolnych: 2048] - Port1 ");
    Form->PanelA().SEND->SetText("ok");
    Form->PanelA().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 2));
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), "ok");
}

TEST_F(CableTest, ModemLinesAndIndicators) {
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    // Opening moves the lines on the way, and each change is reported as
    // read when handled; so look for the lines in order, not for the whole
    // list.
    Form->PanelB().NOSCR->setChecked(true);
    Form->PanelA().Rts->click();  // RTS of A, seen as CTS by B
    EXPECT_TRUE(Form->Port1->RTS());
    EXPECT_EQ(Form->PanelA().RtsShape->BrushColor(), QColor(Qt::red));
    ASSERT_TRUE(WaitUntil([&] { return InOrder(Form->PanelB().LOG, {"CTS=1"}); }));
    Form->PanelA().Rts->click();
    EXPECT_EQ(Form->PanelA().RtsShape->BrushColor(), QColor(Qt::white));
    ASSERT_TRUE(WaitUntil([&] { return InOrder(Form->PanelB().LOG, {"CTS=1", "CTS=0"}); }));
    EXPECT_FALSE(Form->Port2->GetModemStatus(1));

    // DTR of B, seen as DSR by A, after a dump line of A: the line comes
    // after the dump line, on its own.
    Form->PanelB().SEND->SetText("x");
    Form->PanelB().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 1));
    Form->PanelB().Dtr->click();
    EXPECT_TRUE(Form->Port2->DTR());
    EXPECT_EQ(Form->PanelB().DtrShape->BrushColor(), QColor(Qt::red));
    EXPECT_EQ(Form->PanelA().DtrShape->BrushColor(), QColor(Qt::white));
    EXPECT_EQ(Form->PanelB().RtsShape->BrushColor(), QColor(Qt::white));
    ASSERT_TRUE(WaitUntil([&] { return InOrder(Form->PanelA().LOG, {"<dump>", "DSR=1"}); }));
    EXPECT_EQ(LineBytes1, 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CableTest, LineSetWhileClosedIsDrivenAtOpen) {
    Form->PanelB().Open->click();
    Form->PanelA().Rts->click();
    EXPECT_TRUE(Form->Port1->RTS());
    EXPECT_EQ(Form->PanelA().RtsShape->BrushColor(), QColor(Qt::red));
    EXPECT_FALSE(Form->Port2->GetModemStatus(1));
    Form->PanelA().Open->click();
    ASSERT_TRUE(WaitUntil([&] { return Form->Port2->GetModemStatus(1); }));
    // Opening also moves the lines on the way (each reported as read when
    // handled), so only the raised CTS is certain.
    auto hasCts = [&] {
        const auto lines = Lines(Form->PanelB().LOG);
        return std::find(lines.begin(), lines.end(), "CTS=1") != lines.end();
    };
    EXPECT_TRUE(WaitUntil(hasCts));
}

TEST_F(CableTest, CyclicSenders) {
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    // Panel B sends the bare rows in one piece; after the last row comes a
    // wrap tick that sends nothing, then the first row again.
    Form->PanelB().SEND->SetText("AB\r\nCD\r\nEF");
    Form->PanelB().Cykl->setText(QStringLiteral("20"));
    Form->PanelB().Cen->click();
    EXPECT_TRUE(Form->Timer2->Enabled());
    EXPECT_EQ(Form->Timer2->Interval(), 20u);
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 8));
    Form->PanelB().Cen->click();
    EXPECT_FALSE(Form->Timer2->Enabled());
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG).substr(0, 8), "ABCDEFAB");

    // Panel A paces the rows byte by byte and ends each with CR LF. The
    // pauses leave the window working: B's dump shows the first bytes of a
    // row while the rest is still to go.
    Form->PanelA().SEND->SetText("ABCDEFGH\r\nC");
    Form->PanelA().Cykl->setText(QStringLiteral("20"));
    Form->PanelA().Cen->click();
    EXPECT_TRUE(WaitUntil([&] {
        const size_t n = DumpedBytes(Form->PanelB().LOG).size();
        return PanelAPacing(*Form) && n > 0 && n < 10;
    }));
    const std::string expected = "ABCDEFGH\r\nC\r\nABCDEFGH\r\n";
    ASSERT_TRUE(WaitUntil([&] { return DumpedBytes(Form->PanelB().LOG).size() >= expected.size(); }, 15000));
    Form->PanelA().Cen->click();
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG).substr(0, expected.size()), expected);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CableTest, RowsAndRandomDigits) {
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    // A line too long for the box goes out row by row, one row per tick.
    const std::string longLine = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda";
    Form->PanelB().SEND->SetText(longLine);
    const int rows = Form->PanelB().SEND->RowCount();
    ASSERT_GT(rows, 1);
    for (int i = 0; i < rows; ++i) Form->Timer2Timer();
    EXPECT_EQ(SendIndex2, rows);
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, longLine.size()));
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), longLine);

    // "Losowo:" with 9 on ABCDEFGHIJKL: the last ten become digits; the box
    // stays as it is.
    Form->Timer2Timer();  // wrap
    Form->PanelA().LOG->clear();
    Form->PanelB().SEND->SetText("ABCDEFGHIJKL");
    Form->PanelB().Ls->setChecked(true);
    Form->Timer2Timer();
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 12));
    const std::string got = DumpedBytes(Form->PanelA().LOG);
    EXPECT_EQ(got.substr(0, 2), "AB");
    for (char c : got.substr(2)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << got;
    EXPECT_EQ(Form->PanelB().SEND->Text(), "ABCDEFGHIJKL");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CableTest, TickFailures) {
    // A period that is not a number: the box shows checked, the timer
    // stays as it was.
    Form->PanelB().Cykl->setText(QStringLiteral("1s"));
    Form->PanelB().Cen->click();
    EXPECT_TRUE(Form->PanelB().Cen->isChecked());
    EXPECT_FALSE(Form->Timer2->Enabled());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "'1s' is not a valid integer value.");

    // Period 0: on, but never ticks.
    Form->PanelB().Cykl->setText(QStringLiteral("0"));
    Form->PanelB().Cen->click();  // unchecks
    Form->PanelB().Cen->click();  // checks
    EXPECT_TRUE(Form->Timer2->Enabled());
    EXPECT_FALSE(Form->Timer2->Running());
    Form->PanelB().Cen->click();

    // A bad digit count fails at every tick and the row is tried again.
    Form->PanelB().SEND->SetText("AB\r\nCD");
    Form->PanelB().Ls->setChecked(true);
    Form->PanelB().Los->setText(QStringLiteral("x"));
    EXPECT_THROW(Form->Timer2Timer(), EConvertError);
    EXPECT_EQ(SendIndex2, 0);

    // Writing on the closed port fails, the index stays; the wrap tick
    // takes the new period even when nothing is sent.
    Form->PanelB().Ls->setChecked(false);
    Form->PanelA().SEND->SetText("AB");
    EXPECT_THROW(Form->Timer2Timer(), EAfComPortError);
    EXPECT_THROW(Form->Timer1Timer(), EAfComPortError);
    EXPECT_FALSE(PanelAPacing(*Form));
    EXPECT_EQ(SendIndex1, 0);
    EXPECT_EQ(SendIndex2, 0);
    Form->PanelB().SEND->clear();
    Form->PanelB().Cykl->setText(QStringLiteral("1234"));
    Form->Timer2Timer();
    EXPECT_EQ(Form->Timer2->Interval(), 1234u);
    Form->PanelB().Cykl->setText(QStringLiteral("bad"));
    EXPECT_THROW(Form->Timer2Timer(), EConvertError);
    EXPECT_EQ(SendIndex2, 0);

    // Panel B's first box: the empty row sends nothing, then a wrap tick.
    Form->PanelB().SEND->SetText("\r\n");
    Form->PanelB().Cykl->setText(QStringLiteral("500"));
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
