#pragma once
// A received-data list: lines of 8-bit text (see ByteText.h) drawn in the
// 5 x 8 bitmap face of TerminalFont.h. Its text is the lines joined by CR LF;
// a text that ends with a line break shows an empty last line. Lines longer
// than the list wrap (after a space where the row has one, else anywhere).
//
// It keeps its lines in a plain container and paints only the rows on screen,
// glyph by glyph from an atlas rendered once, so a list fed hundreds of dump
// lines a second costs next to nothing per line. Lines added with AddLines
// belong to the text at once (Text, Length); the view (scroll bar, scrolling
// to the end, the rows to repaint) follows at once when the last update is a
// frame ago, else with the next frame.
//
// It follows added lines as the seed's text box did (the caret goes to the
// end, the selection with it, and the view scrolls there) unless following
// is turned off (SetFollow): then the view, caret and selection stay while
// the user reads or selects, and the list catches up when it is turned on.
//
// The user may type into it, select with mouse and keyboard and copy, as in
// any text box; typed and pasted text is cleaned as in TMemo, and Enter
// alone does nothing (Ctrl+Enter breaks the line).
//
// Thread contract: user-interface thread only.

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <compare>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TDumpList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TDumpList(QWidget* parent = nullptr);

    // The text as bytes, lines joined by CR LF.
    std::string Text() const;
    void SetText(std::string_view bytes);
    // The length in characters of Text(), line breaks counting two.
    int Length() const { return FLength; }
    void clear();

    // Adds lines at the end, each on a line of its own and followed by a line
    // break. `lines` holds the lines, each one ended by '\n'.
    void AddLines(const QString& lines);
    void AddLine(std::string_view bytes);

    // The visual rows: a line too long for the width takes several. An empty
    // last row after a final line break is not counted.
    int RowCount() const;
    // Row `index` as bytes, without any line break.
    std::string Row(int index) const;

    // The text with '\n' between lines, as the widget holds it.
    QString PlainText() const;
    // The lines (the empty one after a final break included) the view showed
    // at its last update; equals the line count once the view has caught up.
    int ShownLines() const { return FShownLines; }
    // One character's cell in pixels, and the distance from row to row.
    static QSize CellSize();
    static int RowHeight();
    // Room left of the first column and above the first row: a 16-byte dump
    // line (81 characters, 405 pixels) fits the window's lists.
    static constexpr int kMarginLeft = 2;
    static constexpr int kMarginTop = 1;

    // Selection and caret as offsets into PlainText().
    int CaretOffset() const;
    void SelectedRange(int* start, int* end) const;
    void SetSelection(int anchor, int caret);

    // Following added lines: on by default.
    void SetFollow(bool on);
    bool Follow() const { return FFollow; }

    // Find: the next match after the selection (forward) or the last one
    // before it, going round at the end; the match is selected and scrolled
    // to. False, with nothing changed, when there is none. Text is matched
    // within a line, case aside. Bytes are matched in the hex column of
    // dump lines ("hh:nn:ss.zzz | 0A 0D ... | chars"), also across the
    // lines of one run of dump lines; any other line ends a run.
    bool FindText(const QString& text, bool forward);
    bool FindBytes(std::string_view bytes, bool forward);

    std::function<void()> OnDblClick;

public slots:
    void copy() const;
    void cut();
    void paste();
    void selectAll();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    struct TPos {
        int Line = 0;
        int Col = 0;
        auto operator<=>(const TPos&) const = default;
    };
    // A line's first visual row and the column each further row starts at.
    struct TRowMap {
        std::vector<int> First;  // per line, and one past the end
        std::vector<int> Starts;  // per visual row: its first column
    };

    // Text editing at the caret, the selection replaced.
    void Insert(const QString& text);
    // An edit by offsets into PlainText(), as assistive tools make them: the
    // range (clamped to the text) replaced by the text, cleaned as typed
    // text is.
    void ReplaceRange(int start, int end, const QString& text);
    void RemoveSelection();
    void Remove(TPos from, TPos to);
    void AfterEdit();
    bool HasSelection() const { return FAnchor != FCaret; }
    QString TextBetween(TPos from, TPos to) const;
    void MoveCaret(TPos to, bool select);

    // Positions and rows.
    int Columns() const;
    void UpdateRows() const;
    int VisualRowOf(TPos p) const;
    TPos PosAtRow(int row, int col) const;
    int RowLength(int row) const;
    TPos PosAt(QPoint viewportPoint) const;
    TPos PosOfOffset(int offset) const;
    int OffsetOf(TPos p) const;
    int TotalRows() const;
    int VisibleRows() const;
    void EnsureCaretVisible();
    // Brings the view up to the text: rows, scroll bar, what to repaint.
    void UpdateView(bool toEnd);
    void ScheduleView();
    void InvalidateFrom(int line);
    void RepaintCaret();

    // Painting.
    void PaintRow(int row);

    std::vector<QString> FLines{QString()};
    int FLength = 0;
    TPos FCaret, FAnchor;
    int FShownLines = 1;
    bool FFollow = true;

    // Rows, kept for one width; lines from FRowsValidTo on are stale.
    mutable TRowMap FRows;
    mutable int FRowsValidTo = 0;
    mutable int FRowsColumns = -1;

    // The view's pending update: the first visual row whose content
    // changed (-1: none), or all of it.
    int FDirtyRow = -1;
    bool FDirtyAll = true;
    bool FToEnd = false;
    bool FToStart = false;
    bool FInUpdate = false;
    QTimer FFrame;
    QElapsedTimer FSinceView;

    bool FCaretOn = false;
    QTimer FBlink;
    bool FMouseSelecting = false;
    QImage FRowImage;

    friend class TDumpListAccessible;
};
