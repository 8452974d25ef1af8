#pragma once
// Bytes typed as hex digits, as a transmit box takes them: "01 03 00 0A",
// spaces optional between bytes ("0103000A"), either case. A byte is two
// digits next to each other; blanks (space, tab, line breaks) only separate.

#include <string>
#include <string_view>

struct THexParse {
    std::string Bytes;
    // Empty when the text was good; else why not, in Polish, naming the
    // character and its position (counted in characters from 1).
    std::string Error;
    bool Ok() const { return Error.empty(); }
};

// `text` is UTF-8, as typed.
THexParse ParseHexBytes(std::string_view text);

// "01 03 00 0A": two upper-case digits per byte, one space between.
std::string FormatHexBytes(std::string_view bytes);
