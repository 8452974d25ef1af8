#include "app/ByteText.h"
#include "app/TerminalFont.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>

namespace {

using terminal_font::Glyph;
using terminal_font::Has;
using terminal_font::TGlyph;

// The glyph as rows of '#' and '.', for failure messages.
std::string Art(char16_t ch) {
    std::string s = "U+" + QString::number(ch, 16).toUpper().rightJustified(4, u'0').toStdString() + "\n";
    for (std::uint8_t row : Glyph(ch)) {
        for (int x = terminal_font::kCellWidth - 1; x >= 0; --x) s += (row >> x) & 1 ? '#' : '.';
        s += '\n';
    }
    return s;
}

int Difference(const TGlyph& a, const TGlyph& b) {
    int n = 0;
    for (int y = 0; y < terminal_font::kCellHeight; ++y) n += std::popcount(static_cast<unsigned>(a[y] ^ b[y]));
    return n;
}

TEST(TerminalFont, EveryByteCharacterHasAGlyphWithinTheCell) {
    for (int b = 0; b < 256; ++b) {
        const char16_t ch = ByteToChar(static_cast<uint8_t>(b)).unicode();
        EXPECT_TRUE(Has(ch)) << "byte " << b << "\n" << Art(ch);
        for (std::uint8_t row : Glyph(ch)) EXPECT_LE(row, 0x1F) << "byte " << b << "\n" << Art(ch);
    }
    // A character outside the mapping has no glyph and gets the replacement.
    for (char16_t ch : {u'\n', u'\t', char16_t(0x00F1), char16_t(0x4E00), char16_t(0xFFFF)}) {
        EXPECT_FALSE(Has(ch)) << Art(ch);
        EXPECT_EQ(Glyph(ch), Glyph(0x4E00)) << Art(ch);
    }
    EXPECT_NE(Glyph(0x4E00), Glyph(u' '));
}

TEST(TerminalFont, HexDigitsDifferInAtLeastTwoPixels) {
    const std::u16string digits = u"0123456789ABCDEF";
    for (size_t i = 0; i < digits.size(); ++i) {
        for (size_t j = i + 1; j < digits.size(); ++j) {
            EXPECT_GE(Difference(Glyph(digits[i]), Glyph(digits[j])), 2)
                << Art(digits[i]) << Art(digits[j]);
        }
    }
}

// Pairs that look alike in any font; every other two byte characters, the
// printable ASCII among them, must be told apart.
bool AlikeEverywhere(char16_t a, char16_t b) {
    const std::pair<char16_t, char16_t> alike[] = {
        {u' ', 0x00A0},  // space, no-break space
        {u'-', 0x00AD},  // hyphen, soft hyphen
    };
    for (auto [x, y] : alike) {
        if ((a == x && b == y) || (a == y && b == x)) return true;
    }
    return false;
}

TEST(TerminalFont, DistinctCharactersHaveDistinctGlyphs) {
    std::map<TGlyph, char16_t> owner;
    for (int b = 0; b < 256; ++b) {
        const char16_t ch = ByteToChar(static_cast<uint8_t>(b)).unicode();
        const auto [it, fresh] = owner.emplace(Glyph(ch), ch);
        if (!fresh) {
            EXPECT_TRUE(AlikeEverywhere(it->second, ch)) << Art(it->second) << Art(ch);
        }
    }
}

}  // namespace
