#!/usr/bin/env python3
"""Tests of the composing tool and the module checker (run by CTest)."""

import cmath
import math
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_songs  # noqa: E402
import compose  # noqa: E402
import voices  # noqa: E402

HEADER = """\
patterns 2
order 0 1
instrument a
  car mult=1 level=10 ar=15 dr=4 sl=5 rr=6 hold
  mod mult=2 level=30 ar=15 dr=4 sl=5 rr=6
  chan fb=3 fm
channel 0 c0 a
channel 1 c1 a
channel 2 c2 a
channel 3 c3 a
channel 4 c4 a
channel 5 c5 a
channel 6 c6 a
channel 7 c7 a
channel 8 c8 a hit=C-3
"""


def compose_text(text):
    """Run the tool on a source; return (exit code, stderr, module bytes, source path)."""
    with tempfile.TemporaryDirectory() as temp:
        source = os.path.join(temp, "song.txt")
        module = os.path.join(temp, "song.hsc")
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
        result = subprocess.run([sys.executable, os.path.join(HERE, "compose.py"), source,
                                 "-o", module], capture_output=True, text=True)
        data = open(module, "rb").read() if os.path.exists(module) else None
        return result.returncode, result.stderr, data, source


def parse_text(text):
    """The song a source text reads as."""
    with tempfile.TemporaryDirectory() as temp:
        path = os.path.join(temp, "song.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return compose.parse_file(path)


def cell(data, pattern, row, channel):
    at = compose.HEADER_BYTES + pattern * compose.PATTERN_BYTES + (row * 9 + channel) * 2
    return data[at], data[at + 1]


class MalformedSources(unittest.TestCase):
    # (what, source after the header, line of the body reported, words the message must hold)
    CASES = [
        ("unknown note name", "pattern 0\n  c0 | H-4\npattern 1\n", 2, "cannot read 'H-4'"),
        ("row overflow", "pattern 0\n  c0 | C-4:60 D-4:8\npattern 1\n", 2, "runs past row 63"),
        ("bar line off the bar", "pattern 0\n  c0 | C-4:15 | D-4\npattern 1\n", 2,
         "not on a bar boundary"),
        ("effect not hex", "pattern 0\n  c0 | C-4/G1\npattern 1\n", 2, "two hex digits"),
        ("chord tone without chord", "pattern 0\n  c0 | v1\npattern 1\n", 2, "needs a chord"),
        ("chord lacks the degree", "pattern 0\n  chords | C:64\n  c0 | s4\npattern 1\n", 3,
         "has no 's' tone"),
        ("unknown chord", "pattern 0\n  chords | Cmaj13:64\npattern 1\n", 2,
         "cannot read chord"),
        ("x on a channel without hit", "pattern 0\n  c0 | x\npattern 1\n", 2, "no hit note"),
        ("undefined instrument change", "pattern 0\n  c0 | @nothing\npattern 1\n", 2,
         "'nothing' is not defined"),
        ("undeclared channel", "pattern 0\n  c9 | C-4\npattern 1\n", 2,
         "neither a directive nor a declared channel"),
        ("phrase refers to itself", "define p C-4 $p\npattern 0\n  c0 | $p\npattern 1\n", 3,
         "refers to itself"),
        ("missing pattern", "pattern 0\n", 1, "pattern 1 is not defined"),
        ("order names a missing pattern", "order 5\npattern 0\npattern 1\n", 1,
         "names a pattern the module does not have"),
        ("pattern defined twice", "pattern 0\npattern 1\npattern 1\n", 3, "defined twice"),
        ("speed out of range", "speed 17\npattern 0\npattern 1\n", 1, "out of range"),
        ("speed clash in row 0", "speed 3\npattern 0\n  c0 | C-4/F1\npattern 1\n", 3,
         "sets speed F1"),
        ("unknown operator field", "instrument b\n  car mult=1 loudness=3\n", 2,
         "unknown operator field 'loudness=3'"),
        ("operator value out of range", "instrument b\n  car mult=16\n", 2, "out of range"),
        ("all-zero instrument in use",
         "instrument z\n  car mult=0 level=0\n  mod mult=0 level=0\npattern 0\n  c0 | @z\n"
         "pattern 1\n", 1, "all zero"),
        ("unknown directive", "tempo 120\n", 1, "unknown directive 'tempo'"),
    ]

    def test_each_fault_names_file_line_and_cause(self):
        for what, body, line, words in self.CASES:
            with self.subTest(what):
                code, stderr, data, source = compose_text(HEADER + body)
                self.assertEqual(code, 1, stderr)
                at = HEADER.count("\n") + line
                self.assertTrue(stderr.startswith(f"{source}:{at}: "), stderr)
                self.assertIn(words, stderr)
                self.assertIsNone(data, "no module may be written for a bad source")

    def test_missing_channel_declaration(self):
        text = HEADER.replace("channel 8 c8 a hit=C-3\n", "") + "pattern 0\npattern 1\n"
        code, stderr, _, source = compose_text(text)
        self.assertEqual(code, 1)
        self.assertRegex(stderr, rf"^{source}:\d+: channel\(s\) 8 not declared")


class ModuleBytes(unittest.TestCase):
    SOURCE = HEADER + textwrap.dedent("""\
        speed 3
        rhythm on
        voicing E-4
        instrument k
          car mult=3 level=5 ksl=3 ar=15 dr=2 sl=1 rr=4 hold vib am ksr wave=2
          mod mult=1 level=7 ksl=6 wave=1
          chan fb=5 add tune=2
        define up C-4 E-4
        pattern 0  # a comment after the header
          chords | C:16 Am:16 F/A:32
          c0 | C-4 off D#5:2 Db2:12 | @k --- C-4/C8 $up+2 # comment
          c1 | v1:16 v1:16 b:16 r3
          c8 | x/A4
        pattern 1 like 0
          chords | G:64
        """)

    @classmethod
    def setUpClass(cls):
        code, stderr, cls.data, _ = compose_text(cls.SOURCE)
        assert code == 0, stderr

    def test_size_order_and_instruments(self):
        self.assertEqual(len(self.data), compose.HEADER_BYTES + 2 * compose.PATTERN_BYTES)
        self.assertEqual(self.data[0x600:0x603], bytes([0, 1, 0xFF]))
        a = bytes([0x21, 0x02, 10, 30, 0xF4, 0xF4, 0x56, 0x56, 0x06, 0, 0, 0])
        for slot in range(9):
            self.assertEqual(check_songs.instrument(self.data, slot), a)
        # chip KSL 3 dB/octave is chip bits 01, stored as 11; 6 dB/octave (11) as 01
        k = bytes([0xF3, 0x01, 0xC0 | 5, 0x40 | 7, 0xF2, 0x00, 0x14, 0x00, 0x0B, 2, 1, 0x20])
        self.assertEqual(check_songs.instrument(self.data, 9), k)
        self.assertEqual(check_songs.instrument(self.data, 10), bytes(12))

    def test_events(self):
        cases = [
            ("C-4 is note byte 49; speed 3 takes the first free effect slot of row 0",
             0, 0, 0, (49, 0xF2)),
            ("off is 127", 0, 1, 0, (127, 0)),
            ("D#5", 0, 2, 0, (64, 0)),
            ("a length leaves empty rows", 0, 3, 0, (0, 0)),
            ("flat names", 0, 4, 0, (26, 0)),
            ("instrument change: bit 7 and the slot", 0, 16, 0, (0x80, 9)),
            ("--- is nothing", 0, 17, 0, (0, 0)),
            ("note with effect", 0, 18, 0, (49, 0xC8)),
            ("phrase moved up two semitones", 0, 19, 0, (51, 0)),
            ("", 0, 20, 0, (55, 0)),
            ("voice 1 of C near E-4 (C E G), with six-voice mode", 0, 0, 1, (49, 0x05)),
            ("voice 1 of Am near E-4 (C E A)", 0, 16, 1, (49, 0)),
            ("b: slash bass A in E-2..D#3", 0, 32, 1, (34, 0)),
            ("r3: the root F in octave 3", 0, 48, 1, (42, 0)),
            ("hit note with effect", 0, 0, 8, (37, 0xA4)),
            ("a pattern made like another takes its new chords: G B D", 1, 0, 1, (48, 0)),
            ("b over G", 1, 32, 1, (32, 0)),
            ("explicit notes are copied as they are", 1, 0, 0, (49, 0)),
            ("global effects only in pattern 0", 1, 0, 2, (0, 0)),
        ]
        for what, pattern, row, channel, expected in cases:
            with self.subTest(what or f"pattern {pattern} row {row} channel {channel}"):
                self.assertEqual(cell(self.data, pattern, row, channel), expected)


class ModuleChecker(unittest.TestCase):
    def setUp(self):
        code, stderr, data, _ = compose_text(
            HEADER + "speed 2\npattern 0\n  c0 | C-4 @a\npattern 1\n")
        self.assertEqual(code, 0, stderr)
        self.good = bytearray(data)

    def problems(self, data, order=(0, 1)):
        return check_songs.check_module("m", bytes(data), 2, len(self.good), list(order))

    def test_well_formed_module_passes(self):
        self.assertEqual(self.problems(self.good), [])

    def test_faults_are_found(self):
        at = compose.HEADER_BYTES + (3 * 9 + 4) * 2  # pattern 0 row 3 channel 4

        def poke(offset, *values):
            data = bytearray(self.good)
            data[offset:offset + len(values)] = bytes(values)
            return data

        cases = [
            ("note byte beyond B-7", poke(at, 97, 0), "is no note"),
            ("change to an empty instrument", poke(at, 0x80, 40), "undefined instrument 40"),
            ("pattern break", poke(at, 0, 0x01), "pattern break"),
            ("order jump", poke(at, 0, 0xD2), "order jump"),
            ("unknown effect", poke(at, 0, 0x45), "does not exist"),
            ("empty starting instrument", poke(12 * 4, *bytes(12)), "empty instrument 4"),
            ("order list changed", poke(0x601, 0), "order list"),
            ("speed not set", poke(compose.HEADER_BYTES + 1, 0), "does not set the speed"),
            ("wrong size", self.good + b"\0", "bytes, expected"),
        ]
        for what, data, words in cases:
            with self.subTest(what):
                found = self.problems(data)
                self.assertTrue(any(words in p for p in found), found)


class VoiceMeasures(unittest.TestCase):
    SOURCE = HEADER.replace("channel 1 c1 a", "channel 1 c1 a role=melody").replace(
        "channel 2 c2 a", "channel 2 c2 a role=chords") + textwrap.dedent("""\
        speed 3
        rhythm on
        pattern 0
          c1 | C-5:8 E-4:8 D-4:8 off:8
          c2 | E-4:16 E-4:16
          c3 | C-4/A4
        pattern 1
        """)

    def song(self):
        return parse_text(self.SOURCE)

    def test_solo_keeps_one_channel_and_the_song_wide_effects(self):
        data = compose.build(self.song())
        solo = voices.solo_module(data, {1})
        self.assertEqual(cell(solo, 0, 0, 1), cell(data, 0, 0, 1))
        self.assertEqual(cell(solo, 0, 8, 1), cell(data, 0, 8, 1))
        self.assertEqual(cell(solo, 0, 0, 2), (0, 0))
        # speed and six-voice mode sit on silenced channels; the channel's volume effect goes
        self.assertEqual(sorted(cell(solo, 0, 0, c)[1] for c in (0, 3)), [0x00, 0xF2])
        self.assertIn(0x05, [cell(solo, 0, 0, c)[1] for c in range(9)])
        self.assertEqual(solo[:compose.HEADER_BYTES], data[:compose.HEADER_BYTES])

    def test_top_voice_counts_unisons_and_rests(self):
        shares, melody, _ = voices.top_voices(self.song(), self.song().patterns[0])
        # c1 above for 8 rows, level with c2 for 8, below for 8, silent for the last 40
        rows, on_top, same = melody[1]
        self.assertEqual(rows, 24)
        self.assertAlmostEqual(on_top, 8 / 24)
        self.assertAlmostEqual(same, 8 / 24)
        self.assertAlmostEqual(shares[1], 16 / 64)
        self.assertAlmostEqual(shares[2], 56 / 64)


class HeardPitch(unittest.TestCase):
    """The pitch heard is the written one moved by the sounding operator's multiplier."""

    def test_shift_from_the_multiplier(self):
        cases = [  # (what, carrier mult, modulator mult, additive, semitones)
            ("FM: the carrier's x1", 1, 4, False, 0),
            ("FM: x2 is an octave up", 2, 1, False, 12),
            ("FM: setting 0 is half, an octave down", 0, 1, False, -12),
            ("FM: x3 is an octave and a fifth", 3, 1, False, 12 * 1.5849625),
            ("FM: setting 15 is x15", 15, 1, False, 12 * 3.9068906),
            ("additive: the lower operator is the fundamental", 4, 2, True, 12),
            ("additive, carrier lower", 1, 2, True, 0),
        ]
        for what, car, mod, additive, semitones in cases:
            with self.subTest(what):
                ins = compose.Instrument("i", 0)
                ins.car.mult, ins.mod.mult, ins.additive = car, mod, additive
                self.assertAlmostEqual(voices.sounding_shift(ins), semitones, places=4)

    SOURCE = HEADER.replace("channel 1 c1 a", "channel 1 lead a role=melody").replace(
        "channel 2 c2 a", "channel 2 c2 up role=chords").replace(
        "channel 0 c0 a", "channel 0 c0 a\ninstrument up like a\n  car mult=2") + textwrap.dedent("""\
        pattern 0
          lead | C-5:32 D-5:32
          c2 | E-4:16 @a E-4:15 .:32
        pattern 1
          lead | .:32 off:32
          c2 | E-5:48 off:16
        """)

    def test_rows_follow_instrument_changes_and_carry_into_the_next_entry(self):
        song = parse_text(self.SOURCE)
        first, second = voices.entry_rows(song)
        c5, e4, e5 = 5 * 12, 4 * 12 + 4, 5 * 12 + 4
        self.assertEqual(first[2][:17], [e5] * 16 + [None], "mult 2 sounds E-4 as E-5; "
                         "the change keys it off")
        self.assertEqual(first[2][17:33], [e4] * 16, "the new instrument sounds as written")
        self.assertEqual(second[2][0], e5, "E-5 after the change sounds as written")
        self.assertEqual(second[1][0], c5 + 2, "the lead's D-5 holds into the next entry")
        _, _, under = voices.top_voices(song, song.patterns[0], first)
        self.assertEqual(under, (64, 16), "E-4 at x2 sits above the lead's C-5 for 16 rows")
        _, _, under = voices.top_voices(song, song.patterns[1], second)
        self.assertEqual(under, (32, 32))
        ranges = voices.pitch_ranges(song)
        self.assertEqual(ranges[2], ((e4, e5), (e4, e5)))
        self.assertEqual(voices.pitch_text(e5 + 0.25), "E-5+25c")


class KickAndBackbeat(unittest.TestCase):
    """The kick's notes against the chords, and what a backbeat solo keeps."""

    SOURCE = HEADER.replace("channel 6 c6 a", "channel 6 kick a hit=E-2 floor=A-1").replace(
        "channel 5 c5 a", "channel 5 kit a hit=F-2").replace(
        "channel 7 c7 a", "channel 7 snarenz a") + textwrap.dedent("""\
        rhythm on
        pattern 0
          chords | D:16 B7:16 Em:16 G:16
          kick | b:16 b:16 b:16 x:16
          kit  | x:4 F-4:4 b:4 F-4:4 | x:16 | x:16 | x:16
          snarenz | .:4 C-6:12
        pattern 1
          chords | D:64
          kick | x:64
        """)

    def song(self):
        return parse_text(self.SOURCE)

    def test_bass_note_token_takes_the_channel_floor(self):
        song = self.song()
        column = song.patterns[0].cells[6]
        # A-1..G#2: D-2, B-1, E-2; x stays the hit whatever the chord
        self.assertEqual([column[r].value for r in (0, 16, 32, 48)], [27, 24, 29, 29])
        # the kit has no floor of its own: the song's E-2..D#3 puts D at D-3
        self.assertEqual(song.patterns[0].cells[5][8].value, 39)

    def test_kicks_off_the_chord_are_counted_per_chord(self):
        hits, off, under = voices.kick_roots(self.song())[6]
        # pattern 0: three on the bass note, the fixed E under G is off; pattern 1: E under D
        self.assertEqual((hits, off, under), (5, 2, {"G": 1, "D": 1}))
        hits, off, under = voices.kick_roots(self.song())[5]
        # its fixed F is off under D, B7, Em and G; its b is on D; its F-4 body is no kick
        self.assertEqual((hits, off), (5, 4))

    def test_backbeat_keeps_the_snares_and_the_kit_without_its_kick(self):
        song = self.song()
        keep, drop = voices.backbeat_parts(song)
        self.assertEqual(keep, {5, 7})
        self.assertEqual(drop, {5: {(0, 0), (0, 8), (0, 16), (0, 32), (0, 48)}})
        solo = voices.solo_module(compose.build(song), keep, drop)
        self.assertEqual([cell(solo, 0, r, 5)[0] for r in (0, 4, 8, 12)], [0, 54, 0, 54])
        self.assertEqual(cell(solo, 0, 4, 7)[0], 73, "the snare channel is kept whole")
        self.assertEqual(cell(solo, 0, 0, 6)[0], 0, "the kick goes")
        self.assertIn(0x05, [cell(solo, 0, 0, c)[1] for c in range(9)], "six-voice mode stays")


class SixVoiceSolo(unittest.TestCase):
    """The hi-hat and the cymbal take their tone from each other's pitch: a solo of one
    keeps the other's notes, its instruments never rising out of silence."""

    SOURCE = HEADER.replace("channel 8 c8 a hit=C-3", "channel 8 c8 b hit=C-3").replace(
        "channel 0 c0 a", "instrument b like a\n  car ar=12\ninstrument c like a\n  mod ar=9\n"
        "channel 0 c0 a") + textwrap.dedent("""\
        rhythm {rhythm}
        pattern 0
          c7 | C-3/A2:8
          c8 | C-6/A4 @c C-6
          c0 | C-4
        pattern 1
        """)

    def module(self, rhythm="on", shared=False):
        text = self.SOURCE.format(rhythm=rhythm)
        if shared:
            text = text.replace("  c0 | C-4", "  c0 | @c C-4")
        code, stderr, data, _ = compose_text(text)
        self.assertEqual(code, 0, stderr)
        return data

    def attacks(self, data, slot):
        ins = check_songs.instrument(data, slot)
        return ins[4] >> 4, ins[5] >> 4

    def test_partner_keeps_its_pitch_in_silence(self):
        data = self.module()
        slot_c = data[compose.HEADER_BYTES + (1 * 9 + 8) * 2 + 1]
        change = (0x80, slot_c)
        cases = [  # (what, kept, cymbal's rows 0 to 2, attacks of slots 8 and c)
            ("hi-hat alone: the cymbal's notes stay, their effect goes", {7},
             [(73, 0), change, (73, 0)], [(0, 0), (0, 0)]),
            ("both kept: nothing silenced", {7, 8}, [(73, 0xA4), change, (73, 0)],
             [(12, 15), (15, 9)]),
            ("neither kept: the cymbal is emptied", {0}, [(0, 0)] * 3,
             [(12, 15), (15, 9)]),
        ]
        for what, keep, cymbal, attacks in cases:
            with self.subTest(what):
                solo = voices.solo_module(data, keep)
                self.assertEqual([cell(solo, 0, r, 8) for r in range(3)], cymbal)
                self.assertEqual([self.attacks(solo, 8), self.attacks(solo, slot_c)], attacks)

    def test_no_silencing_outside_six_voice_mode_or_of_a_shared_instrument(self):
        for what, data in (("melodic mode", self.module("off")),
                           ("slot shared with a kept channel", self.module(shared=True))):
            with self.subTest(what):
                keep = {7, 0} if "shared" in what else {7}
                solo = voices.solo_module(data, keep)
                self.assertEqual(cell(solo, 0, 0, 8), (0, 0))
                self.assertEqual(solo[:compose.HEADER_BYTES], data[:compose.HEADER_BYTES])


class SignalMeasures(unittest.TestCase):
    RATE = 8000

    def tone(self, hz, amplitude, seconds=1.0, fall_db_per_s=0.0):
        n = int(self.RATE * seconds)
        return [amplitude * 10 ** (-fall_db_per_s * i / self.RATE / 20) *
                math.sin(2 * math.pi * hz * i / self.RATE) for i in range(n)]

    def test_transform_matches_the_definition(self):
        values = [complex(math.cos(i * i), math.sin(3 * i)) for i in range(16)]
        direct = [sum(v * cmath.exp(-2j * math.pi * k * n / 16) for n, v in enumerate(values))
                  for k in range(16)]
        for a, b in zip(voices.fft(values), direct):
            self.assertAlmostEqual(a, b, places=9)

    def test_clear_share(self):
        voice = self.tone(1000, 8000)
        cases = [  # (what, rest, share of the voice's energy clear of it)
            ("rest elsewhere in frequency", self.tone(2500, 8000), 1.0),
            ("rest on the voice's pitch, as loud", self.tone(1000, 8000), 0.0),
            ("rest 8 dB under the voice", self.tone(1000, 8000 * 10 ** (-8 / 20)), 1.0),
            ("rest 4 dB under the voice", self.tone(1000, 8000 * 10 ** (-4 / 20)), 0.0),
            ("rest silent", [0.0] * len(voice), 1.0),
        ]
        for what, rest, share in cases:
            with self.subTest(what):
                frames = voices.clear_cells(rest, voice)
                total = sum(t for t, _ in frames)
                self.assertAlmostEqual(sum(c for _, c in frames) / total, share, delta=0.02)

    def test_decay_times(self):
        # 30 dB in 140 ms is 214 dB a second
        falling = [int(x) for x in self.tone(3000, 20000, 0.5, 30 / 0.14)]
        rise = int(0.02 * self.RATE)
        rising = [int(x * min(1, i / rise)) for i, x in enumerate(falling)]
        cases = [  # (what, samples, hit, expected seconds or None)
            ("falls 30 dB in 140 ms", falling, (0.0, 0.5), 0.14),
            ("30 dB under its loudest moment, 20 ms in", rising, (0.0, 0.5), 0.16),
            ("cut by the next event first", falling, (0.0, 0.1), None),
            ("silence is no hit", [0] * 4000, (0.0, 0.5), None),
        ]
        for what, samples, hit, expected in cases:
            with self.subTest(what):
                found = voices.decays(samples, self.RATE, [hit])[0]
                if expected is None:
                    self.assertIsNone(found)
                else:
                    self.assertAlmostEqual(found, expected, delta=0.01)


if __name__ == "__main__":
    unittest.main()
