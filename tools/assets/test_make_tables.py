#!/usr/bin/env python3
"""Checks that make_tables.py builds from the committed assets and stops on
malformed ones with the file and line named, leaving the old output alone.

usage: test_make_tables.py [SOURCE_ROOT]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
INPUTS = {"header": "assets.h", "font": "font.txt", "digits": "digits.txt", "banner": "banner.txt",
          "pages": "pages.txt", "picture": "picture.pcx", "song1": "song1.hsc", "song2": "song2.hsc"}


def line_of(text, needle, offset=0):
    """Number of the first line holding needle, plus offset."""
    for number, line in enumerate(text.split("\n"), start=1):
        if needle in line:
            return number + offset
    raise AssertionError(f"fixture not found: {needle!r}")


def sub(pattern, replacement):
    def edit(text):
        new, n = re.subn(pattern, replacement, text, count=1, flags=re.M)
        assert n == 1, f"fixture pattern not found: {pattern!r}"
        return new
    return edit


def drop_from(marker):
    return lambda text: text[:text.index(marker)]


# (name, file, edit of its text, line the error must name as (needle, offset), words of the message)
TEXT_CASES = [
    ("glyph row too narrow", "font.txt", sub(r"(?<=glyph 0 A\n)\.#####\.\.", ".#####."),
     ("glyph 0 A", 1), "7 characters wide"),
    ("unknown pixel character", "font.txt", sub(r"(?<=glyph 1 B\n)######\.\.", "######x."),
     ("glyph 1 B", 1), "unknown character 'x'"),
    ("ink in the last column", "font.txt", sub(r"(?<=glyph 7 H\n)##\.\.\.##\.", "##...###"),
     ("glyph 7 H", 1), "last column"),
    ("ink in the last row", "font.txt", sub(r"(?<=glyph 2 C\n)((?:.*\n){9})\.\.\.\.\.\.\.\.", r"\1#......."),
     ("glyph 2 C", 10), "last row"),
    ("glyph with nine rows", "font.txt", sub(r"(?<=glyph 3 D\n)#####\.\.\.\n", ""),
     ("glyph 3 D", 0), "9 rows, expected 10"),
    ("glyphs out of order", "font.txt", sub(r"^glyph 4 E$", "glyph 4 F"),
     ("glyph 4 F", 0), "expected 'glyph 4 E'"),
    ("blank glyph not blank", "font.txt", sub(r"(?<=glyph 53 blank\n)\.\.\.\.\.\.\.\.", "...#...."),
     ("glyph 53 blank", 0), "background only"),
    ("last glyph missing", "font.txt", drop_from("glyph 54 ?"),
     ("glyph 53 blank", 10), "54 glyphs, expected 55"),
    ("figure row too wide", "digits.txt", sub(r"(?<=figure 9\n)\.{9}", ".........."),
     ("figure 9", 1), "10 characters wide"),
    ("figure code as a digit", "digits.txt", sub(r"(?<=figure 8\n\.{9}\n)\.\.\.###", "...4##"),
     ("figure 8", 2), "unknown character '4'"),
    ("figure lights the top-left dot", "digits.txt", sub(r"(?<=figure 5\n)\.", "#"),
     ("figure 5", 1), "top-left dot"),
    ("figures out of order", "digits.txt", sub(r"^figure 7$", "figure 6"),
     ("figure 6", 0), "expected 'figure 7'"),
    ("banner row too short", "banner.txt", sub(r"(?<=^row 2  )r", ""),
     ("row 2 ", 0), "62 codes wide"),
    ("unknown banner code", "banner.txt", sub(r"(?<=^row 4  #{9}\.\.\.)#", "4"),
     ("row 4 ", 0), "unknown code '4'"),
    ("blue code in a letter", "banner.txt", sub(r"(?<=^row 1  r{9}\.\.)#", "b"),
     ("row 1 ", 0), "column 11: letters use only"),
    ("broken end block", "banner.txt", sub(r"(?<=^row 6  )g", "r"),
     ("row 6 ", 0), "column 0: the end block must be 'g'"),
    ("lit margin column", "banner.txt", sub(r"(?<=^row 3  #{9}\.)\.", "#"),
     ("row 3 ", 0), "column 10: the text field outside the letters must be '.'"),
    ("banner rows out of order", "banner.txt", sub(r"^row 5 ", "row 6 "),
     ("row 6 ", 0), "expected 'row 5'"),
    ("banner row missing", "banner.txt", sub(r"^row 7 .*\n", ""),
     ("row 6 ", 0), "7 rows, expected 8"),
    ("page line too short", "pages.txt", sub(r"^\|     presents     \|", "|     presents    |"),
     ("presents", 0), "17 characters long, expected 18"),
    ("page line too long", "pages.txt", sub(r"^\|credits:          \|", "|credits:           |"),
     ("credits:", 0), "19 characters long, expected 18"),
    ("character without glyph", "pages.txt", sub(r"(?<=^\|found the source)  ", " ~"),
     ("found the source", 0), "character '~' in column 17 has no glyph"),
    ("character beyond ASCII", "pages.txt", sub(r"(?<=^\|having cleaned) ", "\u00e9"),
     ("having cleaned", 0), "has no glyph"),
    ("page line without bars", "pages.txt", sub(r"^\|this little intro \|", "this little intro "),
     ("this little intro", 0), "between two '|'"),
    ("page with nine lines", "pages.txt", sub(r"^\|and               \|\n", ""),
     ("page 3", 0), "9 lines, expected 10"),
    ("last page missing", "pages.txt", drop_from("page 5"),
     ("somebody stop me", 1), "4 pages, expected 5"),
]

# (name, file, edit of its bytes, words of the message)
BINARY_CASES = [
    ("picture one byte short", "picture.pcx", lambda b: b[:-1], "PCX file is 5838 bytes, expected 5839"),
    ("picture without palette marker", "picture.pcx",
     lambda b: b[:128 + 4942] + b"\x0d" + b[128 + 4943:], "no palette marker"),
    ("picture not a PCX", "picture.pcx", lambda b: b"\x00" + b[1:], "not a run-length PCX"),
    ("song 1 one byte short", "song1.hsc", lambda b: b[:-1], "song module is"),
    ("song 2 one byte long", "song2.hsc", lambda b: b + b"\x00", "song module is"),
]


class MakeTables(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="make_tables_")
        self.addCleanup(shutil.rmtree, self.tmp)
        for name in INPUTS.values():
            shutil.copy(os.path.join(ROOT, "src", "assets", name), self.tmp)
        self.output = os.path.join(self.tmp, "tables.cpp")

    def run_tool(self):
        args = [sys.executable, os.path.join(ROOT, "tools", "assets", "make_tables.py")]
        for option, name in INPUTS.items():
            args += ["--" + option, os.path.join(self.tmp, name)]
        args += ["--output", self.output]
        return subprocess.run(args, capture_output=True, text=True)

    def test_builds_every_table_from_the_committed_files(self):
        result = self.run_tool()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output) as f:
            source = f.read()
        for name in ("glyphFont", "digitBitmaps", "bannerCodes", "textPages",
                     "pictureData", "songModule1", "songModule2"):
            self.assertRegex(source, rf"const uint8_t {name}\[")

    def check_rejected(self, name, message, path, line=None):
        with open(self.output, "w") as f:
            f.write("previous output\n")
        result = self.run_tool()
        self.assertEqual(result.returncode, 1, f"{name}: accepted")
        where = f"{path}:{line}: " if line else f"{path}: "
        self.assertTrue(result.stderr.startswith(where), f"{name}: {result.stderr!r} does not start with {where!r}")
        self.assertIn(message, result.stderr, name)
        with open(self.output) as f:
            self.assertEqual(f.read(), "previous output\n", f"{name}: output touched")

    def test_rejects_malformed_text_files(self):
        for name, file, edit, (needle, offset), message in TEXT_CASES:
            with self.subTest(name):
                path = os.path.join(self.tmp, file)
                with open(os.path.join(ROOT, "src", "assets", file), encoding="utf-8") as f:
                    text = edit(f.read())
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                try:
                    self.check_rejected(name, message, path, line_of(text, needle, offset))
                finally:
                    shutil.copy(os.path.join(ROOT, "src", "assets", file), path)

    def test_rejects_binary_files_of_the_wrong_size_or_kind(self):
        for name, file, edit, message in BINARY_CASES:
            with self.subTest(name):
                path = os.path.join(self.tmp, file)
                with open(os.path.join(ROOT, "src", "assets", file), "rb") as f:
                    data = edit(f.read())
                with open(path, "wb") as f:
                    f.write(data)
                try:
                    self.check_rejected(name, message, path)
                finally:
                    shutil.copy(os.path.join(ROOT, "src", "assets", file), path)

    def test_rejects_text_that_is_not_utf8(self):
        path = os.path.join(self.tmp, "pages.txt")
        with open(path, "ab") as f:
            f.write(b"\n|caf\xe9              |\n")
        with open(path, "rb") as f:
            line = f.read().count(b"\n")
        self.check_rejected("latin-1 byte", "not UTF-8 text", path, line)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
