// Find in the time line: a row's text, or bytes a port received or sent.

#include "app/TimeLineWindow.h"

#include "support/ByteSearch.h"

#include <QItemSelectionModel>
#include <QStringMatcher>
#include <QTreeView>

#include <algorithm>

namespace {

// A row's bytes sit at entry number * kSlots + index: an entry holds at most
// kMaxEntryBytes.
constexpr int64_t kSlots = TTimeLine::kMaxEntryBytes;

}  // namespace

// Starts one row past the current row, or just outside either end when no row is current, and
// wraps round. It makes at most `rows` tries, so each row is tested once. A row matches,
// case-insensitively, anywhere in its full shown text, stamp included. A text hit clears
// FFoundPlace, so a later byte search goes on from the row and not from an old byte match.
bool TTimeLineWindow::FindText(const QString& text, bool forward) {
    const int rows = FModel->rowCount();
    if (text.isEmpty() || rows == 0) return false;
    const QModelIndex current = FView->currentIndex();
    int row = current.isValid() ? current.row() : (forward ? -1 : rows);
    const QStringMatcher matcher(text, Qt::CaseInsensitive);
    QString line;
    TStampCache cache;
    for (int tried = 0; tried < rows; ++tried) {
        // Adding `rows` before the second modulo keeps the result in 0..rows-1 when stepping back
        // from row 0: with 5 rows, (-1 % 5 + 5) % 5 = 4.
        row = ((forward ? row + 1 : row - 1) % rows + rows) % rows;
        const std::optional<size_t> at = FModel->EntryOf(row);
        // Rows whose entry the store has dropped since the last sync have no text to search.
        if (!at) continue;
        line.clear();
        AppendTimeLineText(line, FStore.Entry(*at), &cache);
        if (matcher.indexIn(line) >= 0) {
            SelectRows({row});
            FFoundPlace.reset();
            return true;
        }
    }
    return false;
}

// Rebuilds the four streams from every row on each call, so a match can run across consecutive
// rows of one port and direction. Each byte's place is (first + row) * kSlots plus its index, so
// dividing a place by kSlots and subtracting `first` gives back its row.
bool TTimeLineWindow::FindBytes(std::string_view bytes, bool forward) {
    const int rows = FModel->rowCount();
    const auto first = static_cast<int64_t>(FModel->FirstNumber());
    // One stream per port and direction.
    TByteStream streams[2][2];
    for (int row = 0; row < rows; ++row) {
        const std::optional<size_t> at = FModel->EntryOf(row);
        if (!at) continue;
        const TTimeLineEntry& e = FStore.Entry(*at);
        const int port = e.Port & 1;
        switch (e.Kind) {
            case TSessionKind::Received:
            case TSessionKind::Sent: {
                // The bool index puts received bytes at 0 and sent bytes at 1.
                streams[port][e.Kind == TSessionKind::Sent].Add(e.Bytes, (first + row) * kSlots);
                break;
            }
            case TSessionKind::Opened:
            case TSessionKind::Closed:
            case TSessionKind::Unplugged:
            case TSessionKind::Reconnected:
                // A port opening, closing or reconnecting breaks both of its streams, so no match
                // joins bytes from either side of it.
                streams[port][0].Break();
                streams[port][1].Break();
                break;
            default: break;
        }
    }
    // Where the search goes on from: the last match while its row is
    // current, else the current row.
    const QModelIndex current = FView->currentIndex();
    int64_t from = forward ? INT64_MIN : INT64_MAX;
    // The last match still counts only while its row is current. Going forward, the search then
    // resumes one place past the match's start, which also finds overlapping matches; going
    // backward, it passes that start itself. Otherwise a forward search starts at the first slot
    // of the row after the current one, and a backward search at the current row's first slot.
    if (current.isValid() && FFoundPlace && *FFoundPlace / kSlots - first == current.row())
        from = forward ? *FFoundPlace + 1 : *FFoundPlace;
    else if (current.isValid())
        from = (first + current.row() + (forward ? 1 : 0)) * kSlots;

    // The nearest match of the four streams that way; else, going round,
    // the first (or last) of all.
    const TByteStream* in = nullptr;
    std::optional<TByteStream::TMatch> best;
    // The second pass, from the far end, is the wrap-round; it runs only when the first pass found
    // nothing.
    for (const int64_t start : {from, forward ? INT64_MIN : INT64_MAX}) {
        for (const auto& port : streams) {
            for (const TByteStream& s : port) {
                const auto match = s.Find(bytes, start, forward);
                // The four streams' matches are compared by place, so the nearest one in the
                // search's direction wins.
                if (match && (!best || (forward ? match->FirstPlace < best->FirstPlace
                                                : match->FirstPlace > best->FirstPlace))) {
                    best = match;
                    in = &s;
                }
            }
        }
        if (best) break;
    }
    if (!best) return false;
    std::vector<int> matched;
    // Each matched byte's place maps back to a row, and each row is kept once: a match spread over
    // three rows selects all three.
    for (size_t i = best->First; i < best->First + bytes.size(); ++i) {
        const int row = static_cast<int>(in->Place(i) / kSlots - first);
        if (matched.empty() || matched.back() != row) matched.push_back(row);
    }
    SelectRows(matched);
    // Remembered so that the next search goes on from this match.
    FFoundPlace = best->FirstPlace;
    return true;
}

// `rows` must not be empty, since its front becomes the current row. The current index is set with
// NoUpdate, so the selection is left alone until ClearAndSelect replaces it.
void TTimeLineWindow::SelectRows(const std::vector<int>& rows) {
    QItemSelection selection;
    for (const int row : rows) selection.select(FModel->index(row), FModel->index(row));
    QItemSelectionModel* model = FView->selectionModel();
    model->setCurrentIndex(FModel->index(rows.front()), QItemSelectionModel::NoUpdate);
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    FView->scrollTo(FModel->index(rows.front()));
}
