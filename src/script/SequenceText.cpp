/*
 * Parses line-settings text into a DCB and hex text into bytes, and quotes bytes for messages; the
 * functions keep no state and reject any text they cannot read whole by returning nothing.
 */
#include "script/SequenceText.h"

#include "platform/serial/LineSettings.h"
#include "platform/serial/SerialPortBase.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace {

// Splits on runs of whitespace, so leading, trailing and repeated spaces give no empty words.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const size_t from = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > from) words.push_back(text.substr(from, i - from));
    }
    return words;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// These tables map the format's parity letter, stop-bit text and flow name to the platform's
// values; a lookup that matches no row rejects the whole text.
constexpr struct {
    char letter;
    uint8_t parity;
} kParityLetters[] = {{'n', NOPARITY}, {'o', ODDPARITY}, {'e', EVENPARITY}, {'m', MARKPARITY}, {'s', SPACEPARITY}};

constexpr struct {
    const char* text;
    uint8_t stopBits;
} kStopTexts[] = {{"1", ONESTOPBIT}, {"1.5", ONE5STOPBITS}, {"2", TWOSTOPBITS}};

constexpr struct {
    const char* name;
    TFlowMode mode;
} kFlowNames[] = {{"none", kFlowNone}, {"xonxoff", kFlowXOnXOff}, {"rtscts", kFlowRtsCts}, {"dtrdsr", kFlowDtrDsr}};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<DCB> ParseLineSettings(std::string_view text) {
    const std::vector<std::string_view> words = Words(text);
    // Two words (rate, format) or three (plus flow); empty text or a fourth word fails.
    if (words.size() < 2 || words.size() > 3) return std::nullopt;
    uint32_t rate = 0;
    const std::string_view r = words[0];
    // from_chars must consume the whole word, so "9600x" and "-9600" fail, as do an overflowing
    // number and a rate outside 50 to 4000000.
    const auto [end, error] = std::from_chars(r.data(), r.data() + r.size(), rate);
    if (error != std::errc() || end != r.data() + r.size() || rate < 50 || rate > 4'000'000) return std::nullopt;

    const std::string format = Lower(words[1]);
    // At least data bits, parity letter and one stop-bit character; e.g. "8n1" gives ByteSize 8,
    // the 'n' row and stop text "1".
    if (format.size() < 3 || format[0] < '5' || format[0] > '8') return std::nullopt;
    DCB dcb = DefaultDcb();
    dcb.BaudRate = rate;
    dcb.ByteSize = static_cast<uint8_t>(format[0] - '0');
    bool parity = false;
    for (const auto& p : kParityLetters)
        if (format[1] == p.letter) {
            dcb.Parity = p.parity;
            parity = true;
        }
    if (!parity) return std::nullopt;
    bool stop = false;
    for (const auto& s : kStopTexts)
        if (format.substr(2) == s.text) {
            dcb.StopBits = s.stopBits;
            stop = true;
        }
    if (!stop) return std::nullopt;

    TFlowMode flow = kFlowNone;
    if (words.size() == 3) {
        const std::string name = Lower(words[2]);
        bool known = false;
        for (const auto& f : kFlowNames)
            if (name == f.name) {
                flow = f.mode;
                known = true;
            }
        if (!known) return std::nullopt;
    }
    // Every flow control's bits off, then the chosen one's on.
    for (const TFlowModeRow& row : kFlowModes) dcb.Flags &= ~row.bits;
    // kFlowModes is indexed by the TFlowMode value, which is kFlowNone when no third word was
    // given.
    dcb.Flags |= kFlowModes[flow].bits;
    return dcb;
}

std::optional<std::string> ParseHexBytes(std::string_view text) {
    std::string bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        // A digit with no partner fails: a trailing "A" runs off the end, and "0 1" fails below
        // because a space is not a hex digit, so a byte's two digits must touch.
        if (i + 1 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // E.g. "0A" gives 0*16+10, byte 10; empty or all-space text gives an empty string, not
        // nothing.
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

std::string QuoteBytes(std::string_view bytes, size_t limit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    // Only the first `limit` bytes are written; an escaped byte counts as one against the limit,
    // however long its escape.
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\r': quoted += "\\r"; break;
            case '\n': quoted += "\\n"; break;
            case '\t': quoted += "\\t"; break;
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            default:
                // Printable ASCII 0x20 to 0x7E goes as it is; any other byte, e.g. 0x1B, is
                // written from its two nibbles as \x1B.
                if (c >= 0x20 && c < 0x7F) {
                    quoted.push_back(static_cast<char>(c));
                } else {
                    quoted += "\\x";
                    quoted.push_back(kHex[c >> 4]);
                    quoted.push_back(kHex[c & 15]);
                }
        }
    }
    quoted += "\"";
    // The note counts every byte, e.g. 1200 bytes with limit 160 quote 160 and add "... (1200
    // bytes)".
    if (bytes.size() > limit) quoted += "... (" + std::to_string(bytes.size()) + " bytes)";
    return quoted;
}
