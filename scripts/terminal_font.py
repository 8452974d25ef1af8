#!/usr/bin/env python3
"""Writes the glyph table of src/app/TerminalFont.cpp, the dump list's face.

The glyphs come from the misc-fixed 5x8 face of the X11 core fonts (public
domain; Debian's xfonts-base installs it as
/usr/share/fonts/X11/misc/5x8.pcf.gz), read from the compressed PCF file
directly. The characters are the 256 of the byte mapping in
src/app/ByteText.cpp (the space among them). A glyph that face lacks, or that reads
badly at 1:1, is drawn here by hand (HAND_DRAWN below) and wins over the
source's.

    python3 scripts/terminal_font.py [/usr/share/fonts/X11/misc/5x8.pcf.gz]

Only regenerating needs xfonts-base; the build uses the committed table.
"""

import gzip
import pathlib
import re
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_SOURCE = "/usr/share/fonts/X11/misc/5x8.pcf.gz"
WIDTH, HEIGHT = 5, 8

# PCF table types and format bits.
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_ACCELERATORS = 1 << 1
PCF_BYTE_MSB = 1 << 2
PCF_BIT_MSB = 1 << 3
PCF_COMPRESSED_METRICS = 0x100


class Table:
    def __init__(self, data, offset):
        self.data = data
        self.fmt, = struct.unpack_from("<i", data, offset)
        self.pos = offset + 4
        self.order = ">" if self.fmt & PCF_BYTE_MSB else "<"

    def read(self, code):
        code = self.order + code
        values = struct.unpack_from(code, self.data, self.pos)
        self.pos += struct.calcsize(code)
        return values


def read_pcf(path):
    """Returns {code point: rows} with each glyph placed in a 5 x 8 cell."""
    raw = pathlib.Path(path).read_bytes()
    data = gzip.decompress(raw) if raw[:2] == b"\x1f\x8b" else raw
    if data[:4] != b"\x01fcp":
        sys.exit(f"{path}: not a PCF font")
    count, = struct.unpack_from("<i", data, 4)
    offsets = {}
    for i in range(count):
        kind, _fmt, _size, offset = struct.unpack_from("<iiii", data, 8 + 16 * i)
        offsets[kind] = offset

    accel = Table(data, offsets.get(PCF_BDF_ACCELERATORS, offsets.get(PCF_ACCELERATORS)))
    accel.read("8B")
    font_ascent, font_descent = accel.read("ii")
    if font_ascent + font_descent != HEIGHT:
        sys.exit(f"{path}: a {font_ascent + font_descent}-pixel face, not {HEIGHT}")

    t = Table(data, offsets[PCF_METRICS])
    metrics = []
    if t.fmt & PCF_COMPRESSED_METRICS:
        n, = t.read("h")
        for _ in range(n):
            metrics.append(tuple(v - 0x80 for v in t.read("5B")))
    else:
        n, = t.read("i")
        for _ in range(n):
            metrics.append(t.read("5h")[:5])
            t.read("H")

    t = Table(data, offsets[PCF_BITMAPS])
    if not t.fmt & PCF_BIT_MSB or (t.fmt >> 4) & 3:
        sys.exit(f"{path}: bitmap layout {t.fmt:#x} not handled")
    n, = t.read("i")
    starts = t.read(f"{n}i")
    sizes = t.read("4i")
    bits = data[t.pos:t.pos + sizes[t.fmt & 3]]
    pad = 1 << (t.fmt & 3)

    t = Table(data, offsets[PCF_BDF_ENCODINGS])
    min2, max2, min1, max1, _default = t.read("5h")
    span = max2 - min2 + 1
    indices = t.read(f"{span * (max1 - min1 + 1)}H")

    glyphs = {}
    for i, index in enumerate(indices):
        if index == 0xFFFF:
            continue
        code = ((min1 + i // span) << 8) | (min2 + i % span)
        left, right, _advance, ascent, descent = metrics[index]
        stride = ((right - left + 7) // 8 + pad - 1) // pad * pad
        rows = [0] * HEIGHT
        for y in range(ascent + descent):
            cell_y = font_ascent - ascent + y
            for x in range(right - left):
                byte = bits[starts[index] + y * stride + x // 8]
                if byte & (0x80 >> (x % 8)):
                    cell_x = left + x
                    if not (0 <= cell_x < WIDTH and 0 <= cell_y < HEIGHT):
                        sys.exit(f"{path}: U+{code:04X} leaves the {WIDTH} x {HEIGHT} cell")
                    rows[cell_y] |= 1 << (WIDTH - 1 - cell_x)
        glyphs[code] = rows
    return glyphs


def wanted_characters():
    """The 256 characters of the byte mapping, by byte."""
    text = (ROOT / "src/app/ByteText.cpp").read_text()

    def array(name):
        body = re.search(name + r"\[\d+\] = \{(.*?)\};", text, re.S).group(1)
        body = re.sub(r"//[^\n]*", "", body)
        return [int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]+", body)]

    control = array("kControlGlyphs")
    high = array("kHighChars")
    delete = int(re.search(r"kDelGlyph = (0x[0-9A-Fa-f]+)", text).group(1), 16)
    chars = control + list(range(0x20, 0x7F)) + [delete] + high
    if len(chars) != 256:
        sys.exit("src/app/ByteText.cpp: the mapping did not parse")
    return chars


def art(*rows):
    """Rows of '#' and '.', five a row, to the table's row bytes."""
    assert len(rows) == HEIGHT and all(len(r) == WIDTH for r in rows)
    return [int(r.replace("#", "1").replace(".", "0"), 2) for r in rows]


# Glyphs drawn here: the ones the source lacks, and changes to its own.
HAND_DRAWN = {
    # The source draws the hyphen and the en dash alike; the hyphen is now
    # the shortest of hyphen, en dash and em dash.
    0x002D: art(".....",
                ".....",
                ".....",
                ".....",
                ".###.",
                ".....",
                ".....",
                "....."),
    # Reversed pilcrow: the source's pilcrow, mirrored.
    0x204B: art(".....",
                "####.",
                "#.###",
                "#.###",
                "#.##.",
                "#.#..",
                "#.#..",
                "....."),
    # Curved stem paragraph sign: a solid bowl whose stem bends down-left.
    0x2761: art(".....",
                ".####",
                "###.#",
                "###.#",
                ".##.#",
                "...#.",
                "..#..",
                ".#..."),
}


def character_name(code):
    import unicodedata
    return unicodedata.name(chr(code), f"U+{code:04X}").lower()


def table_lines(glyphs):
    lines = []
    for code in sorted(set(wanted_characters())):
        rows = HAND_DRAWN.get(code, glyphs.get(code))
        if rows is None:
            sys.exit(f"the source lacks U+{code:04X}: draw it in HAND_DRAWN")
        note = " (drawn here)" if code in HAND_DRAWN else ""
        values = ", ".join(f"0x{r:02X}" for r in rows)
        lines.append(f"    {{0x{code:04X}, {{{values}}}}},  // {character_name(code)}{note}\n")
    return lines


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_SOURCE
    lines = table_lines(read_pcf(source))
    target = ROOT / "src/app/TerminalFont.cpp"
    text = target.read_text().splitlines(keepends=True)
    begin = next(i for i, l in enumerate(text) if "BEGIN GENERATED" in l)
    end = next(i for i, l in enumerate(text) if "END GENERATED" in l)
    target.write_text("".join(text[:begin + 1] + lines + text[end:]))
    print(f"{target.relative_to(ROOT)}: {len(lines)} glyphs")


if __name__ == "__main__":
    main()
