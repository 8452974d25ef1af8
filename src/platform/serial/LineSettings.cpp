/*
 * Converts a line's rate and frame to and from text like "115200 8E1" through the header's tables,
 * and copies them into and out of a DCB. Parsing takes the last word as the frame and the one
 * before it as the rate, then peels data bits, parity and stop bits off the frame in that order.
 */
#include "platform/serial/LineSettings.h"

#include <cctype>

namespace {

template <size_t N>
const char* CodeOf(const TLineChoice (&table)[N], uint8_t value) {
    const TLineChoice* c = FindLineChoice(table, value);
    // A value with no row is written "?", which no table's code is, so such text never parses
    // back.
    return c ? c->code : "?";
}

// The row whose code begins `text`, the longest first ("1.5" before "1");
// `text` moves past it.
template <size_t N>
const TLineChoice* TakeCode(const TLineChoice (&table)[N], std::string_view& text) {
    const TLineChoice* best = nullptr;
    size_t bestLength = 0;
    for (const TLineChoice& c : table) {
        const std::string_view code = c.code;
        // Only a code longer than the best so far and no longer than the remaining text is tried,
        // so "1.5" wins over "1" whatever the table order.
        if (code.size() <= bestLength || text.size() < code.size()) continue;
        bool same = true;
        for (size_t i = 0; i < code.size(); ++i)
            same = same && std::toupper(static_cast<unsigned char>(text[i])) == code[i];
        if (same) {
            best = &c;
            bestLength = code.size();
        }
    }
    text.remove_prefix(bestLength);
    return best;
}

bool IsSeparator(char c) { return c == ' ' || c == ','; }

}  // namespace

std::string LineFormatText(const TLineFormat& f) {
    return std::to_string(f.Rate) + " " + CodeOf(kDataBits, f.DataBits) + CodeOf(kParities, f.Parity) +
           CodeOf(kStopBits, f.StopBits);
}

std::optional<TLineFormat> ParseLineFormat(std::string_view text) {
    // The frame is the last word, the rate the one before it.
    const size_t frameAt = text.find_last_of(" ,");
    // No separator, or one at the very start, leaves no word for the rate: "8N1" alone gives
    // nothing.
    if (frameAt == std::string_view::npos || frameAt == 0) return std::nullopt;
    std::string_view frame = text.substr(frameAt + 1);
    size_t rateAt = frameAt;
    while (rateAt > 0 && !IsSeparator(text[rateAt - 1])) --rateAt;
    const std::string_view rate = text.substr(rateAt, frameAt - rateAt);
    // One to nine digits with no leading zero gives 1 to 999,999,999, which fits uint32_t and
    // rules out a rate of 0.
    if (rate.empty() || rate.size() > 9 || rate[0] == '0') return std::nullopt;
    TLineFormat f;
    f.Rate = 0;
    for (const char c : rate) {
        if (c < '0' || c > '9') return std::nullopt;
        f.Rate = f.Rate * 10 + static_cast<uint32_t>(c - '0');
    }
    const TLineChoice* bits = TakeCode(kDataBits, frame);
    const TLineChoice* parity = bits ? TakeCode(kParities, frame) : nullptr;
    const TLineChoice* stop = parity ? TakeCode(kStopBits, frame) : nullptr;
    // Every part must match and the frame must be used up: "9600 8N12" leaves "2" and fails.
    if (!stop || !frame.empty()) return std::nullopt;
    f.DataBits = bits->value;
    f.Parity = parity->value;
    f.StopBits = stop->value;
    return f;
}

TLineFormat LineFormatOf(const DCB& dcb) { return {dcb.BaudRate, dcb.ByteSize, dcb.Parity, dcb.StopBits}; }

void SetLineFormat(DCB& dcb, const TLineFormat& f) {
    dcb.BaudRate = f.Rate;
    dcb.ByteSize = f.DataBits;
    dcb.Parity = f.Parity;
    dcb.StopBits = f.StopBits;
}
