/*
 * Checks ParseHexBytes, which turns text of hexadecimal digit pairs either into bytes or into an
 * error message with empty Bytes. FormatHexBytes is its reverse.
 */
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HexBytes, ParsesBytesWithOrWithoutSpacesInEitherCase) {
    // The length 6 is given because the bytes hold zeros, where a plain literal would end.
    const struct {
        const char* text;
        std::string bytes;
    } kCases[] = {
        {"01 03 00 00 00 0A", std::string("\x01\x03\x00\x00\x00\x0A", 6)},
        {"0103", "\x01\x03"},
        {"  ff\tFe\r\n0a  ", "\xFF\xFE\x0A"},
        {"dEaD bEeF", "\xDE\xAD\xBE\xEF"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const THexParse parsed = ParseHexBytes(c.text);
        EXPECT_TRUE(parsed.Ok()) << parsed.Error;
        EXPECT_EQ(parsed.Bytes, c.bytes);
    }
}

TEST(HexBytes, NamesTheBadCharacterAndItsPosition) {
    // Positions count from 1 and by characters, so the two-byte UTF-8 letter in "00 0ę" is at 5.
    // "0 Z" reports the lone "0" rather than the "Z", because the fault at position 1 comes first.
    const struct {
        const char* text;
        const char* error;
    } kCases[] = {
        {"01 G3", "Niepoprawna cyfra szesnastkowa \u201EG\u201D na pozycji 4."},
        {"0x01", "Niepoprawna cyfra szesnastkowa \u201Ex\u201D na pozycji 2."},
        // A letter beyond ASCII is named whole.
        {"00 0\u0119", "Niepoprawna cyfra szesnastkowa \u201E\u0119\u201D na pozycji 5."},
        {"01,02", "Niepoprawna cyfra szesnastkowa \u201E,\u201D na pozycji 3."},
        // The first fault from the left is the one named.
        {"0Z 1", "Niepoprawna cyfra szesnastkowa \u201EZ\u201D na pozycji 2."},
        {"0 Z", "Niepełny bajt: cyfra \u201E0\u201D na pozycji 1 nie ma drugiej cyfry."},
        {"01 03 0", "Niepełny bajt: cyfra \u201E0\u201D na pozycji 7 nie ma drugiej cyfry."},
        {"010", "Niepełny bajt: cyfra \u201E0\u201D na pozycji 3 nie ma drugiej cyfry."},
        // Digits of one byte stand together.
        {"1 23", "Niepełny bajt: cyfra \u201E1\u201D na pozycji 1 nie ma drugiej cyfry."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const THexParse parsed = ParseHexBytes(c.text);
        EXPECT_EQ(parsed.Error, c.error);
        EXPECT_TRUE(parsed.Bytes.empty());
    }
}

TEST(HexBytes, FormatsWhatItParses) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Each byte becomes two upper-case digits, with one space between bytes and none at the end,
    // so the 256 bytes give 767 characters.
    const std::string text = FormatHexBytes(all);
    EXPECT_EQ(text.substr(0, 12), "00 01 02 03 ");
    EXPECT_EQ(text.substr(text.size() - 5), "FE FF");
    EXPECT_EQ(ParseHexBytes(text).Bytes, all);
    EXPECT_EQ(FormatHexBytes(""), "");
}

}  // namespace
