/*
 * Checks THistoryWalk, which steps through entries held newest first. Older saves the typed text
 * on the first step, Newer past the newest gives that text back and sets Index to -1, and Reset
 * starts over.
 */
#include "support/HistoryWalk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Text = std::optional<std::string>;

TEST(HistoryWalk, GoesBackAndForthAndReturnsToWhatWasTyped) {
    const std::vector<std::string> entries = {"newest", "middle", "oldest"};
    THistoryWalk walk;
    EXPECT_EQ(walk.Newer(entries), std::nullopt);
    EXPECT_EQ(walk.Older(entries, "typed"), Text("newest"));
    EXPECT_EQ(walk.Older(entries, "newest"), Text("middle"));
    EXPECT_EQ(walk.Older(entries, "middle"), Text("oldest"));
    EXPECT_EQ(walk.Older(entries, "oldest"), std::nullopt);
    // At the oldest entry a further Older gives nothing and leaves the index at 2.
    EXPECT_EQ(walk.Index(), 2);
    EXPECT_EQ(walk.Newer(entries), Text("middle"));
    EXPECT_EQ(walk.Newer(entries), Text("newest"));
    EXPECT_EQ(walk.Newer(entries), Text("typed"));
    EXPECT_EQ(walk.Index(), -1);
    EXPECT_EQ(walk.Newer(entries), std::nullopt);

    // A send ends the walk: the next one starts at the newest again.
    walk.Older(entries, "x");
    walk.Older(entries, "y");
    walk.Reset();
    EXPECT_EQ(walk.Older(entries, "z"), Text("newest"));
    // Newer from the newest gives back the typed text without reading the list, so an empty list
    // works.
    EXPECT_EQ(walk.Newer({}), Text("z"));
    EXPECT_EQ(THistoryWalk().Older({}, "typed"), std::nullopt);
}

}  // namespace
