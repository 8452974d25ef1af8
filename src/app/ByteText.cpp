/*
 * Builds two lookup tables once, on first use, from the glyph arrays: byte to character, and
 * character to byte plus one. Every conversion reads these shared tables. Bytes become text by
 * pairing CR LF into '\n'. Text becomes bytes, or cleaned text, by checking each code unit in a
 * fixed order: a surrogate pair first, then a line break, then a mapped character, and last the
 * fallback. CleanInput follows TextToBytes's rules but keeps characters, so each character it
 * returns has a byte or is '\n'.
 */
#include "app/ByteText.h"

#include <array>

namespace {

// Characters for 00h-1Fh.
constexpr char16_t kControlGlyphs[32] = {
    0x2205, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2219,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x204B, 0x2761, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

constexpr char16_t kDelGlyph = 0x2302;

// Characters for 80h-FFh: Windows-1250, with glyphs on its unassigned codes.
constexpr char16_t kHighChars[128] = {
    0x20AC, 0x2591, 0x201A, 0x2592, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x2593, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x2588, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x2584, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

struct TTables {
    std::array<char16_t, 256> ToChar{};
    // Indexed by UTF-16 code unit: byte + 1, or 0 for "no byte".
    std::array<uint16_t, 65536> ToByte{};

    TTables() {
        for (int b = 0; b < 256; ++b) {
            char16_t c;
            if (b < 0x20) c = kControlGlyphs[b];
            else if (b < 0x7F) c = static_cast<char16_t>(b);
            else if (b == 0x7F) c = kDelGlyph;
            else c = kHighChars[b - 0x80];
            ToChar[b] = c;
            // Stores the byte plus one, so the zero the array starts with still means "no byte"
            // and byte 00h can be told apart from it. For example, byte 41h puts 42h at index 41h,
            // and CharToByte subtracts the one again.
            ToByte[c] = static_cast<uint16_t>(b + 1);
        }
    }
};

// A function-local static is built on its first call, and the language makes that first build
// happen only once even across threads. The reverse table takes 128 KiB.
const TTables& Tables() {
    static const TTables t;
    return t;
}

bool IsLineBreak(char16_t c) { return c == u'\n' || c == 0x2028 || c == 0x2029; }

// A character outside the 16-bit range takes two code units; it is one
// character without a byte.
bool IsPairStart(QStringView text, qsizetype i) {
    // A high surrogate at the end of the text, or one not followed by a low surrogate, is not a
    // pair. It goes through the remaining branches like any other code unit.
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
}

// The byte for a character that is not in the mapping.
uint8_t FallbackByte(char16_t c) {
    // A raw control character such as a pasted tab (09h) keeps its own value. Every other unmapped
    // character gives 3Fh.
    if (c < 0x20 || c == 0x7F) return static_cast<uint8_t>(c);
    return '?';
}

}  // namespace

QChar ByteToChar(uint8_t b) { return QChar(Tables().ToChar[b]); }

// A code unit with no entry reads 0, so the result is -1.
int CharToByte(char16_t c) { return static_cast<int>(Tables().ToByte[c]) - 1; }

void AppendByteChars(QString& out, std::string_view bytes) {
    const auto& t = Tables();
    const qsizetype start = out.size();
    // Sizes the string once and writes through data(), keeping whatever out already held before
    // start.
    out.resize(start + static_cast<qsizetype>(bytes.size()));
    QChar* dst = out.data() + start;
    for (char ch : bytes) *dst++ = QChar(t.ToChar[static_cast<uint8_t>(ch)]);
}

QString BytesToText(std::string_view bytes) {
    const auto& t = Tables();
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        // A CR counts as a line break only when an LF follows it. Bytes 41h 0Dh 0Ah 42h give "A",
        // '\n', "B". A lone 0Dh or 0Ah, or a CR as the last byte, is shown by its glyph.
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out.append(QChar(u'\n'));
            ++i;
        } else {
            out.append(QChar(t.ToChar[b]));
        }
    }
    return out;
}

std::string TextToBytes(QStringView text) {
    const auto& t = Tables();
    std::string out;
    // The slack covers some growth, because each line break turns one character into two bytes.
    out.reserve(static_cast<size_t>(text.size()) + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (IsPairStart(text, i)) {
            out.push_back('?');
            // Skips the low half, so the whole pair gives a single '?'.
            ++i;
        } else if (IsLineBreak(c)) {
            out.append("\r\n");
        } else if (uint16_t b = t.ToByte[c]) {
            out.push_back(static_cast<char>(b - 1));
        } else {
            out.push_back(static_cast<char>(FallbackByte(c)));
        }
    }
    return out;
}

QString CleanInput(QStringView text) {
    const auto& t = Tables();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (IsPairStart(text, i)) {
            out.append(QChar(u'?'));
            ++i;
        } else if (c == u'\r') {
            // Here a lone CR also becomes a line break, just as a CR LF pair does. BytesToText
            // instead shows a lone CR byte as its glyph.
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out.append(QChar(u'\n'));
        } else if (IsLineBreak(c)) {
            out.append(QChar(u'\n'));
        } else if (t.ToByte[c]) {
            out.append(QChar(c));
        } else {
            // An unmapped control character is replaced by the glyph of its own byte. A pasted tab
            // therefore shows as the glyph for 09h and later converts back to 09h.
            out.append(QChar(t.ToChar[FallbackByte(c)]));
        }
    }
    return out;
}
