#!/usr/bin/env python3
"""The README's first command on a fresh copy of the tree: `./scripts/play
--help` builds only the two programs, says nothing but the window program's
help, and shows the build's log when the build fails.

Run by CTest with OLDINTRO_SOURCE_DIR (the tree to copy) and OLDINTRO (the
window program of the main build, whose help is the one expected). The
packages are already there: scripts/setup installed them for this build.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["OLDINTRO_SOURCE_DIR"]
BUILT = os.environ["OLDINTRO"]


def tree_files(root):
    """The files a fresh clone holds: git's own and new ones not ignored, or,
    outside git, everything but build trees."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode == 0:
        return [name for name in listed.stdout.decode().split("\0") if name]
    names = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith("build") and d not in (".git", "node_modules")]
        names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return names


class PlayTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="oldintro-play-")
        self.tree = os.path.join(self.work, "oldintro")
        for name in tree_files(SOURCE):
            source = os.path.join(SOURCE, name)
            if not os.path.lexists(source):
                continue  # deleted, not yet committed
            target = os.path.join(self.tree, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target, follow_symlinks=False)
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def play(self, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("OLDINTRO")}
        return subprocess.run([os.path.join(self.tree, "scripts", "play"), *args], cwd=self.work, env=env,
                              capture_output=True, text=True, timeout=900)

    def test_help_builds_only_the_programs_and_says_only_the_help(self):
        expected = subprocess.run([BUILT, "--help"], capture_output=True, text=True).stdout
        self.assertTrue(expected.startswith("usage: oldintro"), expected)
        build = os.path.join(self.tree, "build")

        first = self.play("--help")
        self.assertEqual((first.returncode, first.stdout), (0, expected), first.stderr)
        # A first build says once that it builds, and where its log is.
        self.assertEqual(first.stderr, "Building oldintro in build (the log: build/setup.log)\n")
        for program in ("oldintro", "oldintro-capture"):
            self.assertTrue(os.access(os.path.join(build, "apps", program), os.X_OK), program)
        self.assertFalse(os.path.exists(os.path.join(build, "tests")), "the tests were configured")
        self.assertFalse(os.path.exists(os.path.join(build, "bench")), "the benchmarks were configured")

        again = self.play("--help")
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, expected, ""))

        # The program starts in the caller's folder, so that `--record run.txt` lands there:
        # a stand-in, newer than what it is built from, says where it started.
        program = os.path.join(build, "apps", "oldintro")
        os.rename(program, program + ".built")
        with open(program, "w") as f:
            f.write('#!/bin/sh\npwd\n')
        os.chmod(program, 0o755)
        here = self.play("--record", "run.txt")
        os.replace(program + ".built", program)
        self.assertEqual((here.returncode, here.stdout), (0, os.path.realpath(self.work) + "\n"), here.stderr)

        # A build that fails shows its log and stops before the program.
        with open(os.path.join(self.tree, "apps", "oldintro.cpp"), "a") as f:
            f.write("\n#error a fault planted by the test\n")
        broken = self.play("--help")
        self.assertNotEqual(broken.returncode, 0)
        self.assertEqual(broken.stdout, "")
        self.assertIn("a fault planted by the test", broken.stderr)
        self.assertIn("scripts/setup: failed: cmake --build", broken.stderr)


if __name__ == "__main__":
    unittest.main()
