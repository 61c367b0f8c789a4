#!/usr/bin/env python3
"""The sound of the realtime program: SDL's disk audio driver writes what the
audio device would play to a file (signed 16-bit mono at the device's rate),
and its loudness over time is compared with the offline render of each song.

Run by CTest with OLDINTRO, OLDINTRO_CAPTURE and OLDINTRO_SOURCE_DIR set.
"""
import os
import sys
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib as e  # noqa: E402
from window_test import WindowCase  # noqa: E402

RATE = e.CHIP_RATE
BLOCK = 1024  # about 20 ms of loudness a value


def seconds(t):
    return int(t * RATE)


def read_wav(path):
    with wave.open(path) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, RATE)
        return e.read_samples_from_bytes(w.readframes(w.getnframes()))


class SoundTest(WindowCase):
    def reference(self, name, *keys):
        """The offline render of the first seconds, with keys typed."""
        path = self.work(name)
        result = e.run_capture("--seed", "1", "--refreshes", "500", "--wav", path, *keys)
        self.assertEqual(result.returncode, 0, result.stderr)
        return e.envelope(read_wav(path), BLOCK)

    def heard(self, start, length):
        """Loudness of `length` seconds of the device's output from sample
        `start`, once the device has played that far."""
        end = start + seconds(length)
        deadline = time.monotonic() + length + 20
        while os.path.getsize(self.device) // 2 < end:
            self.assertTrue(self.intro.alive(), self.intro.stderr())
            self.assertLess(time.monotonic(), deadline, "the audio device stopped playing")
            time.sleep(0.1)
        return e.read_samples(self.device, start, end - start)

    def played(self):
        return os.path.getsize(self.device) // 2

    def assertSounds(self, samples, reference, shifts, other, name):
        """The samples' loudness follows the reference (at one of the shifts, in
        seconds) far better than it follows the other song."""
        self.assertGreater(e.rms(samples), 200, f"{name}: silent")
        heard = e.envelope(samples, BLOCK)
        first, last = (int(s * RATE / BLOCK) for s in shifts)
        match = max(e.correlation(heard, reference[s:]) for s in range(first, last + 1))
        elsewhere = e.best_match(heard, other, len(other) - len(heard))
        print(f"{name}: follows it with {match:.3f}, the other song at best with {elsewhere:.3f}")
        self.assertGreater(match, 0.85, f"{name}: not the expected music")
        self.assertGreater(match - elsewhere, 0.15, f"{name}: the other song fits as well")

    def test_songs_and_silence_from_the_audio_device(self):
        song1 = self.reference("song1.wav")
        # Key 2 typed during the opening: song 2 starts with the first frame,
        # 2.45 s in; before it the reference plays song 1.
        song2 = self.reference("song2.wav", "--key", "5:2")
        song2_alone = song2[int(2.5 * RATE / BLOCK):]
        self.device = self.work("device.raw")
        self.intro = self.start(audio="disk", SDL_DISKAUDIOFILE=self.device)

        # Song 1 from the end of startup, at the chip's rate.
        self.assertSounds(self.heard(seconds(1), 3), song1, (0.5, 1.5), song2_alone, "song 1")

        # Key 2: song 2 from its beginning.
        at = self.played()
        self.intro.keys("2")
        self.assertSounds(self.heard(at + seconds(0.4), 3), song2, (2.2, 3.3), song1, "after key 2")

        # Key 9: the chip falls silent.
        at = self.played()
        self.intro.keys("9")
        quiet = self.heard(at + seconds(0.4), 1)
        self.assertLessEqual(max(abs(s) for s in quiet), 16, "still sounding after key 9")

        # Key 1: song 1 again from its beginning.
        at = self.played()
        self.intro.keys("1")
        self.assertSounds(self.heard(at + seconds(0.4), 3), song1, (0.0, 1.0), song2_alone, "after key 1")

        self.intro.keys("Escape")
        self.assertEndsWith(self.intro, 0, 15)


if __name__ == "__main__":
    unittest.main()
