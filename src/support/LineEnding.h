#pragma once
// What "Wyślij" appends to the text it sends: a panel's choice, nothing
// by default. kLineEndings lists the choices in the order a combo box
// offers them, with their bytes and Polish captions.

#include <string_view>

enum class TLineEnding { None, Cr, Lf, CrLf };

struct TLineEndingChoice {
    TLineEnding Ending;
    std::string_view Bytes;
    const char* Caption;  // UTF-8
};

inline constexpr TLineEndingChoice kLineEndings[] = {
    {TLineEnding::None, "", "brak"},
    {TLineEnding::Cr, "\r", "CR"},
    {TLineEnding::Lf, "\n", "LF"},
    {TLineEnding::CrLf, "\r\n", "CR LF"},
};

// The table is looked up by the enumeration's value.
static_assert([] {
    int row = 0;
    for (const TLineEndingChoice& c : kLineEndings)
        if (static_cast<int>(c.Ending) != row++) return false;
    return true;
}());

constexpr std::string_view LineEndingBytes(TLineEnding ending) {
    return kLineEndings[static_cast<int>(ending)].Bytes;
}
constexpr const char* LineEndingCaption(TLineEnding ending) {
    return kLineEndings[static_cast<int>(ending)].Caption;
}
