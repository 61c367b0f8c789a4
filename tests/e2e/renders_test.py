#!/usr/bin/env python3
"""What oldintro-capture's PNGs and videos show: the border in the colour of
DAC entry 0 of the same refresh, whole picture pixels at the default size, a
60 Hz video that shows what a 60 Hz monitor would, and videos whose sound is
as long as their frames and ends in silence.

Run by CTest with OLDINTRO_CAPTURE and OLDINTRO_SOURCE_DIR set.
"""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib as e  # noqa: E402

# A run that Esc ends early: the opening, a few seconds of the loop, the fade.
ESC_RUN = ("--seed", "2", "--key", "300:esc")
FLASH = 47  # the refresh in which the border and the dots stand white
PX, PY, PW, PH = e.RENDER_PICTURE
# The default video: --scale 4.
VIDEO_W, VIDEO_H = 1280, 960


def probe(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                            capture_output=True, text=True, check=True, timeout=60)
    return json.loads(result.stdout)


def stream_seconds(stream):
    """A stream's length: its duration, or Matroska's DURATION tag."""
    if "duration" in stream:
        return float(stream["duration"])
    h, m, s = stream["tags"]["DURATION"].split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def video_frames(path, width, height, extra=()):
    """The decoded frames of a video as R, G, B rows, one frame at a time."""
    size = width * height * 3
    with subprocess.Popen(["ffmpeg", "-v", "error", "-i", path, *extra, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          stdout=subprocess.PIPE) as decoder:
        while data := decoder.stdout.read(size):
            yield [data[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def sound_of(path):
    """The sound of a video as signed 16-bit samples at its own rate."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-"],
                            capture_output=True, check=True, timeout=120)
    return e.read_samples_from_bytes(result.stdout)


def runs(items):
    """Lengths of the runs of equal neighbours."""
    lengths = []
    for i, item in enumerate(items):
        if i and item == items[i - 1]:
            lengths[-1] += 1
        else:
            lengths.append(1)
    return lengths


def pixel(rows, x, y):
    return tuple(rows[y][3 * x:3 * x + 3])


class RendersTest(unittest.TestCase):
    def setUp(self):
        self.work = e.Workdir("renders")
        self.addCleanup(self.work.remove)

    def capture(self, *args):
        result = e.run_capture(*args, timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_pngs_show_the_border_in_entry_zero_and_every_picture_pixel_whole(self):
        pngs, dump = self.work("png"), self.work("run.raw")
        self.capture(*ESC_RUN, "--png", pngs, "--dump", dump)
        refreshes = os.path.getsize(dump) // e.FRAME_BYTES
        border_points = ((PX // 2, e.RENDER_H // 2), (e.RENDER_W - 1 - PX // 2, e.RENDER_H // 2),
                         (e.RENDER_W // 2, PY // 2), (e.RENDER_W // 2, e.RENDER_H - 1 - PY // 2))
        # The ramp, the flash, the frame loop, the fade's last frames.
        for n, should in ((30, None), (FLASH, (255, 255, 255)), (250, e.rgb(1)),
                          (refreshes - 20, None), (refreshes - 1, None)):
            with self.subTest(refresh=n):
                frame = e.read_frame(dump, n)
                width, height, rows = e.decode_png(os.path.join(pngs, f"{n:06d}.png"))
                self.assertEqual((width, height), (e.RENDER_W, e.RENDER_H))
                entry0 = tuple(e.widen(c) for c in frame.entry(0))
                for x, y in border_points:
                    self.assertEqual(pixel(rows, x, y), entry0, f"the border at {x},{y} is not DAC entry 0")
                if should:
                    self.assertEqual(entry0, should)
                if n >= refreshes - 20:
                    self.assertLess(sum(entry0), 3 * 40, "the fade's last frames leave the border bright")
                # The picture at 5 x 6 a pixel, nothing blended, inside the border.
                self.assertTrue(rows == e.render_rows(frame), f"the PNG of refresh {n} is not its dump at 5 x 6")

        # One-pixel lines: the panel's white frame (row 10 and column 15 of
        # the picture) is 6 rows high and 5 columns wide, and every run of
        # equal rows or columns is a whole number of picture pixels.
        _, _, rows = e.decode_png(os.path.join(pngs, "000250.png"))
        white = (255, 255, 255)
        column = [pixel(rows, PX + 5 * 100 + 2, y) for y in range(PY, PY + PH)]
        line = [pixel(rows, x, PY + 6 * 40 + 3) for x in range(PX, PX + PW)]
        self.assertEqual(sum(1 for c in column[6 * 5:6 * 15] if c == white), 6)
        self.assertEqual(sum(1 for c in line[5 * 10:5 * 20] if c == white), 5)
        self.assertTrue(all(k % 6 == 0 for k in runs(rows[PY:PY + PH])), "picture rows of uneven height")
        for y in (PY + 3, PY + 6 * 60 + 3, PY + 6 * 150 + 3):
            columns = [rows[y][3 * x:3 * x + 3] for x in range(PX, PX + PW)]
            self.assertTrue(all(k % 5 == 0 for k in runs(columns)), f"picture columns of uneven width in row {y}")

    def test_sixty_hz_shows_the_latest_scan_out_at_each_sixtieth_and_lasts_as_long_as_its_sound(self):
        # Lossless, so that each frame can be compared with its refresh's PNG.
        pngs, video = self.work("png"), self.work("v.mkv")
        refreshes = 75
        self.capture("--seed", "2", "--refreshes", str(refreshes), "--png", pngs, "--fps", "60", "--lossless",
                     "--video", video)
        info = probe(video)
        picture, sound = (next(s for s in info["streams"] if s["codec_type"] == kind) for kind in ("video", "audio"))
        self.assertEqual((picture["codec_name"], picture["width"], picture["height"], picture["r_frame_rate"]),
                         ("ffv1", e.RENDER_W, e.RENDER_H, "60/1"))
        self.assertEqual((sound["codec_name"], int(sound["sample_rate"])), ("flac", e.CHIP_RATE))
        self.assertAlmostEqual(stream_seconds(picture), stream_seconds(sound), delta=0.001)

        cache = {}

        def png(r):
            if r not in cache:
                cache.clear()
                cache[r] = e.decode_png(os.path.join(pngs, f"{r:06d}.png"))[2]
            return cache[r]

        shown = 0
        for n, rows in enumerate(video_frames(video, e.RENDER_W, e.RENDER_H)):
            # The latest refresh that began at or before n / 60 s; once the
            # last refresh has ended, the cut run's last picture stays.
            r = min(refreshes - 1, int(n * e.REFRESH_HZ / 60 + 1e-9))
            self.assertTrue(rows == png(r), f"frame {n} is not the scan-out of refresh {r}")
            shown += 1
        last_refresh_ends = refreshes / e.REFRESH_HZ
        self.assertGreaterEqual(shown, int(last_refresh_ends * 60) + 1)
        self.assertLess(shown / 60, last_refresh_ends + 0.25, "the frames go on too long after the run")

        samples = sound_of(video)
        self.assertLess(max(map(abs, samples[-e.CHIP_RATE // 100:])), 2, "the video's sound does not end in silence")
        self.assertGreater(e.rms(samples[:e.CHIP_RATE]), 200)

    def test_a_video_to_share_is_smaller_and_holds_its_rate(self):
        video = self.work("share.mp4")
        self.capture("--seed", "2", "--refreshes", "700", "--share", "--video", video)
        info = probe(video)
        picture = next(s for s in info["streams"] if s["codec_type"] == "video")
        self.assertEqual((picture["width"], picture["height"], picture["r_frame_rate"]), (960, 720, "125875/1796"))
        # 40 MB for the whole run of 110 s: 2.9 Mbit/s with the sound.
        seconds = stream_seconds(picture)
        self.assertLess(os.path.getsize(video) * 8 / seconds, 2.9e6)

    def test_the_default_video_is_as_the_readme_says_and_ends_black_and_silent(self):
        video, dump, pngs = self.work("v.mp4"), self.work("run.raw"), self.work("png")
        self.capture(*ESC_RUN, "--video", video, "--dump", dump)
        refreshes = os.path.getsize(dump) // e.FRAME_BYTES
        info = probe(video)
        picture, sound = (next(s for s in info["streams"] if s["codec_type"] == kind) for kind in ("video", "audio"))
        print({k: picture.get(k) for k in ("codec_name", "profile", "width", "height", "r_frame_rate", "pix_fmt",
                                           "color_space", "bit_rate")},
              {k: sound.get(k) for k in ("codec_name", "sample_rate", "channels", "bit_rate")})
        width, height = VIDEO_W, VIDEO_H
        self.assertEqual((picture["codec_name"], picture["width"], picture["height"], picture["pix_fmt"],
                          picture["r_frame_rate"], picture.get("color_space")),
                         ("h264", width, height, "yuv420p", "125875/1796", "bt709"))
        self.assertEqual((sound["codec_name"], int(sound["sample_rate"]), sound["channels"]), ("aac", 48000, 1))
        self.assertAlmostEqual(stream_seconds(picture), stream_seconds(sound), delta=0.001)
        # Every refresh, then the monitor's black while the chip rings out.
        frames = int(picture["nb_frames"])
        self.assertGreaterEqual(frames, refreshes)
        self.assertLess(frames, refreshes + 0.25 * e.REFRESH_HZ)

        # In the frame loop the picture is the PNG of the same refresh at the
        # video's size, through the encoding: every pixel near it, and the
        # panel's one-pixel white frame as sharp.
        self.capture(*ESC_RUN, "--refreshes", "251", "--scale", "4", "--png", pngs)
        _, _, reference = e.decode_png(os.path.join(pngs, "000250.png"))
        wanted = {250, frames - 1}
        for n, rows in enumerate(video_frames(video, width, height,
                                              ("-vf", "scale=in_color_matrix=bt709:in_range=tv"))):
            if n == 250:
                differences = sorted(abs(a - b) for row, ref in zip(rows, reference) for a, b in zip(row, ref))
                self.assertLess(sum(differences) / len(differences), 3, "the picture is not the PNG's")
                self.assertLess(differences[len(differences) * 99 // 100], 24, "the picture is not the PNG's")
                # The panel's white frame: as many bright pixels across a row.
                bright = lambda c: sum(c) > 3 * 200  # noqa: E731
                for y in (height // 4, height // 2):
                    shown = sum(bright(pixel(rows, x, y)) for x in range(width))
                    drawn = sum(bright(pixel(reference, x, y)) for x in range(width))
                    self.assertGreater(drawn, 0)
                    self.assertLessEqual(abs(shown - drawn), 2, f"row {y}: {shown} bright pixels, the PNG {drawn}")
                self.assertLess(max(abs(a - b) for a, b in zip(pixel(rows, 2, height // 2), e.rgb(1))), 4,
                                "the border is not the background colour")
            if n == frames - 1:
                self.assertTrue(all(max(r) < 8 for r in rows[::50]), "the last frame is not black")
            wanted.discard(n)
        self.assertEqual(wanted, set())
        samples = sound_of(video)
        self.assertLess(max(map(abs, samples[-480:])), 2, "the video's sound does not end in silence")

if __name__ == "__main__":
    unittest.main()
