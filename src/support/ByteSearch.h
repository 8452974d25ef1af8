#pragma once
// Finding bytes in what a list shows as hex: the list hands over its bytes,
// each with its place (where it stands in the list, growing from byte to
// byte), in runs; a match lies within one run, so it never joins bytes
// that did not follow each other on the line.
//
// Not thread-safe; made and searched by one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TByteStream {
public:
    struct TMatch {
        size_t First = 0;  // index of the first byte matched
        int64_t FirstPlace = 0;
        int64_t LastPlace = 0;  // the place of the last byte matched
    };

    // Places grow: each is above the one before.
    void Add(uint8_t byte, int64_t place);
    // The next byte starts a new run.
    void Break();
    size_t Size() const { return FBytes.size(); }
    int64_t Place(size_t index) const { return FPlaces[index]; }

    // Forward: the first match whose first byte's place is `from` or
    // later; backward: the last match whose first byte is before `from`.
    // No match for an empty needle.
    std::optional<TMatch> Find(std::string_view needle, int64_t from, bool forward) const;
    // The same, and when there is none that way, the first match of all
    // (forward) or the last (backward): the search goes round.
    std::optional<TMatch> FindWrapping(std::string_view needle, int64_t from, bool forward) const;

private:
    std::string FBytes;
    std::vector<int64_t> FPlaces;
    std::vector<size_t> FRunStarts{0};
};
