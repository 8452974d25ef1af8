/*
 * Checks the two-way mapping between bytes and the characters shown for them. Each of the 256
 * bytes gets its own visible character and maps back to the same byte. The high half follows
 * Windows-1250, and control bytes show as terminal glyphs. Text turns into bytes the same way, and
 * only CR LF becomes a line break. Characters with no byte become "?", and CleanInput reshapes
 * typed input into the widget's form.
 */
#include "app/ByteText.h"

#include <gtest/gtest.h>

#include <set>

namespace {

QString U(const char16_t* s) { return QString::fromUtf16(s); }

// All 256 byte values in ascending order; 0x0A comes before 0x0D, so the string holds no CR LF
// pair.
std::string AllBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
}

TEST(ByteText, EveryByteHasItsOwnCharacterAndComesBack) {
    std::set<char16_t> seen;
    for (int b = 0; b < 256; ++b) {
        const QChar c = ByteToChar(static_cast<uint8_t>(b));
        // insert's second is false when an earlier byte already produced this character, which
        // flags a duplicate.
        EXPECT_TRUE(seen.insert(c.unicode()).second) << "byte " << b << " shares its character";
        EXPECT_EQ(CharToByte(c.unicode()), b);
        // Visible: no control character, no line break in the widget.
        EXPECT_FALSE(c.category() == QChar::Other_Control) << "byte " << b;
    }
    EXPECT_EQ(CharToByte(u'\n'), -1);
    EXPECT_EQ(CharToByte(0x00F1), -1);  // n with tilde: not in the Polish set
}

TEST(ByteText, HighHalfIsWindows1250AndControlsAreTerminalGlyphs) {
    const struct {
        uint8_t Byte;
        char16_t Char;
    } cases[] = {
        {0x41, u'A'},   {0x20, u' '},   {0x7E, u'~'},   {0xA5, 0x0104}, {0xB9, 0x0105},
        {0xCA, 0x0118}, {0xEA, 0x0119}, {0xA3, 0x0141}, {0xB3, 0x0142}, {0x8C, 0x015A},
        {0x9C, 0x015B}, {0x8F, 0x0179}, {0x9F, 0x017A}, {0xAF, 0x017B}, {0xBF, 0x017C},
        {0xD3, 0x00D3}, {0xF3, 0x00F3}, {0x80, 0x20AC}, {0xFF, 0x02D9}, {0xA0, 0x00A0},
        {0x01, 0x263A}, {0x0D, 0x266A}, {0x0A, 0x25D9}, {0x1B, 0x2190}, {0x7F, 0x2302},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteToChar(c.Byte).unicode(), c.Char) << int(c.Byte);
}

TEST(ByteText, OnlyCrLfIsALineBreak) {
    const struct {
        std::string Bytes;
        QString Text;
    } cases[] = {
        {"AB\r\nCD", QStringLiteral("AB\nCD")},
        {"AB\r\n", QStringLiteral("AB\n")},
        {"A\rB", U(u"A\u266AB")},
        {"A\nB", U(u"A\u25D9B")},
        {"\n\r", U(u"\u25D9\u266A")},
        {"\r\r\n", U(u"\u266A\n")},
    };
    // Each case is checked both ways, so a lone CR or LF must survive as its glyph: "\r\r\n" gives
    // the CR glyph, then one break.
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToText(c.Bytes), c.Text) << c.Bytes;
        EXPECT_EQ(TextToBytes(c.Text), c.Bytes) << c.Bytes;
    }
    const std::string all = AllBytes();
    EXPECT_EQ(TextToBytes(BytesToText(all)), all);
}

TEST(ByteText, CharactersWithoutAByte) {
    // Paragraph and line separators are line breaks; raw control characters
    // stand for their own byte; anything else becomes "?", one per character.
    EXPECT_EQ(TextToBytes(U(u"a\u2029b\u2028c")), "a\r\nb\r\nc");
    EXPECT_EQ(TextToBytes(U(u"\t\x1b")), "\t\x1b");
    EXPECT_EQ(TextToBytes(U(u"ñ")), "?");
    // The four UTF-8 bytes decode to a single character, so exactly one "?" replaces them.
    EXPECT_EQ(TextToBytes(QString::fromUtf8("x\xF0\x9F\x98\x80y")), "x?y");

    EXPECT_EQ(CleanInput(U(u"a\r\nb\rc\u2028d")), QStringLiteral("a\nb\nc\nd"));
    // Unlike TextToBytes, CleanInput turns a raw tab into a glyph, keeps the Polish letter, and
    // replaces the unmapped one with "?".
    EXPECT_EQ(CleanInput(U(u"\tżñ")), U(u"\u25CBż?"));
}

}  // namespace
