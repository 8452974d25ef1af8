#include "app/TerminalFont.h"

namespace terminal_font {

namespace {
// An outlined box, for characters the face lacks.
constexpr TGlyph kReplacement = {0x00, 0x1F, 0x11, 0x11, 0x11, 0x11, 0x1F, 0x00};
}  // namespace

bool Has(char16_t) { return false; }

const TGlyph& Glyph(char16_t) { return kReplacement; }

}  // namespace terminal_font
