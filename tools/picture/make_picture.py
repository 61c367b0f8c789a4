#!/usr/bin/env python3
"""Draws the intro's picture and writes it as a 320x200 256-colour PCX file.

The body after the 128-byte header is what the program embeds: the
run-length data, the palette marker 0x0C and the 768-byte palette.

usage: make_picture.py [OUTPUT.pcx]   (default: src/assets/picture.pcx)
"""
import os
import struct
import sys

WIDTH, HEIGHT = 320, 200

# Colour numbers of the drawing; the effects rely on these.
BACKGROUND, SHADOW, FRAME, INTERIOR = 1, 2, 3, 4
DOT_FIRST = 72

PIXEL_DATA_SIZE = 4942  # the program's decoder and tests expect this length


def draw():
    pixels = bytearray([BACKGROUND]) * (WIDTH * HEIGHT)

    def rect(x1, y1, x2, y2, colour):
        for y in range(y1, y2 + 1):
            pixels[y * WIDTH + x1:y * WIDTH + x2 + 1] = bytes([colour]) * (x2 - x1 + 1)

    # Upper-left panel: shadow, white frame, interior (the walkers' field).
    rect(20, 15, 189, 73, SHADOW)
    rect(15, 10, 184, 69, FRAME)
    rect(16, 11, 183, 68, INTERIOR)
    # Lower-right panel; its interior 157..314 x 97..194 takes the plasma.
    rect(160, 100, 319, 199, SHADOW)
    rect(156, 96, 315, 195, FRAME)
    rect(157, 97, 314, 194, INTERIOR)

    # Dot matrix: 8 rows x 9 discs, each 37 pixels in a 7x7 box, one colour each.
    disc_widths = (3, 5, 7, 7, 7, 5, 3)
    for i in range(8):
        for j in range(9):
            left, top = 221 + 9 * j, 5 + 9 * i
            for dy, w in enumerate(disc_widths):
                x1 = left + (7 - w) // 2
                rect(x1, top + dy, x1 + w - 1, top + dy, DOT_FIRST + 9 * i + j)
    return pixels


def palette():
    """256 (r, g, b) triples of 0..63."""
    pal = [(0, 0, 0)] * 256
    pal[1] = (18, 18, 40)
    pal[2] = (11, 10, 32)
    pal[3] = (63, 63, 63)
    pal[4] = (18, 18, 31)
    red = (0, 0, 1, 1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 14, 16, 17, 19, 21, 24)
    green = (22, 23, 25, 26, 28, 29, 31, 33, 34, 36, 37, 39, 40, 42, 43, 45, 47, 48, 50)
    for k in range(19):
        pal[5 + k] = (red[k], green[k], 0)
    for k, r in enumerate((19, 22, 25, 29, 32, 35, 38, 41)):
        pal[24 + k] = (r, 20, 45)
    # 32..63: the tinted bank, brighter counterparts of 0..31.
    pal[33] = (20, 20, 45)
    pal[34] = (15, 13, 36)
    pal[35] = (63, 63, 63)
    pal[36] = (20, 20, 34)
    red = (0, 0, 1, 1, 3, 4, 5, 7, 8, 10, 12, 14, 16, 18, 20, 22, 25, 27, 30)
    green = (28, 30, 31, 33, 35, 37, 39, 41, 43, 45, 47, 48, 50, 52, 54, 56, 58, 60, 62)
    for k in range(19):
        pal[37 + k] = (red[k], green[k], 0)
    pal[63] = (52, 25, 57)
    # Dot colours for the codes 0..4.
    pal[66] = (18, 18, 40)
    pal[67] = (20, 20, 45)
    pal[68] = (0, 0, 63)
    pal[69] = (0, 63, 0)
    pal[70] = (63, 0, 0)
    pal[71] = (63, 63, 63)
    for e in range(72, 144):
        pal[e] = (18, 18, 40)  # dots start in the background colour, invisible
    for e in range(191, 255):
        pal[e] = (18, 18, 31)  # plasma range starts in the panel-interior colour
    pal[255] = (63, 63, 63)
    return pal


def encode_row(row):
    """PCX run-length code of one row: runs of at most 63; a lone pixel below
    0xC0 as a plain byte, every other stretch (any pixel of 0xC0 or above) as a run."""
    out = bytearray()
    i = 0
    while i < len(row):
        v = row[i]
        n = 1
        while i + n < len(row) and n < 63 and row[i + n] == v:
            n += 1
        if n == 1 and v < 0xC0:
            out.append(v)
        else:
            out += bytes((0xC0 | n, v))
        i += n
    return out


def to_8bit(v):
    # Spreads 0..63 over 0..255 so that 63 is full white; >> 2 gives v back.
    return v * 4 + v // 16


def header():
    h = struct.pack(
        "<BBBBHHHHHH48sBBHHHH54s",
        10,              # manufacturer: ZSoft
        5,               # version 3.0, with a 256-colour palette
        1,               # run-length encoding
        8,               # bits per pixel and plane
        0, 0, WIDTH - 1, HEIGHT - 1,
        72, 72,          # dots per inch
        bytes(48),       # 16-colour palette, unused at 8 bits
        0,               # reserved
        1,               # colour planes
        WIDTH,           # bytes per line (even, as required)
        1,               # palette info: colour
        WIDTH, HEIGHT,   # screen size
        bytes(54))
    assert len(h) == 128
    return h


def build():
    pixels = draw()
    data = bytearray()
    for y in range(HEIGHT):
        data += encode_row(pixels[y * WIDTH:(y + 1) * WIDTH])
    if len(data) != PIXEL_DATA_SIZE:
        raise SystemExit(f"make_picture: pixel data is {len(data)} bytes, expected {PIXEL_DATA_SIZE}")
    body = data + b"\x0c" + bytes(to_8bit(c) for rgb in palette() for c in rgb)
    return header() + body


def main(argv):
    if len(argv) > 2:
        sys.stderr.write(__doc__)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) == 2 else os.path.join(here, "..", "..", "src", "assets", "picture.pcx")
    content = build()
    tmp = out + ".tmp"
    try:
        with open(tmp, "wb") as f:
            f.write(content)
        os.replace(tmp, out)
    except OSError as e:
        sys.stderr.write(f"make_picture: cannot write {out}: {e.strerror}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
