#pragma once
// The one mapping between the 256 byte values and the characters the
// window's text boxes show. The serial line carries bytes; the widgets hold
// Unicode. Every place where bytes meet a widget goes through here, so that a
// saved dump is the list byte for byte and "Wyślij" sends exactly what the
// box shows.
//
// The mapping (one character per byte, each character for one byte only):
//   20h-7Eh   the ASCII characters themselves;
//   80h-FFh   the Windows-1250 (Polish) characters; its five unassigned
//             codes 81h, 83h, 88h, 90h, 98h show as the shade and block
//             glyphs U+2591, U+2592, U+2593, U+2588, U+2584;
//   00h-1Fh, 7Fh  the glyphs that classic fixed-pitch terminal fonts draw
//             for them (smileys, card suits, arrows, U+2302 for 7Fh), except
//             where such a glyph is already a Windows-1250 character:
//             00h U+2205, 07h U+2219, 14h U+204B, 15h U+2761.
//
// Line breaks: in a widget a line break stands for the two bytes CR LF and
// nothing else; a lone CR or LF is a character of its line, shown by its
// glyph (U+266A, U+25D9).
//
// Characters with no byte: text that reaches a widget from the keyboard or
// the clipboard is cleaned as it goes in (see CleanInput), and the same
// rule applies when text is turned into bytes: a raw control character
// (U+0000-U+001F, U+007F, as a pasted tab) stands for its own byte; a line
// separator is a line break; any other character without a byte becomes
// "?" (3Fh).

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

QChar ByteToChar(uint8_t b);
// The byte a character stands for, or -1 when it stands for none.
int CharToByte(char16_t c);

// Bytes to widget text: CR LF becomes '\n', every other byte its character.
QString BytesToText(std::string_view bytes);
// Appends one character per byte, with no line-break handling; for texts
// that hold no CR LF (a dump line never does).
void AppendByteChars(QString& out, std::string_view bytes);

// Widget text to bytes: '\n', U+2028 and U+2029 become CR LF.
std::string TextToBytes(QStringView text);

// Text as it may enter a widget: every character is one of the mapping or
// '\n'. CR LF, CR, LF and the line separators become '\n'.
QString CleanInput(QStringView text);
