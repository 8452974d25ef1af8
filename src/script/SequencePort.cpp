/*
 * Keeps a port's unconsumed received bytes in one string beside ascending (offset, arrival) marks:
 * Add appends a piece, ArrivalOf binary-searches for a byte's mark, and Consume drops a prefix and
 * shifts the marks back so offsets stay relative to the string's start.
 */
#include "script/SequencePort.h"

#include <algorithm>

void TReceivedBytes::Add(std::string_view bytes, int64_t arrivalNs) {
    if (bytes.empty()) return;
    // A new mark only when the stamp changes, so two pieces in a row stamped alike share one mark.
    if (FMarks.empty() || FMarks.back().second != arrivalNs) FMarks.emplace_back(FBytes.size(), arrivalNs);
    FBytes.append(bytes);
    if (FBytes.size() > kMaxBytes) Consume(FBytes.size() - kMaxBytes);
}

int64_t TReceivedBytes::ArrivalOf(size_t index) const {
    // The last piece that begins at or before the byte.
    const auto after = std::upper_bound(FMarks.begin(), FMarks.end(), index,
                                        [](size_t i, const std::pair<size_t, int64_t>& m) { return i < m.first; });
    return after == FMarks.begin() ? 0 : std::prev(after)->second;
}

void TReceivedBytes::Consume(size_t count) {
    count = std::min(count, FBytes.size());
    if (count == 0) return;
    // The piece that holds the new first byte keeps its time.
    const int64_t first = count < FBytes.size() ? ArrivalOf(count) : 0;
    FBytes.erase(0, count);
    std::vector<std::pair<size_t, int64_t>> marks;
    if (!FBytes.empty()) marks.emplace_back(0, first);
    for (const auto& [offset, ns] : FMarks)
        if (offset > count) marks.emplace_back(offset - count, ns);
    FMarks = std::move(marks);
}
