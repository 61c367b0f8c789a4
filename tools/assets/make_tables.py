#!/usr/bin/env python3
"""Turns the intro's editable asset files into one C++ source of tables.

Reads the glyph font, the count-down figures, the banner and the text pages
(plain text, see the comments at the top of each file), embeds the picture's
PCX body and the two song modules byte for byte, and writes the definitions
that src/assets/assets.h declares. A malformed input stops with
"file:line: what is wrong" and exit code 1; nothing is written then.
"""
import argparse
import os
import re
import sys

PCX_HEADER_SIZE = 128
PALETTE_TRAILER_SIZE = 769  # marker 0x0C and 256 x 3 palette bytes

GLYPH_COLUMNS, GLYPH_ROWS = 8, 10
FONT_VALUES = {".": 1, "#": 31}  # background and ink palette entries
BLANK_GLYPH = 53

FIGURE_ORDER = "9876543210"
DOT_COLUMNS, DOT_ROWS = 9, 8
DIGIT_VALUES = {".": 0, "#": 4}

BANNER_ROWS, BANNER_COLUMNS = 8, 63
BANNER_VALUES = {".": 0, "b": 1, "g": 2, "r": 3, "#": 4}
BANNER_SYMBOL = {v: k for k, v in BANNER_VALUES.items()}
END_BLOCK_CODES = (3, 3, 3, 4, 4, 2, 2, 2)  # by row: red over white over green
LEFT_END, RIGHT_END = range(0, 9), range(54, 63)
LETTER_COLUMNS = {11 + 7 * k + c for k in range(6) for c in range(5)}

PAGE_COUNT, PAGE_LINES, LINE_LENGTH = 5, 10, 18


class AssetError(Exception):
    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: {message}" if line else f"{path}: {message}")


def glyph_of(code):
    """Glyph index that the pager shows for a character code, or None."""
    if 0x41 <= code <= 0x5A:
        return code - 0x41
    if 0x61 <= code <= 0x7A:
        return code - 0x61
    if 0x21 <= code <= 0x3B:
        return code - 7
    if code == 0x20:
        return BLANK_GLYPH
    if code == 0x3F:
        return 54
    return None


def glyph_names():
    names = [chr(0x41 + i) for i in range(26)] + [chr(c) for c in range(0x21, 0x3C)]
    return names + ["blank", "?"]


def read_lines(path):
    """(line number, text) of every line that is neither blank nor a comment."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise AssetError(path, 0, f"cannot read: {e.strerror}")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        line = raw[:e.start].count(b"\n") + 1
        raise AssetError(path, line, "not UTF-8 text")
    for number, line in enumerate(text.split("\n"), start=1):
        line = line.rstrip("\r")
        stripped = line.strip()
        if not stripped or stripped.startswith(";"):
            continue
        yield number, line


def sections(path, keyword, names):
    """Splits a file into sections that each start with 'KEYWORD NAME', in the
    order given by names; yields (name, header line number, [(number, line)])."""
    current = None
    body = []
    expected = iter(names)
    last_line = 0
    for number, line in read_lines(path):
        last_line = number
        words = line.split()
        if words[0] == keyword:
            if current is not None:
                yield current[0], current[1], body
            want = next(expected, None)
            got = " ".join(words[1:])
            if want is None:
                raise AssetError(path, number, f"one '{keyword}' too many: {len(names)} expected")
            if got != want:
                raise AssetError(path, number, f"'{keyword} {got}' out of order: expected '{keyword} {want}'")
            current = (want, number)
            body = []
        elif current is None:
            raise AssetError(path, number, f"data before the first '{keyword}' line")
        else:
            body.append((number, line))
    if current is not None:
        yield current[0], current[1], body
    missing = list(expected)
    if missing:
        raise AssetError(path, last_line, f"{len(names) - len(missing)} {keyword}s, expected {len(names)} "
                         f"(missing '{keyword} {missing[0]}')")


def parse_grid(path, what, header_line, body, width, height, values):
    """Rows of symbols -> list of rows of values, checking size and symbols."""
    if len(body) != height:
        number = body[height][0] if len(body) > height else header_line
        raise AssetError(path, number, f"{what} has {len(body)} rows, expected {height}")
    grid = []
    for number, line in body:
        row = line.rstrip()
        if len(row) != width:
            raise AssetError(path, number, f"row is {len(row)} characters wide, expected {width}")
        for column, ch in enumerate(row):
            if ch not in values:
                allowed = " ".join(f"'{k}'" for k in values)
                raise AssetError(path, number, f"unknown character '{ch}' in column {column} (allowed: {allowed})")
        grid.append([values[ch] for ch in row])
    return grid


def parse_font(path):
    glyphs = []
    for index, (name, header_line, body) in enumerate(sections(path, "glyph", [
            f"{i} {n}" for i, n in enumerate(glyph_names())])):
        grid = parse_grid(path, f"glyph {name}", header_line, body, GLYPH_COLUMNS, GLYPH_ROWS, FONT_VALUES)
        for (number, _), row in zip(body, grid):
            if row[GLYPH_COLUMNS - 1] != FONT_VALUES["."]:
                raise AssetError(path, number, f"glyph {name}: the last column must be background '.'")
        if any(v != FONT_VALUES["."] for v in grid[GLYPH_ROWS - 1]):
            raise AssetError(path, body[GLYPH_ROWS - 1][0], f"glyph {name}: the last row must be background '.'")
        if index == BLANK_GLYPH and any(v != FONT_VALUES["."] for row in grid for v in row):
            raise AssetError(path, header_line, f"glyph {name} must be background only")
        glyphs.append(grid)
    return glyphs


def parse_digits(path):
    figures = []
    for name, header_line, body in sections(path, "figure", list(FIGURE_ORDER)):
        grid = parse_grid(path, f"figure {name}", header_line, body, DOT_COLUMNS, DOT_ROWS, DIGIT_VALUES)
        if grid[0][0] != 0:
            raise AssetError(path, body[0][0], f"figure {name}: the top-left dot must stay dark '.'")
        figures.append([v for row in grid for v in row])
    return figures


def parse_banner(path):
    rows = []
    last_line = 0
    for number, line in read_lines(path):
        last_line = number
        m = re.fullmatch(r"row\s+(\d+)\s+(\S*)\s*", line)
        if not m:
            raise AssetError(path, number, "expected 'row N  CODES'")
        if int(m.group(1)) != len(rows):
            raise AssetError(path, number, f"'row {m.group(1)}' out of order: expected 'row {len(rows)}'")
        if len(rows) == BANNER_ROWS:
            raise AssetError(path, number, f"more than {BANNER_ROWS} rows")
        codes = m.group(2)
        if len(codes) != BANNER_COLUMNS:
            raise AssetError(path, number, f"row is {len(codes)} codes wide, expected {BANNER_COLUMNS}")
        row = []
        for column, ch in enumerate(codes):
            if ch not in BANNER_VALUES:
                allowed = " ".join(f"'{k}'" for k in BANNER_VALUES)
                raise AssetError(path, number, f"unknown code '{ch}' in column {column} (allowed: {allowed})")
            row.append(BANNER_VALUES[ch])
        r = len(rows)
        for column, v in enumerate(row):
            if column in LEFT_END or column in RIGHT_END:
                want, part = END_BLOCK_CODES[r], "end block"
            elif r in (0, BANNER_ROWS - 1) or column not in LETTER_COLUMNS:
                want, part = 0, "text field outside the letters"
            elif v in (0, 4):
                continue
            else:
                raise AssetError(path, number, f"column {column}: letters use only '.' and '#'")
            if v != want:
                raise AssetError(path, number, f"column {column}: the {part} must be '{BANNER_SYMBOL[want]}' in this row")
        rows.append(row)
    if len(rows) != BANNER_ROWS:
        raise AssetError(path, last_line, f"{len(rows)} rows, expected {BANNER_ROWS}")
    return rows


def parse_pages(path):
    pages = []
    for name, header_line, body in sections(path, "page", [str(p) for p in range(1, PAGE_COUNT + 1)]):
        if len(body) != PAGE_LINES:
            number = body[PAGE_LINES][0] if len(body) > PAGE_LINES else header_line
            raise AssetError(path, number, f"page {name} has {len(body)} lines, expected {PAGE_LINES}")
        lines = []
        for number, line in body:
            framed = line.strip(" \t")
            if len(framed) < 2 or framed[0] != "|" or framed[-1] != "|":
                raise AssetError(path, number, "a page line must stand between two '|'")
            text = framed[1:-1]
            if len(text) != LINE_LENGTH:
                raise AssetError(path, number, f"line is {len(text)} characters long, expected {LINE_LENGTH}")
            for column, ch in enumerate(text):
                if ord(ch) > 0x7F or glyph_of(ord(ch)) is None:
                    raise AssetError(path, number, f"character '{ch}' in column {column} has no glyph")
            lines.append(text)
        pages.append(lines)
    return pages


def read_binary(path, size, what):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise AssetError(path, 0, f"cannot read: {e.strerror}")
    if len(data) != size:
        raise AssetError(path, 0, f"{what} is {len(data)} bytes, expected {size}")
    return data


def read_picture(path, body_size):
    data = read_binary(path, PCX_HEADER_SIZE + body_size, "PCX file")
    manufacturer, version, encoding, bits = data[0:4]
    xmin, ymin, xmax, ymax = (int.from_bytes(data[i:i + 2], "little") for i in range(4, 12, 2))
    planes = data[65]
    if (manufacturer, encoding, bits, planes) != (10, 1, 8, 1) or (xmax - xmin, ymax - ymin) != (319, 199):
        raise AssetError(path, 0, "not a run-length PCX of 320 x 200 pixels, 8 bits, one plane")
    body = data[PCX_HEADER_SIZE:]
    if body[-PALETTE_TRAILER_SIZE] != 0x0C:
        raise AssetError(path, 0, f"no palette marker 0x0C at body offset {len(body) - PALETTE_TRAILER_SIZE}")
    return body


def header_constants(path):
    constants = {}
    for number, line in read_lines(path):
        m = re.search(r"constexpr\s+\w+\s+(\w+)\s*=\s*(\d+)\s*;", line)
        if m:
            constants[m.group(1)] = int(m.group(2))
    for name in ("pictureDataSize", "glyphCount", "textPagesSize", "songModule1Size", "songModule2Size"):
        if name not in constants:
            raise AssetError(path, 0, f"no constant {name}")
    if constants["glyphCount"] != len(glyph_names()):
        raise AssetError(path, 0, f"glyphCount is {constants['glyphCount']}, the font has {len(glyph_names())}")
    if constants["textPagesSize"] != PAGE_COUNT * PAGE_LINES * (1 + LINE_LENGTH):
        raise AssetError(path, 0, f"textPagesSize is {constants['textPagesSize']}, "
                         f"the pages take {PAGE_COUNT * PAGE_LINES * (1 + LINE_LENGTH)}")
    return constants


def c_bytes(values, per_line, indent):
    items = [f"0x{v:02X}" if v > 9 else str(v) for v in values]
    rows = [", ".join(items[i:i + per_line]) for i in range(0, len(items), per_line)]
    return (",\n" + indent).join(rows)


def generate(font, digits, banner, pages, picture, song1, song2):
    out = ["// Generated by tools/assets/make_tables.py from the files in src/assets/.",
           "// Edit those files, not this one.",
           '#include "assets/assets.h"', "", "namespace intro {", ""]

    out.append("const uint8_t glyphFont[glyphCount][10][8] = {")
    for index, (name, grid) in enumerate(zip(glyph_names(), font)):
        out.append(f"  {{  // {index} {name}")
        for row in grid:
            out.append("    {" + ", ".join(str(v) for v in row) + "},")
        out.append("  },")
    out += ["};", ""]

    out.append("const uint8_t digitBitmaps[10][72] = {")
    for name, dots in zip(FIGURE_ORDER, digits):
        out.append(f"  {{  // figure {name}")
        out.append("    " + c_bytes(dots, DOT_COLUMNS, "    ") + ",")
        out.append("  },")
    out += ["};", ""]

    out.append("const uint8_t bannerCodes[8][63] = {")
    for row in banner:
        out.append("  {" + ", ".join(str(v) for v in row) + "},")
    out += ["};", ""]

    out.append("const uint8_t textPages[textPagesSize] = {")
    for number, lines in enumerate(pages, start=1):
        out.append(f"  // page {number}")
        for text in lines:
            codes = [LINE_LENGTH] + [ord(ch) for ch in text]
            out.append("  " + ", ".join(f"0x{v:02X}" for v in codes) + f",  // \"{text}\"")
    out += ["};", ""]

    for name, size, data in (("pictureData", "pictureDataSize", picture),
                             ("songModule1", "songModule1Size", song1),
                             ("songModule2", "songModule2Size", song2)):
        out.append(f"const uint8_t {name}[{size}] = {{")
        out.append("  " + c_bytes(data, 16, "  ") + ",")
        out += ["};", ""]

    out += ["}  // namespace intro", ""]
    return "\n".join(out)


def main(argv):
    parser = argparse.ArgumentParser(description="Builds the intro's embedded tables.")
    for name in ("header", "font", "digits", "banner", "pages", "picture", "song1", "song2", "output"):
        parser.add_argument("--" + name, required=True, metavar="FILE")
    args = parser.parse_args(argv)
    try:
        sizes = header_constants(args.header)
        source = generate(parse_font(args.font), parse_digits(args.digits), parse_banner(args.banner),
                          parse_pages(args.pages), read_picture(args.picture, sizes["pictureDataSize"]),
                          read_binary(args.song1, sizes["songModule1Size"], "song module"),
                          read_binary(args.song2, sizes["songModule2Size"], "song module"))
    except AssetError as e:
        sys.stderr.write(f"{e}\n")
        return 1
    tmp = args.output + ".tmp"
    try:
        with open(tmp, "w", encoding="ascii") as f:
            f.write(source)
        os.replace(tmp, args.output)
    except OSError as e:
        sys.stderr.write(f"{args.output}: cannot write: {e.strerror}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
