// The integer conversion on arbitrary texts: it never crashes, it accepts
// exactly what a plain reference parser accepts, with the same value, and
// what it accepts survives a round trip through its decimal and hexadecimal
// spellings.

#include "platform/system/Exceptions.h"
#include "platform/system/IntConv.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "intconv: %s for text of %zu bytes: '", what, text.size());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fprintf(stderr, "'\n");
    std::abort();
}

bool AllOf(std::string_view s, const char* set) {
    return s.find_first_not_of(set) == std::string_view::npos;
}

// Written from the rules, not from the implementation: strtoull does the
// arithmetic once the text has been split into sign, base and digits.
std::optional<int32_t> Reference(std::string_view s) {
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string_view::npos) return std::nullopt;
    s.remove_prefix(i);
    bool negative = false;
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.starts_with("$") || s.starts_with("x") || s.starts_with("X")) {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    if (!AllOf(s, base == 16 ? "0123456789abcdefABCDEF" : "0123456789")) return std::nullopt;

    const std::string digits(s);
    errno = 0;
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
    if (errno == ERANGE) return std::nullopt;
    if (base == 16) {
        if (v > 0xFFFFFFFFull) return std::nullopt;
        const auto pattern = static_cast<uint32_t>(v);
        return static_cast<int32_t>(negative ? 0u - pattern : pattern);
    }
    if (negative) {
        if (v > 0x80000000ull) return std::nullopt;
        return static_cast<int32_t>(0u - static_cast<uint32_t>(v));
    }
    if (v > 0x7FFFFFFFull) return std::nullopt;
    return static_cast<int32_t>(v);
}

void ExpectConverts(const std::string& text, int32_t want) {
    int32_t got = 0;
    if (!TryStrToInt(text, got) || got != want) Fail("round trip lost the value", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> want = Reference(text);

    int32_t got = 0;
    const bool accepted = TryStrToInt(text, got);
    if (accepted != want.has_value())
        Fail(accepted ? "accepted, reference rejects" : "rejected, reference accepts", text);
    if (accepted && got != *want) Fail("value differs from the reference", text);

    // StrToInt agrees with TryStrToInt and reports the text unchanged.
    try {
        const int32_t v = StrToInt(text);
        if (!accepted || v != got) Fail("StrToInt disagrees with TryStrToInt", text);
    } catch (const EConvertError& e) {
        if (accepted) Fail("StrToInt threw on an accepted text", text);
        if (e.Message() != "'" + std::string(text) + "' is not a valid integer value")
            Fail("wrong error message", text);
    }

    if (accepted) {
        ExpectConverts(std::to_string(got), got);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<uint32_t>(got));
        ExpectConverts(std::string("$") + hex, got);
        ExpectConverts(std::string(" \t0x") + hex, got);
        // A sign on a hex pattern negates the pattern's value, wrapping at 32 bits.
        const auto negated = static_cast<int32_t>(0u - static_cast<uint32_t>(got));
        ExpectConverts(std::string("-x") + hex, negated);
    }
    return 0;
}
