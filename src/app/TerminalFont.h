#pragma once
// The dump list's face: a fixed-pitch bitmap font of 5 x 8 pixel cells, drawn
// pixel for pixel in two colours. Every character the list can show (the 256
// of ByteText.h) has a glyph of its own; the hex digits differ from each other
// in at least two pixels, so 8 and B, 0 and D read apart at a glance.

#include <array>
#include <cstdint>

namespace terminal_font {

inline constexpr int kCellWidth = 5;
inline constexpr int kCellHeight = 8;

// Rows from the top; in each row bit 4 (0x10) is the leftmost pixel and bit 0
// the rightmost.
using TGlyph = std::array<std::uint8_t, kCellHeight>;

// Whether the face has a glyph of its own for the character.
bool Has(char16_t ch);
// The character's glyph; one the face lacks gets the replacement glyph.
const TGlyph& Glyph(char16_t ch);

}  // namespace terminal_font
