#include "support/ByteSearch.h"

#include <algorithm>
#include <functional>

void TByteStream::Add(uint8_t byte, int64_t place) {
    FBytes.push_back(static_cast<char>(byte));
    FPlaces.push_back(place);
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
        size_t begin = FRunStarts[run];
        if (forward) {
            begin = static_cast<size_t>(std::lower_bound(FPlaces.begin() + static_cast<ptrdiff_t>(begin),
                                                         FPlaces.begin() + static_cast<ptrdiff_t>(end), from) -
                                        FPlaces.begin());
        }
        for (auto at = FBytes.begin() + static_cast<ptrdiff_t>(begin);;) {
            const auto hit = std::search(at, FBytes.begin() + static_cast<ptrdiff_t>(end), searcher);
            if (hit == FBytes.begin() + static_cast<ptrdiff_t>(end)) break;
            const auto first = static_cast<size_t>(hit - FBytes.begin());
            if (forward) return TMatch{first, FPlaces[first], FPlaces[first + needle.size() - 1]};
            if (FPlaces[first] >= from) return found;
            found = TMatch{first, FPlaces[first], FPlaces[first + needle.size() - 1]};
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
