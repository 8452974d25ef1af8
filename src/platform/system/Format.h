#pragma once
// Message formatting with the "%s" and "%d" directives (plus "%u" and "%%")
// that the system's texts use. A directive whose argument is missing or of the
// wrong kind raises EConvertError, as a bad format string is a programming error
// that must not pass unnoticed.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

class TFormatArg {
public:
    enum class Kind { Int, UInt, Str };
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    TFormatArg(T v) : FKind(Kind::Int), FInt(v) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
    TFormatArg(T v) : FKind(Kind::UInt), FUInt(v) {}
    TFormatArg(std::string_view s) : FKind(Kind::Str), FStr(s) {}
    TFormatArg(const std::string& s) : FKind(Kind::Str), FStr(s) {}
    TFormatArg(const char* s) : FKind(Kind::Str), FStr(s) {}

    Kind kind() const { return FKind; }
    int64_t asInt() const { return FInt; }
    uint64_t asUInt() const { return FUInt; }
    std::string_view asStr() const { return FStr; }

private:
    Kind FKind;
    int64_t FInt = 0;
    uint64_t FUInt = 0;
    std::string_view FStr;
};

std::string FormatArgs(std::string_view fmt, std::initializer_list<TFormatArg> args);

template <typename... A>
std::string Format(std::string_view fmt, const A&... args) {
    return FormatArgs(fmt, {TFormatArg(args)...});
}
