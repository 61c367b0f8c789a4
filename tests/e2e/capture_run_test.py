#!/usr/bin/env python3
"""Whole offline runs of oldintro-capture: the automatic end after its
deterministic number of refreshes, twice with the same bytes, its PNG frames
equal to its raw dump, and the loop argument running on past that end.

Run by CTest with OLDINTRO_CAPTURE and OLDINTRO_SOURCE_DIR set.
"""
import hashlib
import os
import shutil
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib as e  # noqa: E402

SEED = "11"
# Frame-loop frames of a run without keys: the fifth page's wipe ends in
# frame 7,273, the fade's first step is frame 7,274 and its last 7,522.
QUIT_FRAME, LAST_FRAME = 7273, 7522
FRAME_LOOP_PAGE = 7270  # frames of the five pages, after which page 1 comes again


def read_terminal(main, seen=b"", until=None):
    """What the pty's other side writes, added to `seen`: until it closes, or until `until(seen)`."""
    while until is None or not until(seen):
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        seen += chunk
    return seen


def digest(*paths):
    h = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                h.update(chunk)
    return h.hexdigest()


def white(frame):
    """Fade level as the DAC shows it: entry 3 is white, 63 at full level."""
    return frame.entry(3)[0]


def first_frame_refresh(path):
    """The refresh that shows frame 1 of the frame loop. The banner rests on
    its left end block (scroll position 1) for frames 1 to 16 and moves on to
    position 2 in frame 17, one frame per refresh."""
    banner = e.banner_codes()
    for n, frame in enumerate(e.frames(path)):
        if e.banner_positions(frame.colour, banner) == [2]:
            return n - 16
    raise AssertionError("the banner never moved")


def count_down(path):
    """What the dot matrix shows from refresh 0 until the banner's left end
    block: [(figure, refreshes it stands)], figures 9..0 then "banner"."""
    figures, banner = e.digit_bitmaps(), e.banner_codes()
    shown = []
    for frame in e.frames(path):
        if 1 in e.banner_positions(frame.colour, banner):
            shown.append(("banner", 1))
            return shown
        figure = e.figure_shown(frame.entry, figures)
        if figure is None or not any(frame.pixels):
            continue
        if shown and shown[-1][0] == figure:
            shown[-1] = (figure, shown[-1][1] + 1)
        else:
            shown.append((figure, 1))
    raise AssertionError("the banner never came")


class CaptureRunTest(unittest.TestCase):
    def setUp(self):
        self.work = e.Workdir("capture-run")
        self.addCleanup(self.work.remove)

    def capture(self, *args):
        result = e.run_capture("--seed", SEED, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return result

    def test_automatic_run_ends_alike_twice_and_its_png_equal_its_dump(self):
        # The PNGs are the dump's refreshes drawn (the unit tests check the
        # drawing): the repeat that shows the run deterministic needs the
        # dump and the sound alone, and takes a fraction of the time.
        outputs = {}
        for run, frames in (("a", ["--png", self.work("a-png")]), ("b", [])):
            dump, sound = self.work(run + ".raw"), self.work(run + ".wav")
            self.capture("--dump", dump, "--wav", sound, *frames)
            outputs[run] = (digest(dump), digest(sound))
            if run == "a":
                os.remove(dump)
        self.assertEqual(outputs["a"], outputs["b"], "two runs with the same seed differ")
        # And a short repeat of the frames themselves, byte for byte.
        repeat = self.work("c-png")
        self.capture("--refreshes", "300", "--png", repeat)
        names = [f"{n:06d}.png" for n in range(300)]
        self.assertEqual(sorted(os.listdir(repeat)), names)
        self.assertEqual(digest(*(os.path.join(repeat, n) for n in names)),
                         digest(*(os.path.join(self.work("a-png"), n) for n in names)), "the PNGs of two runs differ")

        dump, pngs = self.work("b.raw"), self.work("a-png")
        refreshes, rest = divmod(os.path.getsize(dump), e.FRAME_BYTES)
        self.assertEqual(rest, 0)
        first = first_frame_refresh(dump)
        print(f"{refreshes} refreshes; frame 1 of the loop shows at refresh {first}")
        # The last frame uploads black in the retrace of the last refresh, and
        # the text mode comes before the next one: the last scan-out shows
        # frame 7,521, at fade level 1.
        self.assertEqual(refreshes, first + LAST_FRAME - 1)
        self.assertEqual(white(e.read_frame(dump, refreshes - 1)), 1)
        # Full level up to the frame that sets quitRequested, then the fade.
        self.assertEqual(white(e.read_frame(dump, first + QUIT_FRAME - 1)), 63)
        self.assertEqual(white(e.read_frame(dump, first + QUIT_FRAME)), 62)

        # The count-down at a period PC's pace: a thousand subdivisions of
        # 145 us (ten refreshes) a figure; the 0 has only the last 173 of the
        # 9,173 before the banner's left end block comes. (The 9 shows from the
        # dimming ramp on.)
        shown = count_down(dump)
        print("count-down:", shown)
        self.assertEqual([f for f, _ in shown], [9, 8, 7, 6, 5, 4, 3, 2, 1, 0, "banner"])
        for figure, stood in shown[1:9]:
            self.assertTrue(8 <= stood <= 12, f"figure {figure} stands {stood} refreshes")
        self.assertTrue(1 <= shown[9][1] <= 3, f"figure 0 stands {shown[9][1]} refreshes")

        # A PNG a refresh, the dump's refresh with its border at 5 x 6.
        self.assertEqual(sorted(os.listdir(pngs)), [f"{n:06d}.png" for n in range(refreshes)])
        for n in sorted({0, first, first + 1000, first + QUIT_FRAME + 100, refreshes - 1}):
            with self.subTest(refresh=n):
                width, height, rows = e.decode_png(os.path.join(pngs, f"{n:06d}.png"))
                self.assertEqual((width, height), (e.RENDER_W, e.RENDER_H))
                self.assertTrue(rows == e.render_rows(e.read_frame(dump, n)),
                                f"the PNG of refresh {n} differs from the dump")

        # The sound covers the run and the chip's release after the song
        # stopped in the last refresh, bounded; it ends in silence; the music
        # plays.
        with wave.open(self.work("b.wav")) as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, e.CHIP_RATE))
            frames_end = refreshes * e.CHIP_RATE / e.REFRESH_HZ
            self.assertGreaterEqual(w.getnframes(), frames_end)
            self.assertLess(w.getnframes(), frames_end + e.CHIP_RATE // 4)
            w.setpos(w.getnframes() - e.CHIP_RATE // 100)
            self.assertLess(max(map(abs, e.read_samples_from_bytes(w.readframes(e.CHIP_RATE)))), 2,
                            "the last 10 ms are not silent")
            w.setpos(w.getnframes() // 2)
            self.assertGreater(e.rms(e.read_samples_from_bytes(w.readframes(e.CHIP_RATE))), 200)

    def test_loop_argument_runs_on_past_the_automatic_end(self):
        dump = self.work("loop.raw")
        self.capture("--refreshes", str(100 + FRAME_LOOP_PAGE + 1000), "--dump", dump, "--", "l")
        first = first_frame_refresh(dump)
        refreshes = os.path.getsize(dump) // e.FRAME_BYTES
        self.assertEqual(refreshes, 100 + FRAME_LOOP_PAGE + 1000, "the run ended before its refresh limit")
        masks = []
        for n, frame in enumerate(e.frames(dump)):
            # No fade ever starts; the pages come round again: from frame
            # 7,271 on the pager types page 1 as it did from frame 1.
            if n >= first + QUIT_FRAME - 10:
                self.assertEqual(white(frame), 63, f"refresh {n} is faded")
            k = n - first
            if 0 <= k < refreshes - first - FRAME_LOOP_PAGE:
                masks.append(frame.ink_mask())
            elif k >= FRAME_LOOP_PAGE:
                self.assertEqual(frame.ink_mask(), masks[k - FRAME_LOOP_PAGE],
                                 f"frame {k + 1} does not show what frame {k + 1 - FRAME_LOOP_PAGE} showed")
        self.assertGreater(sum(map(sum, masks)), 0)


class ProgressTest(unittest.TestCase):
    def run_on_terminal(self, work, columns, term):
        """What a capture writes on a terminal of that width and TERM (None:
        no TERM at all)."""
        import fcntl
        import pty
        import struct
        import subprocess
        import termios
        main, side = pty.openpty()
        fcntl.ioctl(side, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        env = e.environment(TERM=term) if term else {k: v for k, v in e.environment().items() if k != "TERM"}
        # Frames to PNG files take long enough for several redraws.
        process = subprocess.Popen([e.CAPTURE, "--seed", "1", "--refreshes", "300", "--png", work("frames")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=side, env=env)
        os.close(side)
        seen = read_terminal(main)
        os.close(main)
        self.assertEqual(process.wait(60), 0, seen)
        shutil.rmtree(work("frames"))
        return seen.decode()

    def test_a_terminal_sees_one_progress_line_that_is_cleared_at_the_end(self):
        import re
        work = e.Workdir("progress")
        self.addCleanup(work.remove)
        text = self.run_on_terminal(work, 80, "xterm")
        self.assertTrue(text.endswith("\r\x1b[K"), repr(text[-80:]))
        lines = [line for line in text.split("\r") if line and line != "\x1b[K"]
        self.assertNotIn("\n", text, "more than one line")
        pattern = (r"refresh (\d+), 0:0\d of the intro \((\d+)%\), (\d+\.\d)x real time, "
                   r"(\d+):(\d\d) left\x1b\[K")
        full = [re.fullmatch(pattern, line) for line in lines[1:]]
        self.assertGreater(len(full), 1, repr(text))
        self.assertTrue(all(full), lines)
        refreshes = [int(m.group(1)) for m in full]
        self.assertEqual(refreshes, sorted(refreshes))
        self.assertTrue(all(int(m.group(2)) == 100 * int(m.group(1)) // 300 for m in full), lines)

        # Not a terminal: not a word.
        result = e.run_capture("--seed", "1", "--refreshes", "30", "--dump", work("a.raw"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_the_line_fits_a_narrow_terminal_and_a_dumb_one_gets_no_control_sequence(self):
        work = e.Workdir("progress-narrow")
        self.addCleanup(work.remove)
        for columns, term, controls in ((24, "xterm-256color", True), (40, "dumb", False), (80, None, False),
                                        (9, "linux", True)):
            with self.subTest(columns=columns, term=term):
                text = self.run_on_terminal(work, columns, term)
                self.assertNotIn("\n", text)
                self.assertEqual("\x1b" in text, controls, repr(text[-200:]))
                drawn = [line.replace("\x1b[K", "") for line in text.split("\r")]
                self.assertGreater(len([d for d in drawn if d.strip()]), 1, repr(text))
                # Shorter than the width: nothing wraps, so \r reaches it all.
                self.assertTrue(all(len(d) < columns for d in drawn), drawn)
                self.assertTrue(all(d.startswith("refresh") for d in drawn if d.strip()), drawn)
                if not controls:
                    # Without \x1b[K a shorter line is padded over a longer one's end.
                    self.assertTrue(all(len(b) >= len(a) for a, b in zip(drawn[1:-3], drawn[2:-2])), drawn)
                # Cleared at the end: by the sequence, or by blanks over the longest line.
                if controls:
                    self.assertTrue(text.endswith("\r\x1b[K"), repr(text[-200:]))
                else:
                    self.assertTrue(text.endswith("\r") and drawn[-2] == " " * max(map(len, drawn)),
                                    repr(text[-200:]))


    def test_a_stop_on_a_terminal_clears_the_line_before_its_message(self):
        import fcntl
        import pty
        import signal
        import struct
        import subprocess
        import termios
        work = e.Workdir("progress-stop")
        self.addCleanup(work.remove)
        main, side = pty.openpty()
        fcntl.ioctl(side, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        process = subprocess.Popen([e.CAPTURE, "--seed", "1", "--png", work("frames")], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=side, env=e.environment(TERM="xterm"))
        os.close(side)
        seen = b""
        while seen.count(b"refresh") < 2:
            seen += os.read(main, 4096)
        process.send_signal(signal.SIGINT)
        seen = read_terminal(main, seen)
        os.close(main)
        self.assertEqual(process.wait(60), -signal.SIGINT)
        # The message starts on a line of its own, no part of the progress line left before it.
        text = seen.decode()
        self.assertIn("\r\x1b[Koldintro-capture: stopped by SIGINT", text, repr(text[-300:]))

    def test_an_endless_run_counts_no_share_of_the_automatic_run(self):
        import fcntl
        import pty
        import signal
        import struct
        import subprocess
        import termios
        # Only exactly one "l" or "L" makes the run endless; without --refreshes
        # the line then shows no share and no time left.
        for arguments, endless in ((["L"], True), (["l"], True), (["l", "l"], False)):
            with self.subTest(arguments=arguments):
                main, side = pty.openpty()
                fcntl.ioctl(side, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 200, 0, 0))
                process = subprocess.Popen([e.CAPTURE, "--seed", "1", "--dump", os.devnull, "--", *arguments],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=side,
                                           env=e.environment(TERM="xterm"))
                os.close(side)
                # An automatic run into /dev/null may well end first; an endless one never does.
                seen = read_terminal(main, until=lambda text: text.count(b"refresh") >= 3)
                if process.poll() is None:
                    process.send_signal(signal.SIGINT)
                seen = read_terminal(main, seen)
                os.close(main)
                process.wait(60)
                lines = [line for line in seen.decode().split("\r") if line.startswith("refresh")]
                self.assertTrue(lines, repr(seen))
                for line in lines:
                    self.assertEqual("%" in line, not endless, line)
                    if endless:
                        self.assertNotIn(" left", line)

if __name__ == "__main__":
    unittest.main()
