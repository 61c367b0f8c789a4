#!/usr/bin/env python3
"""Faults a user can meet with the offline program and the build, end to end:
a disk that fills up in the middle of a run, an output path under a plain
file, an ffmpeg that cannot write the video, and a malformed asset file in a
build. Each must give a clear message, a non-zero exit and lose nothing.
(Bad options, an unwritable directory, a missing ffmpeg and the heap overflow
are the capture's own process tests.)

Run by CTest with OLDINTRO_CAPTURE and OLDINTRO_SOURCE_DIR set.
"""
import os
import resource
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib as e  # noqa: E402


def leftovers(directory):
    """Temporary files of unfinished outputs."""
    return [n for root, _, names in os.walk(directory) for n in names if ".partial-" in n]


class CaptureFaultTest(unittest.TestCase):
    def setUp(self):
        self.work = e.Workdir("faults")
        self.addCleanup(self.work.remove)

    def test_a_disk_that_fills_up_mid_run_loses_nothing(self):
        # A file size limit stands in for the full disk: with its signal
        # ignored, a write beyond it fails (EFBIG) as one on a full disk does
        # (ENOSPC), in the capture and in the ffmpeg it runs.
        cases = [
            ("--dump", "out.raw", 20 << 20, "File too large"),
            ("--wav", "out.wav", 1 << 20, "File too large"),
            ("--png", "frames", 50 << 10, "File too large"),
            ("--video", "out.mp4", 256 << 10, "File too large"),
        ]
        for option, name, limit, reason in cases:
            with self.subTest(option):
                directory = self.work(option.strip("-"))
                os.mkdir(directory)
                target = os.path.join(directory, name)

                def limit_file_size(limit=limit):
                    e.ignore_file_size_signal()
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                result = subprocess.run([e.CAPTURE, "--seed", "1", option, target], env=e.environment(),
                                        capture_output=True, text=True, timeout=900, preexec_fn=limit_file_size)
                self.assertEqual(result.returncode, 1, result.stderr)
                # The capture's own line comes last; ffmpeg may have said why before it.
                lines = result.stderr.splitlines()
                if option != "--video":
                    self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines and lines[-1].startswith("oldintro-capture: cannot write "), result.stderr)
                self.assertIn(target if option != "--png" else directory, lines[-1])
                # A video's encoder may meet the full disk first: then its own
                # lines say why, and the capture's says that it stopped.
                self.assertIn(reason, lines[-1] if option != "--video" else result.stderr)
                self.assertEqual(leftovers(directory), [], "a temporary file was left behind")
                if option == "--png":
                    # The frames written before the disk filled stay, each whole.
                    names = sorted(os.listdir(target))
                    self.assertGreater(len(names), 0)
                    self.assertEqual(names, [f"{n:06d}.png" for n in range(len(names))])
                    for last in names[-2:]:
                        self.assertEqual(e.decode_png(os.path.join(target, last))[:2], (e.RENDER_W, e.RENDER_H))
                else:
                    self.assertEqual(os.listdir(directory), [], "a truncated output was left behind")

    def test_an_output_below_a_plain_file_is_refused_before_the_run(self):
        plain = self.work("notes.txt")
        with open(plain, "w") as f:
            f.write("not a directory\n")
        for option, name in (("--dump", "out.raw"), ("--wav", "out.wav"), ("--png", "frames"),
                             ("--video", "out.mp4")):
            with self.subTest(option):
                target = os.path.join(plain, name)
                result = e.run_capture("--seed", "1", "--refreshes", "5", option, target, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(target, result.stderr)
                self.assertIn("Not a directory", result.stderr)
        self.assertEqual(sorted(os.listdir(self.work.path)), ["notes.txt"])

    def test_a_video_format_ffmpeg_cannot_write(self):
        target = self.work("intro.nosuchformat")
        result = e.run_capture("--seed", "1", "--refreshes", "20", "--video", target, timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertIn("Unable to find a suitable output format", result.stderr, "ffmpeg's reason is not shown")
        self.assertTrue(lines[-1].startswith(f"oldintro-capture: cannot write {target}"), result.stderr)
        self.assertIn("ffmpeg", lines[-1])
        self.assertEqual(os.listdir(self.work.path), [], "files were left behind")


class AssetBuildFaultTest(unittest.TestCase):
    """A malformed asset file in a build of a copy of the tree."""

    def setUp(self):
        self.work = e.Workdir("asset-build")
        self.addCleanup(self.work.remove)
        self.tree = self.work("tree")
        ignore = shutil.ignore_patterns(".git", "build", "build-*", "__pycache__")
        shutil.copytree(e.SOURCE_DIR, self.tree, ignore=ignore)
        self.build = self.work("build")
        configure = subprocess.run(["cmake", "-S", self.tree, "-B", self.build], capture_output=True, text=True,
                                   timeout=300)
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)

    def build_assets(self):
        return subprocess.run(["cmake", "--build", self.build, "--target", "oldintro_assets"], capture_output=True,
                              text=True, timeout=300)

    def test_the_build_stops_naming_file_and_line_and_keeps_the_old_tables(self):
        self.assertEqual(self.build_assets().returncode, 0)
        tables = os.path.join(self.build, "src", "assets", "asset_tables.cpp")
        with open(tables, "rb") as f:
            good = f.read()

        font = os.path.join(self.tree, "src", "assets", "font.txt")
        with open(font, encoding="utf-8") as f:
            lines = f.read().split("\n")
        header = lines.index("glyph 1 B")
        original = lines[header + 3]
        lines[header + 3] = original[:-1]  # a glyph row one pixel short
        with open(font, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))

        result = self.build_assets()
        self.assertNotEqual(result.returncode, 0, "the build accepted a malformed font")
        self.assertIn(f"{font}:{header + 4}: ", result.stdout + result.stderr)
        with open(tables, "rb") as f:
            self.assertEqual(f.read(), good, "the tables of the last good build were touched")

        lines[header + 3] = original
        with open(font, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        self.assertEqual(self.build_assets().returncode, 0, "the mended font does not build")


if __name__ == "__main__":
    unittest.main()
