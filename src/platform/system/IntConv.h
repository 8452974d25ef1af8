#pragma once
// The one integer conversion that every number typed into the window goes
// through.
//
// Accepted: leading blanks (spaces and tabs); an optional "-" or "+"; then
// either decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or
// "0X"; nothing after the digits. Anything else, the empty text included,
// fails with EConvertError "'%s' is not a valid integer value".
//
// Range: a decimal value must lie in -2147483648 .. 2147483647. A hexadecimal
// value is a 32-bit pattern: 0 .. FFFFFFFFh are accepted and taken as the
// signed 32-bit value with those bits, so "$FFFFFFFF" gives -1 and
// "$80000000" gives -2147483648; a sign applies to that value ("-$1" is -1).
// Larger hexadecimal values (more than 32 significant bits) fail.

#include <cstdint>
#include <string_view>

int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);
