#!/usr/bin/env python3
"""oldintro installed as a desktop program: `cmake --install` into a temporary
prefix, the files a desktop and `man` look for, the installed programs run
from there, and the .deb that cpack makes from the same install rules.

Run by CTest with OLDINTRO_BUILD_DIR set (the build tree to install from).
"""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ["OLDINTRO_BUILD_DIR"]
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def run(*command, **kwargs):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(kwargs.pop("env", {}))
    return subprocess.run(command, capture_output=True, text=True, timeout=kwargs.pop("timeout", 120), env=env,
                          **kwargs)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="oldintro-install-")
        cls.prefix = os.path.join(cls.work, "prefix")
        result = run("cmake", "--install", BUILD, "--prefix", cls.prefix)
        if result.returncode != 0:
            raise AssertionError(f"cmake --install failed:\n{result.stdout}{result.stderr}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.prefix, *names)

    def test_the_desktop_finds_the_entry_and_its_icon(self):
        entry = self.path("share", "applications", "oldintro.desktop")
        result = run("desktop-file-validate", entry)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(entry) as f:
            text = f.read()
        execs = re.findall(r"^Exec=(\S+)", text, re.M)
        self.assertTrue(execs)
        for program in execs:
            self.assertTrue(os.access(self.path("bin", program), os.X_OK), f"Exec={program} is not installed")
        icon = re.search(r"^Icon=(\S+)$", text, re.M).group(1)
        for size in ICON_SIZES:
            png = self.path("share", "icons", "hicolor", f"{size}x{size}", "apps", icon + ".png")
            self.assertEqual(png_size(png), (size, size), png)

    def test_the_manual_page_says_every_option_and_the_version(self):
        page = self.path("share", "man", "man6", "oldintro.6.gz")
        env = {"LC_ALL": "C.UTF-8", "MANWIDTH": "200"}
        result = run("man", "--warnings", "-l", page, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        manual = result.stdout
        # The capture's page is the same one.
        capture = run("man", "--warnings", "-l", self.path("share", "man", "man6", "oldintro-capture.6.gz"),
                      env=dict(env, MANPATH=self.path("share", "man")), cwd=self.path("share", "man"))
        self.assertEqual((capture.returncode, capture.stderr, capture.stdout), (0, "", manual))
        for program in ("oldintro", "oldintro-capture"):
            usage = run(self.path("bin", program), "--help")
            self.assertEqual(usage.returncode, 0, usage.stderr)
            options = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", usage.stdout))
            self.assertGreater(len(options), 3, usage.stdout)
            for option in sorted(options):
                self.assertIn(option, manual, f"{program} {option} is not in the manual")
        for key in ("Esc", "NumLock", "F11"):
            self.assertIn(key, manual)
        version = run(self.path("bin", "oldintro"), "--version").stdout.strip()
        self.assertRegex(manual.splitlines()[-1], rf"^{re.escape(version)}\s", "the footer names the version")

    def test_the_installed_programs_run(self):
        version = run(self.path("bin", "oldintro"), "--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertRegex(version.stdout, r"^oldintro \d+\.\d+\.\d+\n$")
        # --help and --version are never the intro's: no display is asked for.
        for args in (("--help",), ("l", "--version")):
            result = run(self.path("bin", "oldintro"), *args)
            self.assertEqual((result.returncode, result.stderr), (0, ""), args)
        frames = os.path.join(self.work, "frames")
        capture = run(self.path("bin", "oldintro-capture"), "--seed", "1", "--refreshes", "3", "--png", frames)
        self.assertEqual(capture.returncode, 0, capture.stderr)
        self.assertEqual(sorted(os.listdir(frames)), ["000000.png", "000001.png", "000002.png"])
        # The window program with SDL's dummy drivers: it starts and keeps running.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        window = subprocess.Popen([self.path("bin", "oldintro")], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            time.sleep(3)
            self.assertIsNone(window.poll(), window.stderr.read() if window.poll() is not None else "")
        finally:
            window.kill()
            _, err = window.communicate()
        self.assertNotIn("oldintro:", err)

    def linked_packages(self):
        libraries = {}
        for line in run("ldconfig", "-p").stdout.splitlines()[1:]:
            name, _, path = line.strip().partition(" => ")
            libraries.setdefault(name.split()[0], path)
        packages = set()
        for program in ("oldintro", "oldintro-capture"):
            dump = run("objdump", "-p", self.path("bin", program)).stdout
            for soname in re.findall(r"NEEDED\s+(\S+)", dump):
                owner = run("dpkg", "-S", os.path.realpath(libraries[soname]))
                if owner.returncode != 0:
                    owner = run("dpkg", "-S", libraries[soname])
                self.assertEqual(owner.returncode, 0, f"{soname}: {owner.stderr}")
                packages.add(owner.stdout.split(":")[0])
        return packages

    def build_deb(self):
        out = os.path.join(self.work, "deb")
        result = run("cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                     timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        return os.path.join(out, debs[0])

    def test_the_deb_holds_the_same_files_and_names_its_libraries(self):
        deb = self.build_deb()
        # Every library the programs link comes with a dependency on its package.
        depends = {d.strip().split()[0] for d in run("dpkg-deb", "-f", deb, "Depends").stdout.split(",")}
        for package in sorted(self.linked_packages()):
            self.assertIn(package, depends)
        self.assertIn("libsdl2-2.0-0", depends)
        listed = set()
        for line in run("dpkg-deb", "-c", deb).stdout.splitlines():
            listed.add(line.split(" -> ")[0].split()[-1].lstrip("."))
        installed = set()
        for root, _, files in os.walk(self.prefix):
            for name in files:
                installed.add("/usr" + os.path.join(root, name)[len(self.prefix):])
        # Debian keeps a game's programs in /usr/games.
        installed = {re.sub(r"^/usr/bin/", "/usr/games/", path) for path in installed}
        self.assertEqual(installed - listed, set())
        unpacked = os.path.join(self.work, "unpacked")
        self.assertEqual(run("dpkg-deb", "-x", deb, unpacked).returncode, 0)
        with open(os.path.join(unpacked, "usr", "share", "applications", "oldintro.desktop")) as f:
            for program in re.findall(r"^Exec=(\S+)", f.read(), re.M):
                self.assertIn(program, listed, "the desktop entry starts a program the package holds")
        if shutil.which("apt-get"):
            # What `apt install ./file.deb` would do, without doing it.
            simulated = run("apt-get", "install", "-s", "-q", deb, env={"DEBIAN_FRONTEND": "noninteractive"})
            self.assertEqual(simulated.returncode, 0, simulated.stdout + simulated.stderr)
            self.assertRegex(simulated.stdout, r"(?m)^Inst oldintro ")

    def test_lintian_finds_no_error_in_the_deb(self):
        deb = self.build_deb()
        self.assertTrue(shutil.which("lintian"), "lintian is missing (scripts/setup installs it)")
        result = run("lintian", "--fail-on", "error", "--tag-display-limit", "0", deb, timeout=300)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        errors = [line for line in tags if line.startswith("E: ")]
        self.assertEqual((result.returncode, errors), (0, []), "\n".join(tags) + result.stderr)


if __name__ == "__main__":
    unittest.main()
