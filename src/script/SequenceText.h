#pragma once
// The texts a test sequence reads and writes: line settings ("115200 8N1"),
// bytes written in hex ("01 03 00 0A"), and bytes quoted for a message
// ("PIN\r\n"). Pure functions, no port.

#include "platform/serial/SerialTypes.h"

#include <optional>
#include <string>
#include <string_view>

// "RATE FORMAT [FLOW]": RATE a whole number from 50 to 4000000; FORMAT the
// data bits (5 to 8), the parity (N, E, O, M, S) and the stop bits (1, 1.5,
// 2), as "8N1" or "7E1.5"; FLOW none (the default), rtscts, dtrdsr or
// xonxoff. Letters in either case. A block with those fields set and the
// rest as a port's default; nothing for any other text.
std::optional<DCB> ParseLineSettings(std::string_view text);

// Pairs of hex digits, with spaces (or nothing) between the bytes:
// "01 03 00 0A", "0103000A". Nothing for an odd digit or another character.
std::optional<std::string> ParseHexBytes(std::string_view text);

// The bytes in double quotes as a Lua string literal would write them:
// printable ASCII as it is, \r \n \t \" \\ and \xNN for the rest. Past
// `limit` bytes the end is cut and said ("... (1200 bytes)").
std::string QuoteBytes(std::string_view bytes, size_t limit = 160);
