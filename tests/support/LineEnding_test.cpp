#include "support/LineEnding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The combo box lists the captions in the table's order, and a panel sends
// its text with the chosen row's bytes after it.
TEST(LineEnding, EachChoiceAppendsItsBytesUnderItsCaption) {
    const struct {
        TLineEnding ending;
        const char* sent;
        const char* caption;
    } kCases[] = {
        {TLineEnding::None, "AT", "brak"},
        {TLineEnding::Cr, "AT\r", "CR"},
        {TLineEnding::Lf, "AT\n", "LF"},
        {TLineEnding::CrLf, "AT\r\n", "CR LF"},
    };
    ASSERT_EQ(std::size(kLineEndings), std::size(kCases));
    for (size_t row = 0; row < std::size(kCases); ++row) {
        const auto& c = kCases[row];
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(kLineEndings[row].Ending, c.ending);
        EXPECT_EQ("AT" + std::string(LineEndingBytes(c.ending)), c.sent);
        EXPECT_STREQ(LineEndingCaption(c.ending), c.caption);
    }
}

}  // namespace
