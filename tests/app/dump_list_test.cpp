// The received-data list: its pixels (the bitmap face, crisp and the same
// everywhere), its rows, and what a user and a screen reader do with it.

#include "app/DumpList.h"

#include "app/ByteText.h"
#include "app/DumpLine.h"

#include "window_fixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

class DumpListTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        List = std::make_unique<TDumpList>();
        List->resize(430, 221);
        List->show();
        ASSERT_TRUE(WaitUntil([&] { return List->windowHandle() && List->windowHandle()->isExposed(); }));
    }

    QImage Shown() { return List->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The pixels of the character cell at a column of a visual row.
    static QImage Cell(const QImage& shown, int row, int column) {
        const QSize cell = TDumpList::CellSize();
        return shown.copy(TDumpList::kMarginLeft + column * cell.width(),
                          TDumpList::kMarginTop + row * TDumpList::RowHeight(), cell.width(), cell.height());
    }

    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(List.get(), &press);
    }

    void Mouse(QEvent::Type type, int row, int column, Qt::MouseButtons buttons = Qt::LeftButton) {
        const QPointF at(TDumpList::kMarginLeft + column * TDumpList::CellSize().width(),
                         TDumpList::kMarginTop + row * TDumpList::RowHeight() + 2);
        QMouseEvent e(type, at, List->viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(List->viewport(), &e);
    }

    std::unique_ptr<TDumpList> List;
};

int PixelsApart(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

TEST_F(DumpListTest, GlyphsAreCrispAndTheSameWhereverTheyStand) {
    const std::string digits = "0123456789ABCDEF";
    List->SetText("12:00:00.000 | " + digits + " " + digits + "\r\n  " + std::string(digits.rbegin(), digits.rend()) +
                 "\r\n");
    const QImage shown = Shown();
    const QRgb ink = List->palette().color(QPalette::Text).rgb();
    const QRgb paper = List->palette().color(QPalette::Base).rgb();

    // Every pixel of a text row, margins included, is ink or paper, and
    // both occur.
    for (int row = 0; row < 2; ++row) {
        QSet<QRgb> colours;
        for (int y = 0; y < TDumpList::RowHeight(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                colours.insert(shown.pixel(x, TDumpList::kMarginTop + row * TDumpList::RowHeight() + y));
        EXPECT_EQ(colours, QSet<QRgb>({ink, paper})) << "row " << row;
    }

    // A character's cell is the same block of pixels at every column and row.
    const QStringList lines = List->PlainText().split(QChar(u'\n'));
    std::map<char16_t, QImage> first;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < lines[row].size(); ++column) {
            const char16_t ch = lines[row].at(column).unicode();
            const QImage cell = Cell(shown, row, column);
            const auto [seen, added] = first.emplace(ch, cell);
            if (!added) {
                EXPECT_TRUE(cell == seen->second) << "'" << char(ch) << "' at row " << row << ", column " << column;
            }
        }
    }

    // The hex digits read apart: any two differ in two pixels or more.
    // (Needs the face's real table; a placeholder draws one box for all.)
    for (size_t i = 0; i < digits.size(); ++i)
        for (size_t j = i + 1; j < digits.size(); ++j)
            EXPECT_GE(PixelsApart(first.at(char16_t(digits[i])), first.at(char16_t(digits[j]))), 2)
                << digits[i] << " and " << digits[j];
}

// Long lines wrap after the last space that fits, else at the width; the
// rows together give the line.
TEST_F(DumpListTest, LongLinesWrap) {
    const int columns = (List->viewport()->width() - TDumpList::kMarginLeft) / TDumpList::CellSize().width();
    ASSERT_GT(columns, 10);
    const std::string spaced = std::string(columns - 2, 'a') + " " + std::string(5, 'b');
    const std::string solid(2 * columns + 3, 'x');
    const struct {
        std::string Text;
        std::vector<std::string> Rows;
    } cases[] = {
        {"", {}},
        {"\r\n", {""}},
        {"AB\r\nCD\r\n", {"AB", "CD"}},
        {std::string(columns, 'y'), {std::string(columns, 'y')}},
        {spaced, {std::string(columns - 2, 'a') + " ", "bbbbb"}},
        {solid + "\r\nEND", {std::string(columns, 'x'), std::string(columns, 'x'), "xxx", "END"}},
    };
    for (const auto& c : cases) {
        List->SetText(c.Text);
        std::vector<std::string> rows;
        for (int i = 0; i < List->RowCount(); ++i) rows.push_back(List->Row(i));
        EXPECT_EQ(rows, c.Rows) << c.Text;
    }
}

TEST_F(DumpListTest, SelectCopyAndTypeWithKeysAndMouse) {
    List->SetText("ab\r\ncd");
    Key(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Right, Qt::ShiftModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("ab\n"));
    Key(Qt::Key_X, Qt::NoModifier, QStringLiteral("X"));
    EXPECT_EQ(List->Text(), "Xcd");
    EXPECT_EQ(List->Length(), 3);
    Key(Qt::Key_Backspace);
    Key(Qt::Key_End);
    Key(Qt::Key_Return, Qt::ControlModifier);
    Key(Qt::Key_unknown, Qt::NoModifier, QString::fromUtf16(u"ż"));
    EXPECT_EQ(List->Text(), "cd\r\n\xbf");
    EXPECT_EQ(List->Length(), 5);

    // Dragging from row 0, column 1 to row 1, column 1.
    Mouse(QEvent::MouseButtonPress, 0, 1);
    Mouse(QEvent::MouseMove, 1, 1);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf16(u"d\nż"));
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_Delete);
    EXPECT_EQ(List->Text(), "");

    int clicks = 0;
    List->OnDblClick = [&] { ++clicks; };
    Mouse(QEvent::MouseButtonDblClick, 0, 0);
    EXPECT_EQ(clicks, 1);
}

// A screen reader gets the list's text, caret and selection through the
// text interface, as from any text box.
TEST_F(DumpListTest, ScreenReadersReadTheText) {
    List->SetText("one\r\ntwo\r\n");
    List->setAccessibleName(QStringLiteral("| Dane odbierane |"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(List.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_TRUE(a->state().multiLine);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("| Dane odbierane |"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("one\ntwo\n"));
    QAccessibleTextInterface* text = a->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 8);
    EXPECT_EQ(text->text(4, 7), QStringLiteral("two"));
    text->setSelection(0, 4, 7);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->selectionCount(), 1);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(4, 7));
    EXPECT_EQ(text->cursorPosition(), 7);
    List->AddLine("three");
    EXPECT_EQ(text->characterCount(), 14);
    EXPECT_EQ(text->cursorPosition(), 14);
    EXPECT_EQ(text->selectionCount(), 0);
}

// A screen reader edits the list by offsets, as any text box: what it puts
// in is cleaned as typed text is, offsets out of the text are clamped.
TEST_F(DumpListTest, ScreenReadersEditTheText) {
    struct Case {
        const char* what;
        std::function<void(QAccessibleEditableTextInterface*)> edit;
        std::string text;  // afterwards, from "one\r\ntwo\r\n"
        int caret;
    };
    const Case cases[] = {
        {"replace all", [](auto* e) { e->replaceText(0, 8, QString::fromUtf8("Zażółć\r\njaźń")); },
         "Za\xbf\xf3\xb3\xe6\r\nja\x9f\xf1", 11},
        {"insert", [](auto* e) { e->insertText(3, QStringLiteral(" and")); }, "one and\r\ntwo\r\n", 7},
        {"insert past the end", [](auto* e) { e->insertText(100, QStringLiteral("end")); }, "one\r\ntwo\r\nend", 11},
        {"insert a character without a byte", [](auto* e) { e->insertText(0, QString::fromUtf8("中")); },
         "?one\r\ntwo\r\n", 1},
        {"delete across a line break", [](auto* e) { e->deleteText(2, 5); }, "onwo\r\n", 2},
        {"delete backwards", [](auto* e) { e->deleteText(5, 2); }, "onwo\r\n", 2},
        {"replace from before the start", [](auto* e) { e->replaceText(-5, 3, {}); }, "\r\ntwo\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List->SetText("one\r\ntwo\r\n");
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(List.get());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->editableTextInterface(), nullptr);
        c.edit(a->editableTextInterface());
        EXPECT_EQ(List->Text(), c.text);
        EXPECT_EQ(a->textInterface()->cursorPosition(), c.caret);
    }
}

// A dump line as a panel adds it: time stamp, hex column, characters.
QString DumpLineOf(std::string_view bytes) {
    TDumpLine line;
    for (const char b : bytes) line.Add(static_cast<uint8_t>(b));
    QString out;
    AppendTimeStamp(out, QTime(12, 0, 0), QChar(u':'));
    AppendByteChars(out, line.Record());
    return out + QChar(u'\n');
}

// The line of an offset into the list's text.
int LineAt(const TDumpList& list, int offset) { return static_cast<int>(list.PlainText().left(offset).count(u'\n')); }

// Whether a line's row is in view (the lines here take one row each).
bool InView(const TDumpList& list, int line) {
    const int top = list.verticalScrollBar()->value();
    return line >= top && line < top + list.verticalScrollBar()->pageStep();
}

// Text is found anywhere, bytes in the hex column only, across the dump
// lines of one run; next and previous go round, and the match is selected
// and shown.
TEST_F(DumpListTest, FindsTextAndBytesInAFilledList) {
    QString lines;
    for (int i = 0; i < 60; ++i) {
        std::string bytes;
        if (i == 10) bytes = std::string("\x01\x0A\x0D\x02", 4);
        else if (i == 20) bytes = std::string(15, 'a') + "\x0A";  // ends a run's line
        else if (i == 21) bytes = "\x0D" + std::string(15, 'b');
        else if (i == 25) bytes = "0A 0D";                        // the characters only
        else if (i == 27) bytes = std::string(15, 'c') + "\x0A";
        else if (i == 28) lines += QStringLiteral("RTS=1\n");    // no dump line: the run ends
        else if (i == 29) bytes = "\x0D" + std::string(15, 'd');
        else bytes = std::string(16, static_cast<char>('e' + i % 8));
        if (!bytes.empty()) lines += DumpLineOf(bytes);
    }
    List->AddLines(lines);
    List->SetSelection(0, 0);

    const auto selected = [&] {
        int start = 0, end = 0;
        List->SelectedRange(&start, &end);
        return List->PlainText().mid(start, end - start);
    };
    const auto where = [&] {
        int start = 0, end = 0;
        List->SelectedRange(&start, &end);
        return std::make_pair(LineAt(*List, start), LineAt(*List, end));
    };
    const std::string crlf("\x0A\x0D");
    ASSERT_TRUE(List->FindBytes(crlf, true));
    EXPECT_EQ(where(), std::make_pair(10, 10));
    EXPECT_EQ(selected(), QStringLiteral("0A 0D"));
    ASSERT_TRUE(List->FindBytes(crlf, true));
    EXPECT_EQ(where(), std::make_pair(20, 21));
    EXPECT_TRUE(selected().startsWith(QStringLiteral("0A ")) && selected().endsWith(QStringLiteral(" | 0D")));
    EXPECT_TRUE(InView(*List, 21));
    ASSERT_TRUE(List->FindBytes(crlf, true));
    EXPECT_EQ(where(), std::make_pair(10, 10));
    EXPECT_TRUE(InView(*List, 10));
    ASSERT_TRUE(List->FindBytes(crlf, false));
    EXPECT_EQ(where(), std::make_pair(20, 21));
    ASSERT_TRUE(List->FindBytes(crlf, false));
    EXPECT_EQ(where(), std::make_pair(10, 10));

    // Text, case aside: the hex column of line 10 and the characters of 25.
    ASSERT_TRUE(List->FindText(QStringLiteral("0a 0d"), true));
    EXPECT_EQ(where(), std::make_pair(25, 25));
    ASSERT_TRUE(List->FindText(QStringLiteral("0a 0d"), true));
    EXPECT_EQ(where(), std::make_pair(10, 10));
    ASSERT_TRUE(List->FindText(QStringLiteral("0a 0d"), false));
    EXPECT_EQ(where(), std::make_pair(25, 25));
    EXPECT_EQ(selected(), QStringLiteral("0A 0D"));
    EXPECT_TRUE(List->FindText(QStringLiteral("rts=1"), true));
    EXPECT_EQ(where(), std::make_pair(28, 28));

    // Nothing found: nothing changes.
    EXPECT_FALSE(List->FindBytes("\xFF\xFE", true));
    EXPECT_FALSE(List->FindText(QStringLiteral("nowhere"), false));
    EXPECT_FALSE(List->FindText(QString(), true));
    EXPECT_EQ(where(), std::make_pair(28, 28));
}

// Following (the default) drops the selection and goes to the end with each
// line, as the seed's text box did; held, the view and the selection stay,
// and released, the list catches up.
TEST_F(DumpListTest, HoldingTheViewKeepsWhatTheUserReads) {
    QString lines;
    for (int i = 0; i < 60; ++i) lines += DumpLineOf(std::string(16, static_cast<char>('a' + i % 26)));
    List->AddLines(lines);
    QScrollBar* bar = List->verticalScrollBar();
    const auto caughtUp = [&] {
        return WaitUntil([&] { return List->ShownLines() == List->PlainText().count(u'\n') + 1; });
    };
    ASSERT_TRUE(caughtUp());
    EXPECT_TRUE(List->Follow());
    List->SetSelection(0, 5);
    List->AddLine("one more");
    int start = -1, end = -1;
    List->SelectedRange(&start, &end);
    EXPECT_EQ(start, List->PlainText().size());
    EXPECT_EQ(end, start);

    List->SetFollow(false);
    bar->setValue(3);
    List->SetSelection(400, 300);
    for (int i = 0; i < 30; ++i) List->AddLines(DumpLineOf("held"));
    ASSERT_TRUE(caughtUp());
    List->SelectedRange(&start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(300, 400));
    EXPECT_EQ(List->CaretOffset(), 300);
    EXPECT_EQ(bar->value(), 3);
    EXPECT_GT(bar->maximum(), 60);

    List->SetFollow(true);
    ASSERT_TRUE(WaitUntil([&] { return bar->value() == bar->maximum(); }));
    EXPECT_EQ(List->CaretOffset(), List->PlainText().size());
    List->SelectedRange(&start, &end);
    EXPECT_EQ(start, end);
}

// The window's lists take a 16-byte dump line on one row.
TEST_F(WindowTest, ADumpLineFitsOneRowOfTheList) {
    const std::string line = "12:00:00.000 | " + std::string(48, '0') + "| " + std::string(16, 'x');
    ASSERT_EQ(line.size(), 81u);
    for (TDumpList* list : {Form->PanelA().LOG, Form->PanelB().LOG}) {
        list->SetText(line + "\r\n" + line + "\r\n");
        EXPECT_EQ(list->RowCount(), 2);
    }
}

}  // namespace
