// The list's view: rows at the list's width, the scroll bar, what to repaint,
// and the painting itself from the bitmap face.

#include "app/DumpList.h"

#include "app/ByteText.h"
#include "app/TerminalFont.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstring>

namespace {

// One frame at 60 Hz: the view follows added lines at most this often.
constexpr int kFrameMs = 16;
// A blank pixel row between text rows.
constexpr int kRowGap = 1;

using terminal_font::kCellHeight;
using terminal_font::kCellWidth;
constexpr int kCellPixels = kCellWidth * kCellHeight;

// The characters met so far, each with its slot in the atlases. The shapes
// do not depend on colour, so one index serves every atlas.
class TGlyphIndex {
public:
    int Slot(char16_t ch) {
        int& slot = FSlots[ch];
        if (slot < 0) {
            slot = static_cast<int>(FChars.size());
            FChars.push_back(ch);
        }
        return slot;
    }
    int Count() const { return static_cast<int>(FChars.size()); }
    char16_t Char(int slot) const { return FChars[static_cast<size_t>(slot)]; }

private:
    std::vector<int> FSlots = std::vector<int>(0x10000, -1);
    std::vector<char16_t> FChars;
};

TGlyphIndex& Glyphs() {
    static TGlyphIndex index;
    return index;
}

// Every glyph met so far in one pair of colours, 5 x 8 pixels each, rendered
// once; painting copies them.
class TGlyphAtlas {
public:
    const uint32_t* Pixels(int slot, QRgb ink, QRgb paper) {
        if (ink != FInk || paper != FPaper) {
            FInk = ink;
            FPaper = paper;
            FPixels.clear();
        }
        while (static_cast<int>(FPixels.size()) <= slot * kCellPixels) Render(static_cast<int>(FPixels.size()) / kCellPixels);
        return FPixels.data() + static_cast<ptrdiff_t>(slot) * kCellPixels;
    }

private:
    void Render(int slot) {
        const terminal_font::TGlyph& glyph = terminal_font::Glyph(Glyphs().Char(slot));
        for (int y = 0; y < kCellHeight; ++y)
            for (int x = 0; x < kCellWidth; ++x)
                FPixels.push_back((glyph[static_cast<size_t>(y)] >> (kCellWidth - 1 - x)) & 1 ? FInk : FPaper);
    }

    QRgb FInk = 0, FPaper = 0;
    std::vector<uint32_t> FPixels;
};

// Whether a character may end a row: the row breaks after a space.
bool BreaksAfter(QChar c) { return c == QChar(u' '); }

}  // namespace

QSize TDumpList::CellSize() { return {kCellWidth, kCellHeight}; }
int TDumpList::RowHeight() { return kCellHeight + kRowGap; }

// --- Rows -------------------------------------------------------------------

int TDumpList::Columns() const { return std::max(1, (viewport()->width() - kMarginLeft) / kCellWidth); }

void TDumpList::InvalidateFrom(int line) { FRowsValidTo = std::min(FRowsValidTo, line); }

void TDumpList::UpdateRows() const {
    const int columns = Columns();
    if (columns != FRowsColumns) {
        FRowsColumns = columns;
        FRowsValidTo = 0;
    }
    const int lines = static_cast<int>(FLines.size());
    if (FRowsValidTo >= lines && static_cast<int>(FRows.First.size()) == lines + 1) return;
    const int from = std::min(FRowsValidTo, lines);
    const int firstRow = from == 0 ? 0 : FRows.First[static_cast<size_t>(from)];
    FRows.First.resize(static_cast<size_t>(from));
    FRows.Starts.resize(static_cast<size_t>(firstRow));
    for (int l = from; l < lines; ++l) {
        FRows.First.push_back(static_cast<int>(FRows.Starts.size()));
        const QString& line = FLines[static_cast<size_t>(l)];
        const int size = static_cast<int>(line.size());
        int start = 0;
        FRows.Starts.push_back(0);
        while (size - start > columns) {
            // After the last space that still fits, else at the width.
            int end = start + columns;
            for (int k = end - 1; k > start; --k) {
                if (BreaksAfter(line.at(k))) {
                    end = k + 1;
                    break;
                }
            }
            start = end;
            FRows.Starts.push_back(start);
        }
    }
    FRows.First.push_back(static_cast<int>(FRows.Starts.size()));
    FRowsValidTo = lines;
}

int TDumpList::TotalRows() const {
    UpdateRows();
    return static_cast<int>(FRows.Starts.size());
}

int TDumpList::VisibleRows() const { return std::max(1, (viewport()->height() - kMarginTop) / RowHeight()); }

int TDumpList::RowCount() const {
    const int rows = TotalRows();
    return FLines.back().isEmpty() ? rows - 1 : rows;
}

// The line a visual row belongs to.
static int LineOfRow(const std::vector<int>& first, int row) {
    return static_cast<int>(std::upper_bound(first.begin(), first.end(), row) - first.begin()) - 1;
}

int TDumpList::RowLength(int row) const {
    const int line = LineOfRow(FRows.First, row);
    const int end = row + 1 < FRows.First[static_cast<size_t>(line) + 1]
                        ? FRows.Starts[static_cast<size_t>(row) + 1]
                        : static_cast<int>(FLines[static_cast<size_t>(line)].size());
    return end - FRows.Starts[static_cast<size_t>(row)];
}

std::string TDumpList::Row(int index) const {
    if (index < 0 || index >= RowCount()) return {};
    const int line = LineOfRow(FRows.First, index);
    return TextToBytes(QStringView(FLines[static_cast<size_t>(line)])
                             .mid(FRows.Starts[static_cast<size_t>(index)], RowLength(index)));
}

int TDumpList::VisualRowOf(TPos p) const {
    int row = FRows.First[static_cast<size_t>(p.Line)];
    const int last = FRows.First[static_cast<size_t>(p.Line) + 1] - 1;
    while (row < last && FRows.Starts[static_cast<size_t>(row) + 1] <= p.Col) ++row;
    return row;
}

TDumpList::TPos TDumpList::PosAtRow(int row, int col) const {
    const int line = LineOfRow(FRows.First, row);
    return {line, FRows.Starts[static_cast<size_t>(row)] + std::clamp(col, 0, RowLength(row))};
}

TDumpList::TPos TDumpList::PosAt(QPoint p) const {
    UpdateRows();
    const int row = std::clamp(verticalScrollBar()->value() + (p.y() - kMarginTop) / RowHeight(), 0, TotalRows() - 1);
    // The nearer edge of the cell.
    const int col = (p.x() - kMarginLeft + kCellWidth / 2) / kCellWidth;
    return PosAtRow(row, col);
}

// --- Keeping the view up to date --------------------------------------------

void TDumpList::ScheduleView() {
    if (FFrame.isActive()) return;
    // Right away when the view was last brought up a frame ago or more;
    // events that come faster are gathered into one update per frame.
    const qint64 since = FSinceView.isValid() ? FSinceView.elapsed() : kFrameMs;
    if (since >= kFrameMs) UpdateView(FToEnd);
    else FFrame.start(static_cast<int>(kFrameMs - since));
}

void TDumpList::UpdateView(bool toEnd) {
    FFrame.stop();
    FSinceView.start();
    FToEnd = false;
    FShownLines = static_cast<int>(FLines.size());
    QScrollBar* bar = verticalScrollBar();
    const int oldTop = bar->value();
    const int rows = TotalRows();
    const int visible = VisibleRows();
    FInUpdate = true;
    bar->setPageStep(visible);
    bar->setSingleStep(1);
    bar->setRange(0, std::max(0, rows - visible));
    if (FToStart) bar->setValue(0);
    if (toEnd) bar->setValue(bar->maximum());
    FToStart = false;
    FInUpdate = false;
    // The caret moved with the added lines: it shows steadily for a while,
    // as after any move.
    if (toEnd && FBlink.isActive()) {
        FCaretOn = true;
        FBlink.start();
    }
    const int top = bar->value();
    const int shift = top - oldTop;
    if (FDirtyAll || std::abs(shift) >= visible || hasFocus()) {
        viewport()->update();
    } else {
        // What stays in view moves; the rows from the first changed one down
        // are painted.
        if (shift != 0) viewport()->scroll(0, -shift * RowHeight());
        if (FDirtyRow >= 0) {
            const int y = std::max(0, kMarginTop + (FDirtyRow - top) * RowHeight());
            if (y < viewport()->height()) viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
        }
    }
    FDirtyAll = false;
    FDirtyRow = -1;
}

void TDumpList::EnsureCaretVisible() {
    UpdateRows();
    const int row = VisualRowOf(FCaret);
    QScrollBar* bar = verticalScrollBar();
    if (row < bar->value()) bar->setValue(row);
    else if (row >= bar->value() + VisibleRows()) bar->setValue(row - VisibleRows() + 1);
}

void TDumpList::RepaintCaret() {
    UpdateRows();
    const int y = kMarginTop + (VisualRowOf(FCaret) - verticalScrollBar()->value()) * RowHeight();
    viewport()->update(0, y, viewport()->width(), RowHeight());
}

void TDumpList::scrollContentsBy(int, int dy) {
    if (FInUpdate) return;
    if (std::abs(dy) >= VisibleRows()) viewport()->update();
    else viewport()->scroll(0, dy * RowHeight());
}

void TDumpList::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    FDirtyAll = true;
    UpdateView(false);
}

// --- Painting -----------------------------------------------------------

void TDumpList::paintEvent(QPaintEvent* e) {
    UpdateRows();
    QPainter painter(viewport());
    const QRect area = e->rect();
    const int top = verticalScrollBar()->value();
    const int rows = TotalRows();
    const int width = viewport()->width();
    if (FRowImage.width() != width) FRowImage = QImage(width, RowHeight(), QImage::Format_RGB32);
    const QColor paper = palette().color(QPalette::Base);
    // The strip above the first row.
    if (area.top() < kMarginTop) painter.fillRect(0, 0, width, kMarginTop, paper);
    const int firstRow = top + std::max(0, (area.top() - kMarginTop) / RowHeight());
    for (int row = firstRow;; ++row) {
        const int y = kMarginTop + (row - top) * RowHeight();
        if (y > area.bottom()) break;
        if (row >= rows) {
            painter.fillRect(0, y, width, viewport()->height() - y, paper);
            break;
        }
        PaintRow(row);
        painter.drawImage(0, y, FRowImage);
    }
}

// The row, glyph by glyph, into the row image: each glyph is the atlas's
// copy, so a character looks the same wherever it stands.
void TDumpList::PaintRow(int row) {
    static TGlyphAtlas plain, selected;
    const QPalette& pal = palette();
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    const QRgb ink = pal.color(group, QPalette::Text).rgb(), paper = pal.color(group, QPalette::Base).rgb();
    const QRgb selInk = pal.color(group, QPalette::HighlightedText).rgb();
    const QRgb selPaper = pal.color(group, QPalette::Highlight).rgb();
    FRowImage.fill(paper);

    const int line = LineOfRow(FRows.First, row);
    const QString& text = FLines[static_cast<size_t>(line)];
    const int start = FRows.Starts[static_cast<size_t>(row)];
    const int length = RowLength(row);
    TPos from = std::min(FAnchor, FCaret), to = std::max(FAnchor, FCaret);
    const int width = FRowImage.width();
    for (int i = 0; i < length; ++i) {
        const int x = kMarginLeft + i * kCellWidth;
        if (x + kCellWidth > width) break;
        const TPos at{line, start + i};
        const bool inSelection = from <= at && at < to;
        const int slot = Glyphs().Slot(text.at(start + i).unicode());
        const uint32_t* glyph = inSelection ? selected.Pixels(slot, selInk, selPaper) : plain.Pixels(slot, ink, paper);
        for (int gy = 0; gy < kCellHeight; ++gy)
            std::memcpy(reinterpret_cast<uint32_t*>(FRowImage.scanLine(gy)) + x, glyph + gy * kCellWidth,
                        kCellWidth * sizeof(uint32_t));
    }
    if (FCaretOn && hasFocus() && VisualRowOf(FCaret) == row) {
        const int x = kMarginLeft + (FCaret.Col - start) * kCellWidth - 1;
        if (x >= 0 && x < width)
            for (int gy = 0; gy < RowHeight(); ++gy) reinterpret_cast<uint32_t*>(FRowImage.scanLine(gy))[x] = ink;
    }
}
