#include "app/Memo.h"

#include "app/ByteText.h"
#include "app/QuietScrollBar.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

TMemo::TMemo(QWidget* parent, bool wantReturns) : QPlainTextEdit(parent), FWantReturns(wantReturns) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new TQuietScrollBar(Qt::Vertical, this));
    // The style paints every pixel of the bar, so nothing behind it (the
    // box's frame, the group boxes) needs painting again when it moves.
    verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Tab moves the focus on, as in the other controls of the window.
    setTabChangesFocus(true);
    setUndoRedoEnabled(true);
}

std::string TMemo::Text() const {
    std::string out;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (b != document()->begin()) out.append("\r\n");
        out.append(TextToBytes(b.text()));
    }
    return out;
}

void TMemo::SetText(std::string_view bytes) { setPlainText(BytesToText(bytes)); }

int TMemo::Length() const {
    // characterCount holds one separator per block, the last one included.
    const QTextDocument* doc = document();
    return doc->characterCount() + doc->blockCount() - 2;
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
    const QTextDocument* doc = document();
    int rows = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) rows += RowsOf(doc, b);
    if (doc->lastBlock().text().isEmpty()) --rows;
    return rows;
}

std::string TMemo::Row(int index) const {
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

void TMemo::keyPressEvent(QKeyEvent* e) {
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
    if (OnRecall && (key == Qt::Key_Up || key == Qt::Key_Down) &&
        (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        OnRecall(key == Qt::Key_Up);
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
    if (!e->commitString().isEmpty()) {
        e->setCommitString(CleanInput(e->commitString()), e->replacementStart(),
                           e->replacementLength());
    }
    QPlainTextEdit::inputMethodEvent(e);
}

void TMemo::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) return;
    textCursor().insertText(CleanInput(source->text()));
    ensureCursorVisible();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* e) {
    QPlainTextEdit::mouseDoubleClickEvent(e);
    if (OnDblClick) OnDblClick();
}
