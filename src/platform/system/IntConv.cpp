/*
 * Converts text to a signed 32-bit integer. TryStrToInt skips blanks, reads a sign and a
 * hexadecimal prefix, then accumulates digits in 64 bits with a range check after each digit.
 * StrToInt wraps it and throws EConvertError on failure.
 */
#include "platform/system/IntConv.h"

#include "platform/system/Exceptions.h"
#include "platform/system/Format.h"

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool TryStrToInt(std::string_view s, int32_t& value) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Text of only blanks, a sign or a prefix, such as "-" or "$", fails here.
    if (i >= s.size()) return false;  // no digits at all
    uint64_t v = 0;
    if (hex) {
        for (; i < s.size(); ++i) {
            int d = HexDigit(s[i]);
            if (d < 0) return false;
            v = v * 16 + static_cast<uint64_t>(d);
            // Checking after every digit keeps v below 2^36, so the 64-bit accumulator never
            // overflows.
            if (v > 0xFFFFFFFFull) return false;
        }
        // A 32-bit pattern: values above 7FFFFFFFh wrap to negative.
        int32_t pattern = static_cast<int32_t>(static_cast<uint32_t>(v));
        // Negating in unsigned arithmetic avoids signed overflow. "-$80000000" stays -2147483648.
        value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(pattern)) : pattern;
        return true;
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0x80000000ull) return false;
    }
    if (negative) {
        value = static_cast<int32_t>(0u - static_cast<uint32_t>(v));
        return true;
    }
    if (v > 0x7FFFFFFFull) return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t StrToInt(std::string_view text) {
    int32_t v = 0;
    if (!TryStrToInt(text, v)) throw EConvertError(Format("'%s' is not a valid integer value", text));
    return v;
}
