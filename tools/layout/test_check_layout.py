#!/usr/bin/env python3
"""The layout check: the project's own tree is clean, and an upward or sideways
include in a small tree is found with its file and line."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import check_layout  # noqa: E402


class LayoutTest(unittest.TestCase):
    def test_the_project_tree_runs_downwards(self):
        src = os.path.join(os.path.dirname(__file__), "..", "..", "src")
        self.assertEqual(check_layout.strays(src), [])

    def test_stray_includes_are_found(self):
        cases = [  # (file, include, found)
            ("effects/plasma.cpp", "control/program.h", True),
            ("pager/text_pager.cpp", "state/program_state.h", False),
            ("hosts/window/window_host.cpp", "hosts/capture/offline_host.h", True),
            ("hosts/window/window_host.cpp", "hosts/screen/monitor.h", False),
            ("hosts/screen/monitor.cpp", "hosts/window/sdl_window.h", True),
            ("pc/vga.cpp", "display/vga_primitives.h", True),
            ("hosts/web/web_host.cpp", "hosts/window/sdl_window.h", True),
            ("hosts/web/web_screenshot.cpp", "hosts/outputs/png_encode.h", False),
        ]
        for file, include, found in cases:
            with self.subTest(file=file, include=include), tempfile.TemporaryDirectory() as src:
                path = os.path.join(src, file)
                os.makedirs(os.path.dirname(path))
                with open(path, "w") as f:
                    f.write(f'// a file\n#include <vector>\n#include "{include}"\n')
                result = check_layout.strays(src)
                self.assertEqual(bool(result), found, result)
                if found:
                    self.assertIn(f"{path}:3:", result[0])

    def test_a_folder_outside_the_table_is_named(self):
        with tempfile.TemporaryDirectory() as src:
            os.makedirs(os.path.join(src, "hosts", "newhost"))
            open(os.path.join(src, "hosts", "newhost", "x.cpp"), "w").close()
            self.assertIn("not in the layout's table", check_layout.strays(src)[0])


if __name__ == "__main__":
    unittest.main()
