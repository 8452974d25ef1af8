/*
 * Checks TByteStream searches, where each byte carries a place and Break splits the stream into
 * runs that a match may not cross. Stream builds the test data, Find looks one way from a place,
 * and FindWrapping also goes round the end. Each result gives the first and last places of the
 * matched bytes.
 */
#include "support/ByteSearch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Runs of bytes, byte i at place 10 * i, added in blocks of at most two.
TByteStream Stream(std::initializer_list<std::string> runs) {
    TByteStream stream;
    int64_t place = 0;
    for (const std::string& run : runs) {
        // Two-byte blocks make the "AB" at byte 1 straddle the blocks "xA" and "BC", so a match
        // must join Add blocks while still stopping at a Break.
        for (size_t at = 0; at < run.size(); at += 2) {
            const std::string block = run.substr(at, 2);
            stream.Add(block, place, 10);
            place += 10 * static_cast<int64_t>(block.size());
        }
        stream.Break();
    }
    return stream;
}

TEST(ByteSearch, FindsNextAndPreviousFromAPlaceAndGoesRound) {
    // "AB" at bytes 1, 4 and 9; "BC" at 2, and at 5-6 across a break,
    // which is no match.
    const TByteStream stream = Stream({"xABCAB", "Cyy", "AB"});
    // With 10 places per byte, "AB" sits at 10, 40 and 90. A backward search from 90 still finds
    // 90, so the starting place counts in both directions. Forward from 91 nothing is left until
    // going round to 10.
    const struct {
        int64_t from;
        bool forward;
        std::optional<int64_t> match;      // first place, without going round
        int64_t wrapping;                  // first place, going round
    } kCases[] = {
        {0, true, 10, 10},   {10, true, 10, 10},    {11, true, 40, 40}, {41, true, 90, 90},
        {91, true, {}, 10},  {100, false, 90, 90},  {90, false, 40, 40}, {40, false, 10, 10},
        {10, false, {}, 90}, {INT64_MIN, true, 10, 10}, {INT64_MAX, false, 90, 90},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.from << (c.forward ? " forward" : " backward"));
        const auto match = stream.Find("AB", c.from, c.forward);
        ASSERT_EQ(match.has_value(), c.match.has_value());
        if (match) {
            EXPECT_EQ(match->FirstPlace, *c.match);
            EXPECT_EQ(match->LastPlace, *c.match + 10);
            EXPECT_EQ(stream.Place(match->First), match->FirstPlace);
        }
        ASSERT_TRUE(stream.FindWrapping("AB", c.from, c.forward));
        EXPECT_EQ(stream.FindWrapping("AB", c.from, c.forward)->FirstPlace, c.wrapping);
    }
    // Bytes of two runs never match together.
    EXPECT_EQ(stream.Find("BC", 0, true)->FirstPlace, 20);
    EXPECT_EQ(stream.Find("BC", 21, true), std::nullopt);
    EXPECT_EQ(stream.FindWrapping("BCy", 0, true), std::nullopt);
    EXPECT_EQ(stream.FindWrapping("", 0, true), std::nullopt);
    EXPECT_EQ(TByteStream().FindWrapping("A", 0, false), std::nullopt);
}

TEST(ByteSearch, OverlappingMatchesAreEachFound) {
    const TByteStream stream = Stream({"AAAA"});
    EXPECT_EQ(stream.Find("AA", 1, true)->FirstPlace, 10);
    EXPECT_EQ(stream.Find("AA", 11, true)->FirstPlace, 20);
    EXPECT_EQ(stream.Find("AA", 21, false)->FirstPlace, 20);
    // From 30 backward no match can start at 30, as no byte follows it, so the search falls back
    // to 20.
    EXPECT_EQ(stream.Find("AA", 30, false)->FirstPlace, 20);
    EXPECT_EQ(stream.Find("AA", 21, true), std::nullopt);
}

}  // namespace
