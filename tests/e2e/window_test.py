#!/usr/bin/env python3
"""oldintro as a user meets it: a window on a private X server, keys typed
into it, screenshots read back into the 320 x 200 picture and compared with
what the picture, the band, the banner and the pager must show.

Run by CTest with OLDINTRO, OLDINTRO_CAPTURE and OLDINTRO_SOURCE_DIR set;
one test a process, e.g. window_test.py WindowTest.test_picture_keys_and_fade.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib as e  # noqa: E402

REPORT_WORDS = ("Sanitizer", "runtime error", "X Error", "Segmentation", "Aborted")


class WindowCase(unittest.TestCase):
    def setUp(self):
        self.work = e.Workdir(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.work.remove)
        self.xvfb = e.Xvfb(self.work("xvfb.log"))
        self.addCleanup(self.xvfb.stop)
        self.intros = []

    def tearDown(self):
        for intro in self.intros:
            intro.kill()

    def desktop(self, size):
        """A new X server of that size, with a window manager, in place of the
        one before."""
        for intro in self.intros:
            intro.kill()
        self.xvfb.stop()
        self.xvfb = e.Xvfb(self.work("xvfb.log"), size=size)
        self.addCleanup(self.xvfb.stop)
        self.xvfb.start_window_manager()

    def start(self, *args, **env):
        # The plasma's colour count is the seed's: some seeds' landscapes span
        # so few heights, under so slow a blend, that the panel shows 16 colours
        # or fewer for a while (seed 298: 11 at refresh 671). Seed 1, the pager
        # reference's, shows 30 or more on the sample grid from refresh 200 to
        # the fade.
        if not any(a.startswith(("--seed", "--replay")) for a in args):
            args = ("--seed", "1", *args)
        intro = e.Intro(self.xvfb, self.work, args, **env)
        self.intros.append(intro)
        intro.wait_window()
        return intro

    def until(self, moment):
        time.sleep(max(0.0, moment - time.monotonic()))

    @staticmethod
    def eventually(take, shows, within=20):
        """Screenshots by `take` until one `shows` what is wanted, or `within`
        seconds have passed; the last one taken. A loaded machine takes its time
        to show a key's effect or a new size: the caller checks the shot."""
        deadline = time.monotonic() + within
        while True:
            shot = take()
            if shows(shot) or time.monotonic() > deadline:
                return shot
            time.sleep(0.1)

    def assertNoReports(self, intro):
        text = intro.stderr()
        for word in REPORT_WORDS:
            self.assertNotIn(word, text, text)

    def assertEndsWith(self, intro, code, within):
        returncode = intro.wait(within)
        self.assertIsNotNone(returncode, f"still running {within} s later")
        self.assertEqual(returncode, code, intro.stderr())
        self.assertNoReports(intro)

    def assertShowsTheIntro(self, shot, masks=None, level=63):
        """The picture with its band, the banner on the dots, the plasma, and
        (with masks) a state of the pager."""
        at = lambda x, y: shot[x, y]  # noqa: E731
        edges = e.band_edges(at, level)
        self.assertEqual([y for y, v in enumerate(edges) if v is None], [10, 69],
                         "rows where the band's edge cannot be read (only the panel's frame rows may hide it)")
        self.assertTrue(all(20 <= v <= 120 for v in edges if v is not None), edges)
        faults = e.picture_faults(at, edges, level)
        self.assertEqual(faults[:10], [], f"{len(faults)} pixels differ from the picture and its band")
        self.assertTrue(e.banner_positions(at, e.banner_codes(), level), "the dots show no window of the banner")
        plasma = {shot[x, y] for x in range(157, 315, 3) for y in range(97, 195, 3)}
        self.assertGreater(len(plasma), 16, "the plasma panel shows too few colours")
        if masks is not None:
            self.assertEqual(e.grid_colours_outside(at, level)[:10], [], "text grid pixels of a foreign colour")
            mask = e.ink_mask(at, level)
            self.assertTrue(mask in masks, "the text grid shows no state the pager goes through")
            return edges, masks[mask]
        return edges, None


class WindowTest(WindowCase):
    def test_picture_keys_and_fade(self):
        masks = e.pager_masks()
        intro = self.start()
        seen = intro.window_seen
        waited = e.held_back(intro.pid, self.xvfb.process.pid)

        # The frame loop has run for a few seconds: everything is on show.
        self.until(seen + 5)
        before = time.monotonic()
        shot = intro.screenshot()
        after = time.monotonic()
        # Held back from a processor, the window falls behind and its clock jumps, as it should.
        waited = e.held_back(intro.pid, self.xvfb.process.pid) - waited
        self.assertEqual((shot.width, shot.height), (984, 738))
        self.assertEqual(shot.scaling_faults(), (0, 0, 0), "not a sharp-bilinear 4:3 enlargement with its border")
        # After the opening the border has the background's colour (entry 0 := entry 1).
        self.assertEqual(shot.border(), e.rgb(1), "the border is not in the background colour")
        edges, refresh = self.assertShowsTheIntro(shot, masks)
        self.assertGreater(sum(e.ink_mask(lambda x, y: shot[x, y])), 0, "no text typed yet")
        print(f"refresh {refresh} shown {before - seen:.2f}..{after - seen:.2f} s after the window appeared, "
              f"held back {waited:.2f} s")
        # The pager's state tells the refresh: the window keeps the VGA's pace.
        self.assertGreaterEqual(refresh + 4, (before - seen - 0.1 - waited) * e.REFRESH_HZ * 0.97)
        self.assertLessEqual(refresh, (after - seen + 0.5) * e.REFRESH_HZ * 1.03)

        # Other window sizes letterbox the 4:3 area, still sharp bilinear. (Each
        # is at least twice the picture, so that every picture pixel has a
        # window pixel of its own colour to read it by.)
        for width, height, area in ((1200, 600, (200, 0, 800, 600)), (720, 800, (0, 130, 720, 540)),
                                    (1000, 700, (33, 0, 933, 700)), (960, 720, (0, 0, 960, 720))):
            with self.subTest(size=(width, height)):
                intro.resize(width, height)
                # Drawn anew at that size: the checks below hold once it is.
                shot = self.eventually(intro.screenshot, lambda s: (s.width, s.height) == (width, height) and
                                       s.scaling_faults() == (0, 0, 0))
                self.assertEqual((shot.width, shot.height), (width, height))
                self.assertEqual((shot.vx, shot.vy, shot.vw, shot.vh), area)
                inside, border, outside = shot.scaling_faults()
                self.assertEqual(outside, 0, "the bars around the 4:3 area are not black")
                self.assertEqual(border, 0, "the border is not one colour")
                self.assertEqual(shot.border(), e.rgb(1), "the border is not in the background colour")
                self.assertEqual(inside, 0, "not a sharp-bilinear enlargement")
                self.assertShowsTheIntro(shot, masks)

        # Key 3: all four speeds 16000, which gives the band its own shape.
        self.assertGreater(len(e.equal_speed_faults(edges)), 20, "the band had the key-3 shape before key 3")
        band = lambda shot: e.band_edges(lambda x, y: shot[x, y])  # noqa: E731
        intro.keys("3")
        self.eventually(intro.screenshot, lambda s: not e.equal_speed_faults(band(s)))
        for _ in range(4):
            edges, _ = self.assertShowsTheIntro(intro.screenshot())
            self.assertEqual(e.equal_speed_faults(edges), [], "after key 3 the band does not move at 16000")
            time.sleep(0.2)

        # The keypad: without NumLock its 4 is the cursor key left, which does
        # nothing; with NumLock it is the digit, all four speeds 32000 (which
        # repeat the band every 43 rows).
        intro.keys("KP_Left")
        time.sleep(0.3)
        edges, _ = self.assertShowsTheIntro(intro.screenshot())
        self.assertEqual(e.equal_speed_faults(edges), [], "keypad 4 without NumLock changed the speeds")
        intro.keys("Num_Lock", "KP_Left", "Num_Lock")
        self.eventually(intro.screenshot, lambda s: not e.equal_speed_faults(band(s), step=43))
        for _ in range(2):
            edges, _ = self.assertShowsTheIntro(intro.screenshot())
            self.assertEqual(e.equal_speed_faults(edges, step=43), [], "keypad 4 with NumLock did not store 32000")
            time.sleep(0.2)

        # Ctrl-C and Ctrl-Break typed into the window: the intro goes on unchanged.
        shot = intro.screenshot()
        mask_before = e.ink_mask(lambda x, y: shot[x, y])
        intro.keys("ctrl+c", "ctrl+Pause")
        # Longer than the pager's longest hold on one state (156 refreshes, 2.2 s); a loaded
        # machine may take longer to get there.
        time.sleep(2.5)
        self.assertTrue(intro.alive(), intro.stderr())
        shot = self.eventually(intro.screenshot, lambda s: e.ink_mask(lambda x, y: s[x, y]) != mask_before)
        _, refresh = self.assertShowsTheIntro(shot, masks)
        self.assertNotEqual(e.ink_mask(lambda x, y: shot[x, y]), mask_before, "the pager stopped")

        # Esc: the whole display fades, then the process ends with 0.
        stop = intro.recording(self.work("fade.rgb"))
        time.sleep(0.3)
        intro.keys("Escape")
        self.assertEndsWith(intro, 0, 15)
        time.sleep(0.3)
        levels = []
        for shot in stop():
            # The panel's white frame (63, 63, 63) shows the fade level itself;
            # once the window has gone the screen behind it is black (level 0).
            frame, background, band = shot[15, 10], shot[200, 85], shot[2, 50]
            level = next((lv for lv in range(64) if e.rgb(3, lv) == frame), None)
            self.assertIsNotNone(level, f"the frame's white became {frame}")
            self.assertEqual((background, band, shot.border()), (e.rgb(1, level), e.rgb(33, level), e.rgb(1, level)),
                             f"uneven fade at {level}")
            levels.append(level)
        print(f"fade levels seen after Esc, ten a second: {levels}")
        self.assertEqual(levels, sorted(levels, reverse=True), "the fade went back up")
        self.assertEqual((levels[0], levels[-1]), (63, 0))
        self.assertGreater(len([lv for lv in levels if 0 < lv < 63]), 5, "the fade went by too fast")

    def test_the_border_flashes_white_in_the_opening(self):
        # The window opens centred on the screen; its top rows are recorded
        # from before the intro starts, so that the flash (refreshes 27 to 69,
        # 0.4 to 1 s after the window opens) cannot be missed.
        width, height, rows = 984, 738, 48
        x, y = (1280 - width) // 2, (1024 - height) // 2
        path = self.work("opening.rgb")
        recorder = self.xvfb.record(x, y, width, rows, path, fps=30)
        time.sleep(0.5)
        intro = self.start()
        self.assertEqual(intro.geometry(), (x, y, width, height), "the window did not open centred")
        self.until(intro.window_seen + 2.5)
        self.xvfb.stop_recording(recorder)
        with open(path, "rb") as f:
            data = f.read()
        size = width * rows * 3
        shots = [e.Screenshot(data[i:i + size] + bytes(width * (height - rows) * 3), width, height)
                 for i in range(0, len(data) - size + 1, size)]
        # The border's colour beside the picture's background in each shot,
        # once the picture has been revealed.
        seen = [(shot.border_top(), shot[160, 1]) for shot in shots if shot[160, 1] == e.rgb(1)]
        greys = [b for b, _ in seen if b[0] == b[1] == b[2]]
        print(f"{len(shots)} shots; the border went through {sorted(set(greys))}")
        # The ramp's brightest refreshes last about 0.15 s; a slow build (the
        # sanitizers) or a loaded machine may skip them when its clock jumps,
        # so past half-way to white is the flash. Its exact colours are the
        # capture's to check, refresh by refresh.
        self.assertTrue(any(b[0] >= 128 for b in greys), "the border never flashed towards white")
        self.assertEqual(seen[-1][0], e.rgb(1), "after the flash the border does not take the background colour")
        intro.keys("Escape")
        self.assertEndsWith(intro, 0, 15)

    def test_loop_argument_outlives_the_automatic_end(self):
        masks = e.pager_masks()
        intro = self.start("l")
        # Without l the run ends (black) at refresh 7693, about 109.8 s in.
        self.until(intro.window_seen + e.AUTO_END_REFRESHES / e.REFRESH_HZ + 4)
        self.assertTrue(intro.alive(), f"ended with {intro.process.returncode}: {intro.stderr()}")
        # Full brightness, and the pager types page 1 again after page 5.
        self.assertShowsTheIntro(intro.screenshot(), masks)
        e.ask_window_to_close(self.xvfb.display, intro.window)
        self.assertEndsWith(intro, 0, 3)

    def test_the_presentation_follows_what_the_machine_has(self):
        """Xvfb's OpenGL is llvmpipe, on the CPU: by itself the program draws
        onto the window's surface and never loads the GL driver; asked for the
        renderer, it takes it. The picture is the same either way."""
        cases = (("by itself", (), {}, False),
                 ("--present renderer", ("--present", "renderer"), {}, True),
                 ("SDL_RENDER_DRIVER=opengl", (), {"SDL_RENDER_DRIVER": "opengl"}, True),
                 ("--present surface over SDL_RENDER_DRIVER=opengl", ("--present=surface",),
                  {"SDL_RENDER_DRIVER": "opengl"}, False))
        masks = e.pager_masks()
        for name, args, env, uses_gl in cases:
            with self.subTest(name):
                intro = self.start(*args, **env)
                self.until(intro.window_seen + 3)
                self.assertShowsTheIntro(intro.screenshot(), masks)
                with open(f"/proc/{intro.pid}/maps") as f:
                    gl = sorted({line.split()[-1] for line in f if "_dri.so" in line or "libLLVM" in line})
                self.assertEqual(bool(gl), uses_gl, gl)
                e.ask_window_to_close(self.xvfb.display, intro.window)
                self.assertEndsWith(intro, 0, 3)

    def test_fullscreen_from_the_start_and_f11_leaves_it(self):
        """Under a window manager (openbox): --fullscreen covers the screen,
        the picture letterboxed in it; F11 gives the window back."""
        self.desktop((1280, 1024))
        intro = self.start("--fullscreen")
        self.until(intro.window_seen + 3)
        shot = intro.screenshot()
        self.assertEqual((shot.width, shot.height), (1280, 1024))
        self.assertShowsTheIntro(shot)
        intro.keys("F11")
        time.sleep(1)
        self.assertEqual(intro.geometry()[2:], (984, 738))
        e.ask_window_to_close(self.xvfb.display, intro.window)
        self.assertEndsWith(intro, 0, 3)

    def test_closing_the_window_ends_at_once(self):
        closers = {
            "window manager's close (WM_DELETE_WINDOW)": lambda i: e.ask_window_to_close(self.xvfb.display, i.window),
            "window destroyed (xdotool windowclose)": lambda i: self.xvfb.run("xdotool", "windowclose", str(i.window)),
            "client killed (xdotool windowkill)": lambda i: self.xvfb.run("xdotool", "windowkill", str(i.window)),
        }
        for name, close in closers.items():
            with self.subTest(name):
                intro = self.start()
                self.until(intro.window_seen + 3)
                # Its threads by name, for top -H or a profile.
                names = set()
                for task in os.listdir(f"/proc/{intro.pid}/task"):
                    with open(f"/proc/{intro.pid}/task/{task}/comm") as f:
                        names.add(f.read().strip())
                self.assertLessEqual({"oldintro", "intro-flow", "stop-signals"}, names)
                close(intro)
                self.assertEndsWith(intro, 0, 2)

    def test_the_terminal_ends_it_by_its_signal(self):
        # Ctrl+C in the terminal, kill, a closed terminal: the window goes at
        # once and the process ends by the signal itself (a shell sees 128 + n).
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(number.name):
                intro = self.start()
                self.until(intro.window_seen + 2)
                os.kill(intro.pid, number)
                self.assertEqual(intro.wait(2), -number, intro.stderr())
                self.assertNoReports(intro)
                self.assertEqual(self.xvfb.windows(intro.pid), [])
        # Started under nohup, a closed terminal does not end it.
        nohup = self.work("nohup")
        with open(nohup, "w") as f:
            f.write(f'#!/bin/sh\ntrap "" HUP\nexec "{e.OLDINTRO}" "$@"\n')
        os.chmod(nohup, 0o755)
        intro = e.Intro(self.xvfb, self.work, binary=nohup)
        self.intros.append(intro)
        intro.wait_window()
        os.kill(intro.pid, signal.SIGHUP)
        time.sleep(1)
        self.assertTrue(intro.alive(), intro.stderr())
        os.kill(intro.pid, signal.SIGTERM)
        self.assertEqual(intro.wait(2), -signal.SIGTERM, intro.stderr())

    def test_closed_as_soon_as_it_maps(self):
        # A close that lands before the first picture, or on the graphics
        # library's drawable, is a close like any other: exit 0, every time.
        closers = {
            "window manager's close (WM_DELETE_WINDOW)": lambda w: e.ask_window_to_close(self.xvfb.display, w),
            "window destroyed (xdotool windowclose)": lambda w: self.xvfb.run("xdotool", "windowclose", str(w)),
        }
        for name, close in closers.items():
            with self.subTest(name):
                for attempt in range(20):
                    intro = e.Intro(self.xvfb, self.work)
                    self.intros.append(intro)
                    deadline = time.monotonic() + 30
                    found = []
                    while not found and intro.alive() and time.monotonic() < deadline:
                        found = self.xvfb.windows(intro.pid)
                    self.assertTrue(found, f"attempt {attempt + 1}: no window; {intro.stderr()}")
                    close(found[0])
                    returncode = intro.wait(10)
                    self.assertEqual(returncode, 0, f"attempt {attempt + 1}: {intro.stderr()}")
                    self.assertNoReports(intro)


class KeepTest(WindowCase):
    def test_a_recorded_run_replays_exactly_with_its_screenshot(self):
        # The window's sound through SDL's disk driver, its run to a file, its
        # screenshot into a pictures folder that does not exist yet.
        device, run, pictures = self.work("device.raw"), self.work("run.txt"), self.work("pictures", "here")
        intro = self.start("--seed", "4242", "--record", run, audio="disk", SDL_DISKAUDIOFILE=device,
                           XDG_PICTURES_DIR=pictures)
        # In the frame loop: song 2, a screenshot, a band speed, music off, Esc.
        self.until(intro.window_seen + 9)
        for key in ("2", "Print", "5", "9"):
            intro.keys(key)
            time.sleep(1.2)
        intro.keys("Escape")
        self.assertEndsWith(intro, 0, 20)

        with open(run) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[:2], ["oldintro-run 1", "seed 4242"])
        keys = [line.split() for line in lines[2:]]
        self.assertEqual([k[2] for k in keys], ["2", "5", "9", "esc"], "not the keys typed (Print is the host's)")
        refreshes = [int(k[1]) for k in keys]
        self.assertEqual(refreshes, sorted(refreshes))

        shots = os.listdir(pictures)
        self.assertEqual(len(shots), 1, shots)
        shot = shots[0]
        self.assertRegex(shot, r"^oldintro-4242-[0-9]{6}\.png$")
        self.assertIn(os.path.join(pictures, shot), intro.stderr())
        shown = int(shot[len("oldintro-4242-"):-4])
        self.assertTrue(refreshes[0] < shown < refreshes[1], (refreshes, shown))

        dump, wav = self.work("replay.raw"), self.work("replay.wav")
        result = e.run_capture("--replay", run, "--dump", dump, "--wav", wav)
        self.assertEqual(result.returncode, 0, result.stderr)

        # The screenshot is the replay's refresh, drawn as the capture draws it.
        width, height, rows = e.decode_png(os.path.join(pictures, shot))
        self.assertEqual((width, height), (e.RENDER_W, e.RENDER_H))
        self.assertTrue(rows == e.render_rows(e.read_frame(dump, shown)), "the screenshot is not the replay's refresh")

        # The replay's sound is what the window played, sample for sample: the
        # replay's rings out after the window's end.
        beside = e.device_beside_rendering(device, wav)
        self.assertIsNotNone(beside, "the replay's first notes are not in what the window played")
        heard, rendered, agree, gaps = beside
        print(f"{agree} of {len(rendered)} rendered samples played alike; the device ran dry {len(gaps)} times "
              f"for {sum(gaps)} samples")
        self.assertGreater(agree, len(rendered) * 0.95, "the window's sound and the replay's part there")
        self.assertEqual(agree, len(heard) - sum(gaps), "the window played samples the replay does not have")

    def test_under_a_window_manager_ctrl_f5_takes_the_screenshot_print_screen_may_not(self):
        """openbox, as GNOME and KDE, keeps Print Screen for a screenshot tool of
        its own; Ctrl+F5 reaches the window. Neither key reaches the intro."""
        self.desktop((1280, 1024))
        run, pictures = self.work("wm-run.txt"), self.work("wm-pictures")
        intro = self.start("--seed", "5", "--record", run, XDG_PICTURES_DIR=pictures)
        self.until(intro.window_seen + 5)

        def shots():
            names = os.listdir(pictures) if os.path.isdir(pictures) else []
            return sorted(n for n in names if re.fullmatch(r"oldintro-5-[0-9]{6}\.png", n))

        intro.keys("Print")
        time.sleep(1.5)
        by_print = shots()
        self.assertLessEqual(len(by_print), 1, by_print)
        intro.keys("ctrl+F5")
        deadline = time.monotonic() + 10
        while len(shots()) == len(by_print) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(len(shots()), len(by_print) + 1, f"Ctrl+F5 wrote no screenshot: {intro.stderr()}")
        intro.keys("Escape")
        self.assertEndsWith(intro, 0, 20)
        with open(run) as f:
            typed = [line.split()[2] for line in f.read().splitlines() if line.startswith("key ")]
        self.assertEqual(typed, ["esc"], "a screenshot key reached the intro")


    def test_a_run_cut_short_gets_its_end_whatever_ends_it(self):
        # Every end the program lives through writes the run's end: a close,
        # the window manager's kill, the X server gone, and every catchable
        # signal whose default ends a process (that signal then ends it).
        ends = {
            "window manager's close": (lambda i: e.ask_window_to_close(self.xvfb.display, i.window), 0),
            "client killed (xdotool windowkill)": (lambda i: self.xvfb.run("xdotool", "windowkill", str(i.window)), 0),
            "the X server gone": (lambda i: self.xvfb.stop(), 1),
        }
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                       signal.SIGALRM, signal.SIGRTMIN + 3):
            ends[f"signal {number}"] = ((lambda n: lambda i: os.kill(i.pid, n))(number), -number)
        for name, (end, code) in ends.items():
            with self.subTest(name):
                self.xvfb.stop()
                self.xvfb = e.Xvfb(self.work("xvfb.log"))
                run = self.work(f"run-{len(os.listdir(self.work()))}.txt")
                started = time.monotonic()
                intro = self.start("--seed", "5", "--record", run)
                self.until(intro.window_seen + 2)
                end(intro)
                self.assertEqual(intro.wait(5), code, intro.stderr())
                lasted = time.monotonic() - started
                with open(run) as f:
                    last = f.read().splitlines()[-1].split()
                self.assertEqual(last[0], "end", last)
                self.assertTrue(0 < int(last[1]) <= lasted * e.REFRESH_HZ, (last, lasted))

    def test_a_record_that_stops_taking_the_run_is_said_once_and_the_run_goes_on(self):
        """A disk that fills up (a file size limit stands in for it) or a
        device that cannot take back the keys a seek replaced: one line names
        the file and the cause, the intro goes on, the file keeps the run as
        far as it took it whole."""
        head = "oldintro-run 1\nseed 7\n"
        run = self.work("run.txt")
        cases = (
            # what fails, where it records, the file size limit, the keys, the line, what the file keeps
            ("a key's line", run, len(head) + 4, ("2", "1"),
             f"cannot write {run}: File too large; the run goes on unrecorded", re.escape(head)),
            ("the end's line", run, len(head) + 12, ("2",), f"cannot write {run}: File too large",
             re.escape(head) + r"key [0-9]+ 2\n"),
            ("a seek's new key on a device", "/dev/null", None, ("2", "Home", "1"),
             "cannot take back the keys written to /dev/null (not a file) when a seek replaces them; "
             "the run goes on unrecorded", None),
        )
        for name, record, limit, keys, said, kept in cases:
            with self.subTest(name):
                self.intros = []
                if os.path.exists(run):
                    os.remove(run)
                # Its standard error through a pipe: the limit would cut the file that keeps it too.
                limited = self.work("limited")
                with open(limited, "w") as f:
                    f.write(f"#!{sys.executable}\nimport os, resource, signal, sys\n"
                            "r, w = os.pipe()\n"
                            "if os.fork() == 0:\n"
                            "    os.close(w)\n"
                            "    while data := os.read(r, 4096):\n"
                            "        os.write(2, data)\n"
                            "    os._exit(0)\n"
                            "os.dup2(w, 2)\n"
                            "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                            f"resource.setrlimit(resource.RLIMIT_FSIZE, ({limit or -1}, {limit or -1}))\n"
                            f"os.execv({e.OLDINTRO!r}, [{e.OLDINTRO!r}] + sys.argv[1:])\n")
                os.chmod(limited, 0o755)
                intro = e.Intro(self.xvfb, self.work, ("--seed", "7", "--record", record), binary=limited)
                self.intros.append(intro)
                intro.wait_window()
                self.until(intro.window_seen + 9)
                for key in keys:
                    intro.keys(key)
                    time.sleep(1)
                # Said as the keys are typed; the end's line at the end, once the key's is there.
                at_the_end = not said.endswith("unrecorded")
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    if re.fullmatch(kept, e.read_text(run)) if at_the_end else said in intro.stderr():
                        break
                    time.sleep(0.1)
                e.ask_window_to_close(self.xvfb.display, intro.window)
                self.assertEndsWith(intro, 0, 20)
                self.assertEqual(intro.stderr(), f"oldintro: {said}\n")
                if kept:
                    self.assertRegex(e.read_text(run), "^" + kept + "$")

    def test_a_fifo_gets_each_key_as_typed_and_a_file_keeps_one_recorder(self):
        # Nobody reads the fifo yet: the window opens all the same.
        fifo, run = self.work("run.fifo"), self.work("run.txt")
        os.mkfifo(fifo)
        piped = self.start("--seed", "5", "--record", fifo, "l")

        # A file another window records into is refused at the start.
        for name in ("first", "second"):
            os.mkdir(self.work(name))
        recording = e.Intro(self.xvfb, lambda *names: self.work("first", *names), ("--seed", "6", "--record", run))
        self.intros.append(recording)
        deadline = time.monotonic() + 30
        while not os.path.exists(run) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(recording.alive(), recording.stderr())
        second = e.Intro(self.xvfb, lambda *names: self.work("second", *names), ("--record", run))
        self.intros.append(second)
        self.assertEqual(second.wait(20), 1, second.stderr())
        self.assertIn(f"cannot record the run in {run}: another oldintro is recording its run there", second.stderr())
        recording.kill()
        with open(run) as f:
            self.assertEqual(f.read(), "oldintro-run 1\nseed 6\n", "the first window's run was touched")

        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)

        def read_for(seconds):
            text, deadline = b"", time.monotonic() + seconds
            while time.monotonic() < deadline and not text.endswith(b"\n"):
                try:
                    text += os.read(reader, 4096)
                except BlockingIOError:
                    time.sleep(0.05)
            return text.decode()

        self.assertEqual(read_for(10), "oldintro-run 1\nseed 5\nargument l\n")
        self.until(piped.window_seen + 9)
        piped.keys("2")
        self.assertRegex(read_for(5), r"^key [0-9]+ 2\n$", "the key's line is not there as it is typed")

        # The reader leaves: the run goes on, said once, never ended by SIGPIPE.
        os.close(reader)
        piped.keys("5", "9")
        time.sleep(1)
        self.assertTrue(piped.alive(), piped.stderr())
        piped.keys("Escape")
        self.assertEndsWith(piped, 0, 20)
        self.assertEqual(piped.stderr().count("the run goes on unrecorded"), 1, piped.stderr())


class PlayerTest(WindowCase):
    def shots(self, pictures, seed):
        """The screenshots by refresh, each refresh's in the order taken."""
        found = {}
        for name in sorted(os.listdir(pictures), key=lambda n: (len(n), n)):
            refresh = int(name[len(f"oldintro-{seed}-"):].split(".")[0].split("-")[0])
            with open(os.path.join(pictures, name), "rb") as f:
                found.setdefault(refresh, []).append(f.read())
        return found

    def test_a_paused_window_uncovered_shows_its_frame_again(self):
        # Paused, nothing new is drawn: what another window covered is sent
        # again whole when it is uncovered, on either way of presenting.
        for present in ("surface", "renderer"):
            with self.subTest(present=present):
                intro = self.start("--present", present, "l")
                self.until(intro.window_seen + 4)
                intro.keys("Pause")
                # Two shots alike a second apart: the pause has taken hold (a loaded machine may
                # take longer than that to get there).
                before = intro.screenshot()
                for _ in range(30):
                    time.sleep(1)
                    again, before = before, intro.screenshot()
                    if again.data == before.data:
                        break
                cover = subprocess.Popen(["xmessage", "-geometry", "1280x1024+0+0", "covering"],
                                         env=e.environment(DISPLAY=self.xvfb.display),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1)
                covered = self.eventually(intro.screenshot, lambda s: s.data != before.data)
                cover.kill()
                cover.wait()
                time.sleep(1)
                after = self.eventually(intro.screenshot, lambda s: s.data == before.data)
                self.assertNotEqual(covered.data, before.data, "the other window did not cover it")
                self.assertEqual(after.data, before.data, "the uncovered part shows something else")
                intro.keys("Pause", "Escape")
                self.assertEndsWith(intro, 0, 20)

    def test_a_pause_holds_the_frame_and_leaves_no_trace_in_the_run(self):
        device, run, pictures = self.work("device.raw"), self.work("run.txt"), self.work("pictures")
        intro = self.start("--seed", "4343", "--record", run, "l", audio="disk", SDL_DISKAUDIOFILE=device,
                           XDG_PICTURES_DIR=pictures)
        self.until(intro.window_seen + 8)
        intro.keys("2")
        time.sleep(1)
        typed = time.monotonic()
        intro.keys("Pause")
        time.sleep(0.5)
        intro.keys("ctrl+F5")
        time.sleep(1.5)
        intro.keys("ctrl+F5", "Pause")
        paused = time.monotonic() - typed
        time.sleep(1)
        intro.keys("5")
        time.sleep(1)
        intro.keys("Escape")
        self.assertEndsWith(intro, 0, 20)

        shots = self.shots(pictures, 4343)
        self.assertEqual(len(shots), 1, f"the picture moved in the pause: refreshes {sorted(shots)}")
        (held, taken), = shots.items()
        self.assertEqual(len(taken), 2)
        self.assertEqual(taken[0], taken[1])

        with open(run) as f:
            keys = [line.split() for line in f.read().splitlines() if line.startswith("key ")]
        self.assertEqual([k[2] for k in keys], ["2", "5", "esc"], "not the keys typed (Pause is the host's)")
        refreshes = [int(k[1]) for k in keys]
        self.assertTrue(refreshes[0] < held < refreshes[1], (refreshes, held))
        # The pause is not in the run: between the keys, the time typed less the time paused.
        between = (refreshes[1] - refreshes[0]) / 70.086
        self.assertLess(between, 1 + paused + 1 - 1.5, f"{between:.2f} s of intro between the keys")

        dump, wav = self.work("replay.raw"), self.work("replay.wav")
        result = e.run_capture("--replay", run, "--dump", dump, "--wav", wav)
        self.assertEqual(result.returncode, 0, result.stderr)
        width, height, rows = e.decode_png(os.path.join(pictures, sorted(os.listdir(pictures))[0]))
        self.assertTrue(rows == e.render_rows(e.read_frame(dump, held)), "the held frame is not the replay's")

        # What the device played is the replay's sound with the pause's
        # silence in it, and nothing lost around it.
        beside = e.device_beside_rendering(device, wav)
        self.assertIsNotNone(beside, "the replay's first notes are not in what the window played")
        heard, rendered, agree, gaps = beside
        print(f"{agree} of {len(rendered)} samples played alike; silences of {gaps} samples")
        self.assertGreater(agree, len(rendered) * 0.95, "the window's sound and the replay's part there")
        self.assertEqual(agree, len(heard) - sum(gaps), "the window played samples the replay does not have")
        self.assertGreater(max(gaps, default=0), 49716 * 1.5, "no silence as long as the pause")

    def shoot(self, intro, want=None, within=60):
        """Ctrl+F5 until the window shows refresh `want` (None: whatever it
        shows), and the refresh shot, or None when `within` seconds pass: on a
        slow machine a seek takes a while to land, and a paused window shows
        the same frame meanwhile."""
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            said = intro.stderr().count("screenshot of refresh")
            intro.keys("ctrl+F5")
            while intro.stderr().count("screenshot of refresh") == said and time.monotonic() < deadline:
                time.sleep(0.1)
            shot = re.findall(r"screenshot of refresh (\d+)", intro.stderr())
            if len(shot) > said and (want is None or int(shot[-1]) == want):
                return int(shot[-1])
            time.sleep(0.5)
        return None

    def seek(self, intro, key, want):
        """A seek key, and the screenshot once it has landed on `want`."""
        intro.keys(key)
        got = self.shoot(intro, want)
        self.assertIsNotNone(got, f"no screenshot of refresh {want} after {key}; {intro.stderr()}")

    def test_seeks_land_on_the_captures_frames(self):
        pictures = self.work("pictures")
        intro = self.start("--seed", "4545", "l", XDG_PICTURES_DIR=pictures)
        self.until(intro.window_seen + 6)
        # Paused, each seek shows its refresh and holds there: two shots in a
        # row of one refresh say the pause has taken hold.
        intro.keys("Pause")
        paused = self.shoot(intro)
        while (again := self.shoot(intro)) != paused:
            paused = again
        self.assertIsNotNone(paused, intro.stderr())
        on, further = paused + 350, paused + 700
        self.seek(intro, "Right", on)
        self.seek(intro, "Right", further)
        self.seek(intro, "Left", on)
        self.seek(intro, "Home", 0)
        intro.keys("Pause")
        time.sleep(1)
        intro.keys("Escape")
        self.assertEndsWith(intro, 0, 20)

        shots = self.shots(pictures, 4545)
        self.assertEqual(sorted(shots), [0, paused, on, further], intro.stderr())
        for refresh, images in shots.items():
            self.assertEqual(len(set(images)), 1, f"refresh {refresh} shot differently while held")

        dump = self.work("straight.raw")
        result = e.run_capture("--seed", "4545", "--dump", dump, "--refreshes", str(further + 1), "--", "l")
        self.assertEqual(result.returncode, 0, result.stderr)
        for refresh in (paused, on, further):
            path = self.work("one.png")
            with open(path, "wb") as f:
                f.write(shots[refresh][0])
            _, _, rows = e.decode_png(path)
            self.assertTrue(rows == e.render_rows(e.read_frame(dump, refresh)),
                            f"refresh {refresh} after a seek is not the capture's")


class FaultTest(WindowCase):
    def test_no_sound_device_runs_silently_and_says_so_once(self):
        masks = e.pager_masks()
        cases = {
            "no such audio driver": {"audio": "nosuchdriver"},
            "a device that does not open": {"audio": "disk", "SDL_DISKAUDIOFILE": self.work("missing", "out.raw")},
            # ALSA says why in lines of its own unless the window quietens it.
            "no such sound card": {"audio": "alsa", "AUDIODEV": "hw:99"},
        }
        for name, env in cases.items():
            with self.subTest(name):
                intro = self.start(**env)
                self.until(intro.window_seen + 4)
                self.assertShowsTheIntro(intro.screenshot(), masks)
                intro.keys("Escape")
                self.assertEndsWith(intro, 0, 15)
                lines = intro.stderr().splitlines()
                self.assertEqual(len(lines), 1, intro.stderr())
                self.assertRegex(lines[0], r"^oldintro: no sound \(.+\); the intro runs silently$")

    def test_started_with_its_standard_streams_closed(self):
        # Without a sound device the intro says so on standard error; with
        # that closed, the line must not land in the X connection (which
        # takes the lowest free number).
        masks = e.pager_masks()
        for name, redirections in (("standard error closed", "2>&-"), ("all three closed", "<&- >&- 2>&-")):
            with self.subTest(name):
                closing = self.work("closed-streams")
                with open(closing, "w") as f:
                    f.write(f'#!/bin/sh\nexec {redirections}\nexec "{e.OLDINTRO}" "$@"\n')
                os.chmod(closing, 0o755)
                intro = e.Intro(self.xvfb, self.work, binary=closing, audio="nosuchdriver")
                self.intros.append(intro)
                intro.wait_window()
                self.until(intro.window_seen + 3)
                self.assertShowsTheIntro(intro.screenshot(), masks)
                intro.keys("Escape")
                self.assertEndsWith(intro, 0, 15)

    def test_the_x_server_going_away_is_a_failure_that_says_so(self):
        intro = self.start()
        self.until(intro.window_seen + 2)
        self.xvfb.stop()
        self.assertEqual(intro.wait(5), 1, intro.stderr())
        self.assertEqual(intro.stderr(), "oldintro: the X server went away; the intro ends\n")

    def test_heap_overflow_ends_before_any_window(self):
        intro = e.Intro(self.xvfb, self.work, OLDINTRO_CONVENTIONAL_MEMORY=70000)
        self.intros.append(intro)
        windows = []
        deadline = time.monotonic() + 20
        while intro.alive() and time.monotonic() < deadline:
            windows += self.xvfb.windows(intro.pid)
        self.assertEqual(intro.wait(1), 203, intro.stderr())
        self.assertIn("Runtime error 203", intro.stderr())
        self.assertEqual(windows, [], "a window appeared")


class DesktopTest(WindowCase):
    def test_the_window_fits_the_desktop_under_a_window_manager(self):
        """By default the largest whole factor of the monitor area (328 x 246)
        that fits 90 % of the desktop's work area (without its panel); --scale
        and --window choose. Centred, the window manager's frame and title bar
        in the work area."""
        cases = (((800, 600), 0, (), (656, 492)),
                 ((3840, 2160), 0, (), (2296, 1722)),
                 ((1280, 1024), 0, ("--scale", "2"), (656, 492)),
                 ((1280, 1024), 0, ("--window=1100x500",), (1100, 500)),
                 # The whole screen would take a factor of 3, and the frame under the panel.
                 ((1280, 1024), 300, (), (656, 492)))
        masks = e.pager_masks()
        for screen, panel, args, size in cases:
            with self.subTest(screen=screen, panel=panel, args=args):
                self.desktop(screen)
                ax, ay, aw, ah = self.xvfb.add_panel(panel) if panel else (0, 0, *screen)
                intro = self.start(*args)
                self.until(intro.window_seen + 4)  # past the opening

                def placement():
                    return intro.geometry(), intro.frame()

                def settled(seen):
                    (x, y, w, h), frame = seen
                    return (w, h) == size and frame is not None and frame[2] > 0 and \
                        x - frame[0] >= ax and y - frame[2] >= ay
                # A loaded machine's window manager may still be framing and placing the window.
                (x, y, w, h), frame = self.eventually(placement, settled)
                self.assertEqual((w, h), size)
                self.assertIsNotNone(frame, "openbox gave the window no frame")
                left, right, top, bottom = frame
                self.assertGreater(top, 0, "no title bar")
                self.assertTrue(x - left >= ax and y - top >= ay and x + w + right <= ax + aw and
                                y + h + bottom <= ay + ah,
                                f"the framed window {x - left},{y - top} {w + left + right}x{h + top + bottom} is not "
                                f"wholly in the work area {ax},{ay} {aw}x{ah}")
                self.assertLessEqual(abs(x + w / 2 - (ax + aw / 2)), max(left, right) + 1, "not centred across")
                self.assertLessEqual(abs(y + h / 2 - (ay + ah / 2)), top + bottom + 1, "not centred down")
                self.assertShowsTheIntro(intro.screenshot(), masks)
                e.ask_window_to_close(self.xvfb.display, intro.window)
                self.assertEndsWith(intro, 0, 5)

    def test_the_window_shows_the_desktops_icon(self):
        """The window's icon (what a task bar shows) is the installed 64 x 64
        one, pixel for pixel."""
        width, height, rows = e.decode_png(os.path.join(os.environ["OLDINTRO_ICON_DIR"], "oldintro-64.png"))
        expected = [width, height] + [a << 24 | r << 16 | g << 8 | b for row in rows
                                      for r, g, b, a in zip(*[iter(row)] * 4)]
        intro = self.start()
        icon = e.cardinals(self.xvfb.run("xprop", "-id", str(intro.window), "-notype", "-f", "_NET_WM_ICON", "32c",
                                         "_NET_WM_ICON").stdout)
        self.assertEqual(icon[:2], [64, 64], "no icon of 64 x 64")
        wrong = [i - 2 for i, (got, want) in enumerate(zip(icon, expected)) if got != want]
        self.assertEqual((len(icon), wrong[:1]), (len(expected), []),
                         f"{len(wrong)} pixels differ from the installed icon's, the first at "
                         f"{wrong[0] % 64 if wrong else 0},{wrong[0] // 64 if wrong else 0}")
        intro.keys("Escape")
        self.assertEndsWith(intro, 0, 15)


class NoDisplayTest(unittest.TestCase):
    def test_without_a_display_one_line_names_the_cause_and_the_way_out(self):
        unused = next(n for n in range(90, 200) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        runtime = tempfile.TemporaryDirectory(prefix="oldintro-runtime-")  # a session's, without its compositor
        self.addCleanup(runtime.cleanup)
        cases = (("DISPLAY unset", {}, "no display: DISPLAY is not set"),
                 ("no server at DISPLAY", {"DISPLAY": f":{unused}"}, "no X server answers at DISPLAY="),
                 ("no server, SDL_VIDEODRIVER empty", {"DISPLAY": f":{unused}", "SDL_VIDEODRIVER": ""},
                  "no X server answers at DISPLAY="),
                 ("no compositor at WAYLAND_DISPLAY", {"WAYLAND_DISPLAY": f"wayland-{unused}",
                                                       "XDG_RUNTIME_DIR": runtime.name},
                  f"no Wayland compositor answers at WAYLAND_DISPLAY=wayland-{unused}"),
                 # The driver the user chose, and SDL's word on it.
                 ("SDL_VIDEODRIVER of no such driver", {"DISPLAY": f":{unused}", "SDL_VIDEODRIVER": "nosuchdriver"},
                  "nosuchdriver"))
        for name, env, cause in cases:
            with self.subTest(name):
                result = subprocess.run([e.OLDINTRO], env=e.realtime_environment(**env), capture_output=True, text=True,
                                          timeout=30)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn("cannot open a window", lines[0])
                self.assertIn("oldintro-capture", lines[0])
                self.assertIn(cause, lines[0])

    def test_a_mistaken_option_is_refused_before_any_window(self):
        result = subprocess.run([e.OLDINTRO, "--scale", "0"], env=e.realtime_environment(), capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, "oldintro: --scale must lie between 1 and 16, not 0\n"
                         "Try 'oldintro --help'.\n")
        self.assertEqual(result.stdout, "")

    def test_help_and_version_answer_without_a_window(self):
        # Without a display a window would fail with exit 1: these must never try.
        version = re.search(r"^project\(oldintro VERSION (\S+)", open(os.path.join(e.SOURCE_DIR, "CMakeLists.txt")).read(),
                            re.M)
        for option, start in (("--help", "usage: oldintro [options]"), ("-h", "usage: oldintro [options]"),
                              ("--version", f"oldintro {version.group(1) if version else ''}")):
            with self.subTest(option):
                result = subprocess.run([e.OLDINTRO, option], env=e.realtime_environment(), capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(result.stdout.startswith(start), result.stdout)
                self.assertEqual("--record FILE" in result.stdout, option != "--version", result.stdout)

    def test_a_conventional_memory_that_is_no_number_is_refused_before_any_window(self):
        for value in ("-1", "lots", "700000"):
            with self.subTest(value):
                result = subprocess.run([e.OLDINTRO], env=e.realtime_environment(OLDINTRO_CONVENTIONAL_MEMORY=value),
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr, "oldintro: OLDINTRO_CONVENTIONAL_MEMORY must be a whole number of "
                                 f"bytes from 0 to 655360, not '{value}'\n")


if __name__ == "__main__":
    unittest.main()
