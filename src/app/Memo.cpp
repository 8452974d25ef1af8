#include "app/Memo.h"

#include "app/ByteText.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <optional>

namespace {
// One frame at 60 Hz.
constexpr int kFrameMs = 16;
}  // namespace

// The stock layout repaints the whole box when more than one line arrives at
// once. While lines are added at the end it leaves the repaint to the box,
// which repaints the lines that came into view and lets the rest move up by
// scrolling.
class TMemoLayout : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;
    bool Appending = false;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override {
        if (!Appending) {
            QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
            return;
        }
        {
            const QSignalBlocker quiet(this);
            QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        }
        // New lines: the scroll bar's range follows.
        emit documentSizeChanged(documentSize());
    }
};

namespace {

// A bar that repaints only what would look different. As lines arrive its
// range grows every frame while the slider moves by a pixel only every few
// lines; a repaint of the whole bar, with the style's gradient over its full
// height, costs more than the rest of the frame (Qt hands fills that tall to
// helper threads, waking them each time).
class TMemoScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    // The stock reaction to every change is a repaint of the whole bar. The
    // decision is made against what was last painted, since a range and a
    // value change come one after the other (the value briefly below the new
    // maximum).
    void sliderChange(SliderChange change) override {
        const bool moves = change == SliderRangeChange || change == SliderValueChange ||
                           change == SliderStepsChange;
        if (!moves || !FPainted) {
            update();
            return;
        }
        const TLook now = Look();
        if (now == *FPainted) return;
        // Where the slider was and where it is now, with its outline; the
        // end buttons where their state at either end changed.
        QRect dirty = FPainted->Slider.united(now.Slider).adjusted(0, -2, 0, 2);
        if (now.AtMinimum != FPainted->AtMinimum) dirty = dirty.united(now.SubLine);
        if (now.AtMaximum != FPainted->AtMaximum) dirty = dirty.united(now.AddLine);
        update(dirty);
    }
    void paintEvent(QPaintEvent* e) override {
        FPainted = Look();
        QScrollBar::paintEvent(e);
    }

private:
    struct TLook {
        QRect Slider, SubLine, AddLine;
        bool AtMinimum, AtMaximum;
        bool operator==(const TLook&) const = default;
    };
    TLook Look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        auto rect = [&](QStyle::SubControl part) {
            return style()->subControlRect(QStyle::CC_ScrollBar, &option, part, this);
        };
        return {rect(QStyle::SC_ScrollBarSlider), rect(QStyle::SC_ScrollBarSubLine),
                rect(QStyle::SC_ScrollBarAddLine), value() == minimum(), value() == maximum()};
    }

    std::optional<TLook> FPainted;
};

}  // namespace

TMemo::TMemo(QWidget* parent, bool wantReturns) : QPlainTextEdit(parent), FWantReturns(wantReturns) {
    auto* doc = new QTextDocument(this);
    FLayout = new TMemoLayout(doc);
    doc->setDocumentLayout(FLayout);
    setDocument(doc);
    // Later font changes reach the document by themselves; the one the box
    // already has does not.
    doc->setDefaultFont(font());
    FFrame.setSingleShot(true);
    connect(&FFrame, &QTimer::timeout, this, [this] { FlushLines(); });
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new TMemoScrollBar(Qt::Vertical, this));
    // The style paints every pixel of the bar, so nothing behind it (the
    // box's frame, the group boxes) needs painting again when it moves.
    verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Tab moves the focus on, as in the other controls of the window.
    setTabChangesFocus(true);
    setUndoRedoEnabled(true);
}

namespace {
// Text typed after the last line break: added lines start on a line of their own.
bool EndsInsideLine(const QTextDocument* doc) { return doc->lastBlock().length() > 1; }
}  // namespace

std::string TMemo::Text() const {
    std::string out;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (b != document()->begin()) out.append("\r\n");
        out.append(TextToBytes(b.text()));
    }
    if (FPendingLines == 0) return out;
    // As the document will hold them: the last block, empty after the
    // lines' final break, adds nothing.
    if (EndsInsideLine(document())) out.append("\r\n");
    out.append(TextToBytes(FPending));
    return out;
}

void TMemo::SetText(std::string_view bytes) {
    FPending.clear();
    FPendingLines = 0;
    setPlainText(BytesToText(bytes));
}

void TMemo::clear() {
    FPending.clear();
    FPendingLines = 0;
    QPlainTextEdit::clear();
}

int TMemo::Length() const {
    // characterCount holds one separator per block, the last one included.
    const QTextDocument* doc = document();
    int length = doc->characterCount() + doc->blockCount() - 2;
    if (FPendingLines == 0) return length;
    if (EndsInsideLine(doc)) length += 2;
    // Each pending line's '\n' stands for CR LF.
    return length + static_cast<int>(FPending.size()) + FPendingLines;
}

void TMemo::AddLines(const QString& lines) {
    if (lines.isEmpty()) return;
    FPending.append(lines);
    FPendingLines += static_cast<int>(lines.count(QChar(u'\n')));
    if (FFrame.isActive()) return;
    // The first lines after a quiet spell show at once; later ones wait for
    // the end of the frame.
    const qint64 since = FSinceFlush.isValid() ? FSinceFlush.elapsed() : kFrameMs;
    if (since >= kFrameMs) FlushLines();
    else FFrame.start(static_cast<int>(kFrameMs - since));
}

void TMemo::FlushLines() {
    FFrame.stop();
    if (FPendingLines == 0) return;
    QTextDocument* doc = document();
    const int firstNew = doc->blockCount() - 1;
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    FLayout->Appending = true;
    c.beginEditBlock();
    if (EndsInsideLine(doc)) c.insertText(QStringLiteral("\n"));
    c.insertText(FPending);
    c.endEditBlock();
    FLayout->Appending = false;
    FPending.clear();
    FPendingLines = 0;
    // A line is shaped once and keeps its glyphs, rather than being shaped
    // again at every paint while it is in view.
    for (QTextBlock b = doc->findBlockByNumber(firstNew); b.isValid(); b = b.next())
        b.layout()->setCacheEnabled(true);
    // Scrolls to the end: what was in view moves up without a repaint.
    setTextCursor(c);
    // From the first line that changed, where it is now, to the bottom.
    const int top = std::max(0, cursorRect(QTextCursor(doc->findBlockByNumber(firstNew))).top());
    if (top < viewport()->height()) viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
    FSinceFlush.start();
}

void TMemo::AddLine(std::string_view bytes) {
    QString line;
    AppendByteChars(line, bytes);
    line.append(QChar(u'\n'));
    AddLines(line);
}

namespace {

// Lays the block out at the box's width if that has not happened yet.
QTextLayout* LaidOut(const QTextDocument* doc, const QTextBlock& block) {
    doc->documentLayout()->blockBoundingRect(block);
    return block.layout();
}

int RowsOf(const QTextDocument* doc, const QTextBlock& block) {
    return std::max(1, LaidOut(doc, block)->lineCount());
}

}  // namespace

int TMemo::RowCount() const {
    const_cast<TMemo*>(this)->FlushLines();
    const QTextDocument* doc = document();
    int rows = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) rows += RowsOf(doc, b);
    if (doc->lastBlock().text().isEmpty()) --rows;
    return rows;
}

std::string TMemo::Row(int index) const {
    const_cast<TMemo*>(this)->FlushLines();
    const QTextDocument* doc = document();
    for (QTextBlock b = doc->begin(); b.isValid() && index >= 0; b = b.next()) {
        const int rows = RowsOf(doc, b);
        if (index < rows) {
            QTextLayout* layout = b.layout();
            if (layout->lineCount() == 0) return TextToBytes(b.text());
            const QTextLine line = layout->lineAt(index);
            return TextToBytes(QStringView(b.text()).mid(line.textStart(), line.textLength()));
        }
        index -= rows;
    }
    return {};
}

// The user edits the text as it stands, added lines included.
void TMemo::keyPressEvent(QKeyEvent* e) {
    FlushLines();
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A line break is always a paragraph break (CR LF), never the soft
        // line separator that Shift+Enter would give.
        if (FWantReturns || (e->modifiers() & Qt::ControlModifier)) {
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
        } else {
            e->ignore();
        }
        return;
    }
    const QString text = e->text();
    const bool typing = !text.isEmpty() && text.at(0).isPrint() &&
                        !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (typing && !isReadOnly()) {
        const QString clean = CleanInput(text);
        if (clean != text) {
            textCursor().insertText(clean);
            ensureCursorVisible();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TMemo::inputMethodEvent(QInputMethodEvent* e) {
    FlushLines();
    if (!e->commitString().isEmpty()) {
        e->setCommitString(CleanInput(e->commitString()), e->replacementStart(),
                           e->replacementLength());
    }
    QPlainTextEdit::inputMethodEvent(e);
}

void TMemo::insertFromMimeData(const QMimeData* source) {
    FlushLines();
    if (!source || !source->hasText()) return;
    textCursor().insertText(CleanInput(source->text()));
    ensureCursorVisible();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* e) {
    QPlainTextEdit::mouseDoubleClickEvent(e);
    if (OnDblClick) OnDblClick();
}
