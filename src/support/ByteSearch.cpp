/*
 * Keeps the added bytes in one string, plus one block per Add holding its first index, place and
 * step, so a byte's place is computed rather than stored. Run starts are indexes into that string.
 * Both lookups binary-search the blocks, and each run is searched separately with a
 * Boyer–Moore–Horspool searcher.
 */
#include "support/ByteSearch.h"

#include <algorithm>
#include <functional>

void TByteStream::Add(std::string_view bytes, int64_t place, int64_t step) {
    // An empty block would share its First with the next block, so BlockOf could never pick it.
    if (bytes.empty()) return;
    FBlocks.push_back({FBytes.size(), place, step});
    FBytes.append(bytes);
}

const TByteStream::TBlock& TByteStream::BlockOf(size_t index) const {
    // The first block that starts after index, less one, is the block holding it. Blocks at 0 and
    // 4 with index 5: upper_bound gives the end, so the block at 4.
    return *(std::upper_bound(FBlocks.begin(), FBlocks.end(), index,
                              [](size_t i, const TBlock& b) { return i < b.First; }) -
             1);
}

int64_t TByteStream::Place(size_t index) const {
    const TBlock& b = BlockOf(index);
    return b.Place + static_cast<int64_t>(index - b.First) * b.Step;
}

size_t TByteStream::FirstAtOrAfter(int64_t place, size_t begin, size_t end) const {
    const auto after = std::upper_bound(FBlocks.begin(), FBlocks.end(), place,
                                        [](int64_t p, const TBlock& b) { return p < b.Place; });
    size_t index = 0;
    if (after != FBlocks.begin()) {
        const TBlock& b = *(after - 1);
        // Rounded up: the first byte of the block at `place` or later. The
        // distance is not negative, and unsigned it cannot overflow.
        const uint64_t distance = static_cast<uint64_t>(place) - static_cast<uint64_t>(b.Place);
        const auto step = static_cast<uint64_t>(b.Step);
        // Take a block at place 100, step 3, bytes 0..4, with the next block from index 5. Place
        // 107 gives k = 3 (place 109). Place 118 gives k = 6, capped at 5, which is the next
        // block's first byte.
        const uint64_t k = distance / step + (distance % step != 0);
        const size_t blockEnd = after == FBlocks.end() ? FBytes.size() : after->First;
        index = b.First + static_cast<size_t>(std::min<uint64_t>(k, blockEnd - b.First));
    }
    return std::clamp(index, begin, end);
}

void TByteStream::Break() {
    if (FRunStarts.back() != FBytes.size()) FRunStarts.push_back(FBytes.size());
}

std::optional<TByteStream::TMatch> TByteStream::Find(std::string_view needle, int64_t from, bool forward) const {
    if (needle.empty()) return std::nullopt;
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    std::optional<TMatch> found;
    for (size_t run = 0; run < FRunStarts.size(); ++run) {
        const size_t end = run + 1 < FRunStarts.size() ? FRunStarts[run + 1] : FBytes.size();
        // Forward, the run is searched from the first byte at `from` on.
        const size_t begin = forward ? FirstAtOrAfter(from, FRunStarts[run], end) : FRunStarts[run];
        for (auto at = FBytes.begin() + static_cast<ptrdiff_t>(begin);;) {
            const auto hit = std::search(at, FBytes.begin() + static_cast<ptrdiff_t>(end), searcher);
            if (hit == FBytes.begin() + static_cast<ptrdiff_t>(end)) break;
            const auto first = static_cast<size_t>(hit - FBytes.begin());
            const TMatch match{first, Place(first), Place(first + needle.size() - 1)};
            if (forward) return match;
            // Places grow with the index, so once a match starts at from or later, all later ones
            // do too, and the one kept is the answer.
            if (match.FirstPlace >= from) return found;
            found = match;
            at = hit + 1;
        }
    }
    return found;
}

std::optional<TByteStream::TMatch> TByteStream::FindWrapping(std::string_view needle, int64_t from,
                                                             bool forward) const {
    if (auto match = Find(needle, from, forward)) return match;
    return Find(needle, forward ? INT64_MIN : INT64_MAX, forward);
}
