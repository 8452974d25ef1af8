/*
 * Parses typed hex into bytes by walking the text one UTF-8 character at a time, so an error names
 * the whole character and its position as the user counts it. It also formats bytes back in the
 * form they are typed.
 */
#include "support/HexBytes.h"

#include <cstdint>

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the UTF-8 character starting at `text[at]`: a character is
// named whole in a message. A byte that starts no character counts as one.
size_t CharLength(std::string_view text, size_t at) {
    const auto lead = static_cast<uint8_t>(text[at]);
    // A lead byte of 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A short or broken
    // sequence counts as one byte, so the walk always advances; 0xC3 0xB3 is one character.
    const size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    if (at + n > text.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<uint8_t>(text[at + k]) & 0xC0) != 0x80) return 1;
    return n;
}

std::string Quoted(std::string_view character) { return "\u201E" + std::string(character) + "\u201D"; }

}  // namespace

THexParse ParseHexBytes(std::string_view text) {
    THexParse out;
    out.Bytes.reserve(text.size() / 2);
    size_t position = 0;  // in characters
    int high = -1;        // the first digit of a byte, while its second is awaited
    size_t highPosition = 0, highAt = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = CharLength(text, at);
        ++position;
        const char c = text[at];
        const int value = length == 1 ? DigitValue(c) : -1;
        if (value < 0 && !(length == 1 && IsBlank(c))) {
            out.Error = "Niepoprawna cyfra szesnastkowa " + Quoted(text.substr(at, length)) + " na pozycji " +
                        std::to_string(position) + ".";
            break;
        }
        if (value >= 0 && high < 0) {
            high = value;
            highPosition = position;
            highAt = at;
        } else if (value >= 0) {
            out.Bytes.push_back(static_cast<char>(high << 4 | value));
            high = -1;
        } else if (high >= 0) {
            // The lone digit is reported below as an incomplete byte: "0 1" stops here and names
            // position 1.
            break;  // a blank after a lone digit
        }
        at += length;
    }
    if (out.Error.empty() && high >= 0) {
        out.Error = "Niepełny bajt: cyfra " + Quoted(text.substr(highAt, 1)) + " na pozycji " +
                    std::to_string(highPosition) + " nie ma drugiej cyfry.";
    }
    // No partial bytes are returned: "01 0G" fails at position 5 and yields nothing.
    if (!out.Error.empty()) out.Bytes.clear();
    return out;
}

std::string FormatHexBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        // A space goes before every byte but the first, so empty input gives an empty string.
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}
