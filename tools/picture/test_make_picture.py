#!/usr/bin/env python3
"""Checks that make_picture.py redraws the committed picture.pcx byte for byte.

usage: test_make_picture.py [SOURCE_ROOT]
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class MakePicture(unittest.TestCase):
    def test_regenerates_the_committed_picture(self):
        with tempfile.TemporaryDirectory(prefix="make_picture_") as tmp:
            out = os.path.join(tmp, "picture.pcx")
            result = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "picture", "make_picture.py"), out],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, "rb") as f:
                made = f.read()
        with open(os.path.join(ROOT, "src", "assets", "picture.pcx"), "rb") as f:
            committed = f.read()
        self.assertEqual(len(made), len(committed))
        first = next((i for i, (a, b) in enumerate(zip(made, committed)) if a != b), None)
        self.assertIsNone(first, f"first differing byte at offset {first}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
