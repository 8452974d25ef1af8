/*
 * Keeps the list's text as a vector of QString lines that is never empty, with FLength tracking
 * the CR LF form of that text, and builds editing, caret and selection, keyboard, mouse, context
 * menu and focus handling on it. Lines change only through AddLines, SetText, Remove and Insert;
 * each adjusts FLength and calls InvalidateFrom for the first changed line, and all but SetText
 * report the change to assistive tools. User edits then redraw at once through AfterEdit, while
 * added lines wait for the single-shot FFrame timer through ScheduleView. Positions are TPos line
 * and column pairs, which OffsetOf and PosOfOffset convert to offsets that count a line break as
 * one character.
 */
#include "app/DumpList.h"

#include "app/ByteText.h"
#include "app/QuietScrollBar.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

void InstallDumpListAccessible();

TDumpList::TDumpList(QWidget* parent) : QAbstractScrollArea(parent) {
    // Installs the accessibility factory before any interface for this widget can be asked for;
    // repeated calls do nothing.
    InstallDumpListAccessible();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new TQuietScrollBar(Qt::Vertical, this));
    // The style paints every pixel of the bar, so nothing behind it (the
    // list's frame, the group boxes) needs painting again when it moves.
    verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Every pixel of the text area is painted, which lets a scroll move what
    // is shown instead of painting it again.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // One pending view update at a time: when the frame timer fires, the view catches up and
    // scrolls to the end if a follow step is still due.
    FFrame.setSingleShot(true);
    connect(&FFrame, &QTimer::timeout, this, [this] { UpdateView(FToEnd); });
    // Blinking only flips the flag and repaints the caret, not the rows.
    connect(&FBlink, &QTimer::timeout, this, [this] {
        FCaretOn = !FCaretOn;
        RepaintCaret();
    });
}

// --- The text -------------------------------------------------------------

std::string TDumpList::Text() const {
    std::string out;
    // FLength is kept equal to the length of this result, with line breaks counting two, so one
    // reservation covers it.
    out.reserve(static_cast<size_t>(FLength));
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (i > 0) out.append("\r\n");
        out.append(TextToBytes(FLines[i]));
    }
    return out;
}

QString TDumpList::PlainText() const {
    QString out;
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (i > 0) out.append(QChar(u'\n'));
        out.append(FLines[i]);
    }
    return out;
}

void TDumpList::SetText(std::string_view bytes) {
    FLines.clear();
    const QString text = BytesToText(bytes);
    // Splitting an empty text yields one empty part, so the line vector is never left empty; every
    // use of FLines.back() relies on that.
    for (const QStringView part : QStringView(text).split(u'\n')) FLines.emplace_back(part.toString());
    FLength = static_cast<int>(bytes.size());
    FCaret = FAnchor = TPos{};
    InvalidateFrom(0);
    // Shown from the top, with the next frame: under a flood the list is
    // emptied and refilled within one.
    FDirtyAll = true;
    FToEnd = false;
    FToStart = true;
    ScheduleView();
}

void TDumpList::clear() { SetText({}); }

void TDumpList::AddLines(const QString& lines) {
    if (lines.isEmpty()) return;
    // The old last line is the first that can change; if its rows are still mapped, the repaint
    // starts from its first visual row, otherwise the whole view repaints.
    const int changed = static_cast<int>(FLines.size()) - 1;
    if (FRowsValidTo > changed && FRows.First.size() > static_cast<size_t>(changed)) {
        const int row = FRows.First[static_cast<size_t>(changed)];
        FDirtyRow = FDirtyRow < 0 ? row : std::min(FDirtyRow, row);
    } else {
        FDirtyAll = true;
    }
    // Added lines start on a line of their own.
    if (!FLines.back().isEmpty()) {
        // Example: lines {"abc"} and "x\ny\n" give {"abc","x","y",""}, and FLength grows by
        // 2+1+2+1+2 = 8, matching "abc\r\nx\r\ny\r\n".
        FLines.emplace_back();
        FLength += 2;
    }
    qsizetype from = 0;
    while (from < lines.size()) {
        qsizetype end = lines.indexOf(QChar(u'\n'), from);
        if (end < 0) end = lines.size();
        FLines.back().append(QStringView(lines).mid(from, end - from));
        FLength += static_cast<int>(end - from);
        if (end < lines.size()) {
            FLines.emplace_back();
            FLength += 2;
        }
        from = end + 1;
    }
    InvalidateFrom(changed);
    const TPos end{static_cast<int>(FLines.size()) - 1, static_cast<int>(FLines.back().size())};
    if (QAccessible::isActive()) {
        // The inserted text is `lines`, ending at the new end, with one character per '\n' in
        // these offsets, so its start is the end offset minus its size.
        QAccessibleTextInsertEvent event(this, OffsetOf(end) - static_cast<int>(lines.size()), lines);
        QAccessible::updateAccessibility(&event);
    }
    if (FFollow) {
        // As in a text box whose cursor goes to the end for each line added.
        FCaret = FAnchor = end;
        FToEnd = true;
    }
    ScheduleView();
}

void TDumpList::SetFollow(bool on) {
    if (on == FFollow) return;
    FFollow = on;
    if (!on) {
        // A step to the end still due for lines added before stays undone.
        FToEnd = false;
        return;
    }
    // Caught up as if the lines held back came now.
    FCaret = FAnchor = TPos{static_cast<int>(FLines.size()) - 1, static_cast<int>(FLines.back().size())};
    // The whole viewport repaints because a selection spanning many rows may just have collapsed
    // to the end.
    viewport()->update();
    FToEnd = true;
    ScheduleView();
}

void TDumpList::AddLine(std::string_view bytes) {
    QString line;
    AppendByteChars(line, bytes);
    // The trailing '\n' makes AddLines end this line, so the next added line starts below it.
    line.append(QChar(u'\n'));
    AddLines(line);
}

QString TDumpList::TextBetween(TPos from, TPos to) const {
    // Either order is accepted; the breaks between lines come out as '\n'.
    if (to < from) std::swap(from, to);
    if (from.Line == to.Line) return FLines[static_cast<size_t>(from.Line)].mid(from.Col, to.Col - from.Col);
    QString out = FLines[static_cast<size_t>(from.Line)].mid(from.Col);
    for (int l = from.Line + 1; l < to.Line; ++l) out += QChar(u'\n') + FLines[static_cast<size_t>(l)];
    out += QChar(u'\n') + FLines[static_cast<size_t>(to.Line)].left(to.Col);
    return out;
}

void TDumpList::Remove(TPos from, TPos to) {
    if (to < from) std::swap(from, to);
    if (from == to) return;
    // Taken before the lines change; its size plus its '\n' count gives the FLength change, so
    // "ab\ncd" subtracts 5 + 1 = 6: two characters on each side of a CR LF.
    const QString removed = TextBetween(from, to);
    QString& first = FLines[static_cast<size_t>(from.Line)];
    // The head of the first line and the tail of the last are joined, then the lines after the
    // first, up to and including the last, are dropped.
    first = first.left(from.Col) + FLines[static_cast<size_t>(to.Line)].mid(to.Col);
    FLines.erase(FLines.begin() + from.Line + 1, FLines.begin() + to.Line + 1);
    // Each removed line break was two characters of the text.
    FLength -= static_cast<int>(removed.size()) + static_cast<int>(removed.count(QChar(u'\n')));
    // Anchor and caret both land at the start of the removed range, so no selection is left.
    FCaret = FAnchor = from;
    if (QAccessible::isActive()) {
        QAccessibleTextRemoveEvent event(this, OffsetOf(from), removed);
        QAccessible::updateAccessibility(&event);
    }
    InvalidateFrom(from.Line);
}

void TDumpList::RemoveSelection() { Remove(FAnchor, FCaret); }

void TDumpList::Insert(const QString& text) {
    RemoveSelection();
    // With nothing to insert, the removed selection still has to be shown.
    if (text.isEmpty()) {
        AfterEdit();
        return;
    }
    // The offset for the assistive event is taken before the lines change.
    const int at = OffsetOf(FCaret);
    QString& line = FLines[static_cast<size_t>(FCaret.Line)];
    const QString tail = line.mid(FCaret.Col);
    line.truncate(FCaret.Col);
    // Each part after the first becomes a new line, and the text after the caret moves to the end
    // of the last one: caret at column 2 of "abXY" with text "1\n2" gives "ab1" and "2XY", the
    // caret at column 1 of the new line, and FLength + 4.
    const QList<QStringView> parts = QStringView(text).split(u'\n');
    line.append(parts.front());
    TPos end = FCaret;
    end.Col = static_cast<int>(line.size());
    for (qsizetype i = 1; i < parts.size(); ++i) {
        ++end.Line;
        FLines.insert(FLines.begin() + end.Line, parts[i].toString());
        end.Col = static_cast<int>(parts[i].size());
        FLength += 2;
    }
    FLines[static_cast<size_t>(end.Line)].append(tail);
    // Characters without the '\n's; the loop already added two for each break.
    FLength += static_cast<int>(text.size()) - static_cast<int>(parts.size() - 1);
    InvalidateFrom(FCaret.Line);
    FCaret = FAnchor = end;
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, at, text);
        QAccessible::updateAccessibility(&event);
    }
    AfterEdit();
}

void TDumpList::ReplaceRange(int start, int end, const QString& text) {
    // PosOfOffset clamps out-of-range offsets: below zero to the start, past the end to the end.
    FAnchor = PosOfOffset(start);
    FCaret = PosOfOffset(end);
    Insert(CleanInput(text));
}

// An edit by the user shows at once, with the caret in view.
void TDumpList::AfterEdit() {
    // Runs now instead of waiting for the frame timer, and redraws everything, since an edit can
    // move every row after it.
    FDirtyAll = true;
    UpdateView(false);
    EnsureCaretVisible();
}

// --- Caret and selection ----------------------------------------------------

int TDumpList::OffsetOf(TPos p) const {
    int offset = 0;
    // Each line adds its length plus one for its break: lines {"ab","cde"} and position {1, 2}
    // give 3 + 2 = 5.
    for (int l = 0; l < p.Line; ++l) offset += static_cast<int>(FLines[static_cast<size_t>(l)].size()) + 1;
    return offset + p.Col;
}

TDumpList::TPos TDumpList::PosOfOffset(int offset) const {
    offset = std::max(0, offset);
    for (size_t l = 0; l < FLines.size(); ++l) {
        const int size = static_cast<int>(FLines[l].size());
        // An offset equal to a line's length is that line's end, not the next line's start: with
        // {"ab","cde"}, 2 gives {0, 2} and 3 gives {1, 0}.
        if (offset <= size) return {static_cast<int>(l), offset};
        offset -= size + 1;
    }
    return {static_cast<int>(FLines.size()) - 1, static_cast<int>(FLines.back().size())};
}

int TDumpList::CaretOffset() const { return OffsetOf(FCaret); }

void TDumpList::SelectedRange(int* start, int* end) const {
    const int a = OffsetOf(FAnchor), c = OffsetOf(FCaret);
    *start = std::min(a, c);
    *end = std::max(a, c);
}

void TDumpList::SetSelection(int anchor, int caret) {
    FAnchor = PosOfOffset(anchor);
    FCaret = PosOfOffset(caret);
    // The old selection's extent is not kept, so the whole viewport repaints.
    viewport()->update();
    EnsureCaretVisible();
}

void TDumpList::MoveCaret(TPos to, bool select) {
    const bool had = HasSelection();
    FCaret = to;
    if (!select) FAnchor = to;
    // Rows repaint only when a selection is drawn before or after the move; otherwise only
    // RepaintCaret runs.
    if (had || HasSelection()) viewport()->update();
    FCaretOn = true;
    // Restarting the blink timer keeps the caret solid for a full interval while it moves.
    if (FBlink.isActive()) FBlink.start();
    RepaintCaret();
    EnsureCaretVisible();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, OffsetOf(FCaret));
        QAccessible::updateAccessibility(&event);
    }
}

void TDumpList::selectAll() {
    FAnchor = {};
    MoveCaret({static_cast<int>(FLines.size()) - 1, static_cast<int>(FLines.back().size())}, true);
}

void TDumpList::copy() const {
    if (!HasSelection()) return;
    // The clipboard gets the '\n' form of the text, not CR LF.
    QApplication::clipboard()->setText(TextBetween(FAnchor, FCaret));
}

void TDumpList::cut() {
    if (!HasSelection()) return;
    copy();
    RemoveSelection();
    AfterEdit();
}

void TDumpList::paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return;
    Insert(CleanInput(data->text()));
}

// --- Keyboard -----------------------------------------------------------

void TDumpList::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter alone is ignored, so it passes on to the parent widget; Ctrl+Enter breaks the
        // line.
        if (e->modifiers() & Qt::ControlModifier) Insert(QStringLiteral("\n"));
        else e->ignore();
        return;
    }
    using K = QKeySequence;
    if (e->matches(K::Copy)) return copy();
    if (e->matches(K::Cut)) return cut();
    if (e->matches(K::Paste)) return paste();
    if (e->matches(K::SelectAll)) return selectAll();

    const TPos last{static_cast<int>(FLines.size()) - 1, static_cast<int>(FLines.back().size())};
    // Character steps cross line ends and stop at the first and last positions, where they return
    // the position unchanged.
    auto next = [&](TPos p) {
        if (p.Col < FLines[static_cast<size_t>(p.Line)].size()) return TPos{p.Line, p.Col + 1};
        return p.Line + 1 < static_cast<int>(FLines.size()) ? TPos{p.Line + 1, 0} : p;
    };
    auto previous = [&](TPos p) {
        if (p.Col > 0) return TPos{p.Line, p.Col - 1};
        return p.Line > 0 ? TPos{p.Line - 1, static_cast<int>(FLines[static_cast<size_t>(p.Line) - 1].size())} : p;
    };
    // Vertical moves work on visual rows and keep the column within the row; the target row is
    // clamped, so Page Down near the end lands on the last row.
    auto rowMove = [&](int rows) {
        UpdateRows();
        const int row = VisualRowOf(FCaret);
        const int col = FCaret.Col - FRows.Starts[static_cast<size_t>(row)];
        return PosAtRow(std::clamp(row + rows, 0, TotalRows() - 1), col);
    };
    // Home and End go to the edges of the visual row, not of the whole line.
    auto rowEdge = [&](bool end) {
        UpdateRows();
        const int row = VisualRowOf(FCaret);
        return PosAtRow(row, end ? RowLength(row) : 0);
    };
    const struct {
        K::StandardKey Move, Select;
        std::function<TPos()> To;
    } moves[] = {
        {K::MoveToNextChar, K::SelectNextChar, [&] { return next(FCaret); }},
        {K::MoveToPreviousChar, K::SelectPreviousChar, [&] { return previous(FCaret); }},
        {K::MoveToNextLine, K::SelectNextLine, [&] { return rowMove(1); }},
        {K::MoveToPreviousLine, K::SelectPreviousLine, [&] { return rowMove(-1); }},
        {K::MoveToNextPage, K::SelectNextPage, [&] { return rowMove(VisibleRows()); }},
        {K::MoveToPreviousPage, K::SelectPreviousPage, [&] { return rowMove(-VisibleRows()); }},
        {K::MoveToStartOfLine, K::SelectStartOfLine, [&] { return rowEdge(false); }},
        {K::MoveToEndOfLine, K::SelectEndOfLine, [&] { return rowEdge(true); }},
        {K::MoveToStartOfDocument, K::SelectStartOfDocument, [] { return TPos{}; }},
        {K::MoveToEndOfDocument, K::SelectEndOfDocument, [&] { return last; }},
    };
    // For each entry the plain move is tried before the selecting one.
    for (const auto& m : moves) {
        if (e->matches(m.Move)) return MoveCaret(m.To(), false);
        if (e->matches(m.Select)) return MoveCaret(m.To(), true);
    }
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        // Without a selection, the anchor is put one character back or forward so the same removal
        // path deletes it; at either end of the text the range is empty and nothing is removed.
        if (!HasSelection()) FAnchor = key == Qt::Key_Backspace ? previous(FCaret) : next(FCaret);
        RemoveSelection();
        AfterEdit();
        return;
    }
    const QString text = e->text();
    // Only printable text without Ctrl or Meta counts as typing; anything else is ignored and
    // passes on.
    const bool typing = !text.isEmpty() && text.at(0).isPrint() &&
                        !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (typing) {
        Insert(CleanInput(text));
        return;
    }
    e->ignore();
}

void TDumpList::inputMethodEvent(QInputMethodEvent* e) {
    // Only committed text is inserted; the preedit string is not used.
    if (!e->commitString().isEmpty()) Insert(CleanInput(e->commitString()));
    e->accept();
}

QVariant TDumpList::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorPosition: return FCaret.Col;
    // Positions are within the caret's line; a selection that spans lines is reported as an empty
    // one at the caret.
    case Qt::ImAnchorPosition: return FAnchor.Line == FCaret.Line ? FAnchor.Col : FCaret.Col;
    case Qt::ImSurroundingText: return FLines[static_cast<size_t>(FCaret.Line)];
    case Qt::ImCurrentSelection: return TextBetween(FAnchor, FCaret);
    case Qt::ImCursorRectangle: {
        UpdateRows();
        const int row = VisualRowOf(FCaret) - verticalScrollBar()->value();
        // One pixel wide at the caret, shifted from viewport to widget coordinates.
        const QRect r(kMarginLeft + (FCaret.Col - FRows.Starts[static_cast<size_t>(VisualRowOf(FCaret))]) * CellSize().width(),
                      kMarginTop + row * RowHeight(), 1, RowHeight());
        return r.translated(viewport()->pos());
    }
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// --- Mouse ----------------------------------------------------------------

void TDumpList::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Marks a drag started here, so moves with the left button extend the selection; Shift on
    // press extends from the existing anchor.
    FMouseSelecting = true;
    MoveCaret(PosAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void TDumpList::mouseMoveEvent(QMouseEvent* e) {
    if (!FMouseSelecting || !(e->buttons() & Qt::LeftButton)) return;
    MoveCaret(PosAt(e->position().toPoint()), true);
}

void TDumpList::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // The word under the pointer, as a text box selects it.
        const TPos at = PosAt(e->position().toPoint());
        const QString& line = FLines[static_cast<size_t>(at.Line)];
        // The word is the run of non-space characters around the point: in "12 AB CD", a click at
        // column 4 selects columns 3 to 5.
        int from = at.Col, to = at.Col;
        while (from > 0 && !line.at(from - 1).isSpace()) --from;
        while (to < line.size() && !line.at(to).isSpace()) ++to;
        FAnchor = {at.Line, from};
        MoveCaret({at.Line, to}, true);
    }
    // The callback runs for any button, after any selection is made.
    if (OnDblClick) OnDblClick();
}

// The text box's own menu, in its words and with its shortcuts (undo aside).
void TDumpList::contextMenuEvent(QContextMenuEvent* e) {
    auto tr = [](const char* text, QKeySequence::StandardKey key = QKeySequence::UnknownKey) {
        // Looked up in the text-control context so the toolkit's own translations of these
        // captions apply; the shortcut follows a tab.
        QString caption = QCoreApplication::translate("QWidgetTextControl", text);
        if (key != QKeySequence::UnknownKey)
            caption += QChar(u'\t') + QKeySequence(key).toString(QKeySequence::NativeText);
        return caption;
    };
    QMenu menu(this);
    const bool selected = HasSelection();
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    menu.addAction(tr("Cu&t", QKeySequence::Cut), this, &TDumpList::cut)->setEnabled(selected);
    menu.addAction(tr("&Copy", QKeySequence::Copy), this, &TDumpList::copy)->setEnabled(selected);
    menu.addAction(tr("&Paste", QKeySequence::Paste), this, &TDumpList::paste)
        ->setEnabled(clip && clip->hasText());
    menu.addAction(tr("Delete"), this, [this] {
        RemoveSelection();
        AfterEdit();
    })->setEnabled(selected);
    menu.addSeparator();
    menu.addAction(tr("Select All", QKeySequence::SelectAll), this, &TDumpList::selectAll)
        ->setEnabled(FLength > 0);
    menu.exec(e->globalPos());
}

void TDumpList::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    FCaretOn = true;
    const int flash = QApplication::cursorFlashTime();
    // Half the flash time on and half off makes one full flash; a flash time of zero leaves the
    // caret on without blinking.
    if (flash > 0) FBlink.start(flash / 2);
    RepaintCaret();
}

void TDumpList::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    FBlink.stop();
    FCaretOn = false;
    RepaintCaret();
}

void TDumpList::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    // Palette and enabled state change how everything is drawn, so the whole viewport repaints.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::EnabledChange) viewport()->update();
}
