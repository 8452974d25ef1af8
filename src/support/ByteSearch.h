#pragma once
// Finding bytes in what a list shows as hex: the list hands over its bytes,
// a line or a row at a time, each with its place (where it stands in the
// list, growing from byte to byte), in runs; a match lies within one run,
// so it never joins bytes that did not follow each other on the line.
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

    // Bytes that follow the ones added before: the k-th at place + k *
    // step. Places grow: each is above the one before.
    void Add(std::string_view bytes, int64_t place, int64_t step = 1);
    // The next byte starts a new run.
    void Break();
    size_t Size() const { return FBytes.size(); }
    int64_t Place(size_t index) const;

    // Forward: the first match whose first byte's place is `from` or
    // later; backward: the last match whose first byte is before `from`.
    // No match for an empty needle.
    std::optional<TMatch> Find(std::string_view needle, int64_t from, bool forward) const;
    // The same, and when there is none that way, the first match of all
    // (forward) or the last (backward): the search goes round.
    std::optional<TMatch> FindWrapping(std::string_view needle, int64_t from, bool forward) const;

private:
    // The bytes of one Add: a place for each byte would cost eight times
    // the bytes.
    struct TBlock {
        size_t First;
        int64_t Place;
        int64_t Step;
    };
    const TBlock& BlockOf(size_t index) const;
    // The first byte of [begin, end) whose place is `place` or later.
    size_t FirstAtOrAfter(int64_t place, size_t begin, size_t end) const;

    std::string FBytes;
    std::vector<TBlock> FBlocks;
    std::vector<size_t> FRunStarts{0};
};
