#!/usr/bin/env python3
"""Compose HSC-Tracker modules from readable song sources.

Usage: compose.py SOURCE.txt -o OUT.hsc

The source format is described in tools/songs/README.md.  Every fault in a
source is reported as "file:line: what is wrong" with exit code 1.
"""

import argparse
import re
import sys

ROWS = 64
CHANNELS = 9
INSTRUMENT_SLOTS = 128
INSTRUMENT_BYTES = 12
ORDER_BYTES = 51
PATTERN_BYTES = ROWS * CHANNELS * 2
HEADER_BYTES = INSTRUMENT_SLOTS * INSTRUMENT_BYTES + ORDER_BYTES
MAX_PATTERNS = 50
NOTE_OFF = 127
ORDER_END = 0xFF

SEMITONES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
NOTE_NAMES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]

# Chord qualities as semitones above the root.  The letters name the degrees
# that chord-tone tokens (r t f s n) pick: root, third (or the suspended
# note), fifth, seventh (or sixth), ninth.
CHORD_QUALITIES = {
    "": {"r": 0, "t": 4, "f": 7},
    "m": {"r": 0, "t": 3, "f": 7},
    "5": {"r": 0, "f": 7},
    "7": {"r": 0, "t": 4, "f": 7, "s": 10},
    "maj7": {"r": 0, "t": 4, "f": 7, "s": 11},
    "m7": {"r": 0, "t": 3, "f": 7, "s": 10},
    "mmaj7": {"r": 0, "t": 3, "f": 7, "s": 11},
    "6": {"r": 0, "t": 4, "f": 7, "s": 9},
    "m6": {"r": 0, "t": 3, "f": 7, "s": 9},
    "9": {"r": 0, "t": 4, "f": 7, "s": 10, "n": 14},
    "maj9": {"r": 0, "t": 4, "f": 7, "s": 11, "n": 14},
    "m9": {"r": 0, "t": 3, "f": 7, "s": 10, "n": 14},
    "add9": {"r": 0, "t": 4, "f": 7, "n": 14},
    "madd9": {"r": 0, "t": 3, "f": 7, "n": 14},
    "sus2": {"r": 0, "t": 2, "f": 7},
    "sus4": {"r": 0, "t": 5, "f": 7},
    "7sus4": {"r": 0, "t": 5, "f": 7, "s": 10},
    "dim": {"r": 0, "t": 3, "f": 6},
    "dim7": {"r": 0, "t": 3, "f": 6, "s": 9},
    "m7b5": {"r": 0, "t": 3, "f": 6, "s": 10},
    "aug": {"r": 0, "t": 4, "f": 8},
}
# Pads drop the fifth first, then the root (the bass has it), then the ninth.
VOICING_DROP_ORDER = ["f", "r", "n"]

OPERATOR_FIELDS = {"mult": 15, "level": 63, "ar": 15, "dr": 15, "sl": 15, "rr": 15, "wave": 3}
OPERATOR_FLAGS = ("am", "vib", "hold", "ksr")
# Chip KSL bits (7..6) for 0, 1.5, 3 and 6 dB/octave, then stored in HSC's
# order, in which the player swaps 01 and 11.
KSL_STORED = {"0": 0b00, "1.5": 0b10, "3": 0b11, "6": 0b01}
CHANNEL_ROLES = ("bass", "melody", "chords", "drums", "other")
DIRECTIVES = ("song", "speed", "rhythm", "patterns", "order", "bar", "voices", "voicing", "bassfloor",
              "instrument", "channel", "define", "pattern")


class SourceError(Exception):
    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: {message}")
        self.path, self.line, self.message = path, line, message


class Operator:
    def __init__(self):
        self.mult = 1
        self.level = 63
        self.ar = self.dr = self.sl = self.rr = 0
        self.wave = 0
        self.am = self.vib = self.hold = self.ksr = False
        self.ksl = "0"

    def copy(self):
        other = Operator()
        other.__dict__.update(self.__dict__)
        return other

    def reg20(self):
        return (self.am << 7) | (self.vib << 6) | (self.hold << 5) | (self.ksr << 4) | self.mult

    def reg40(self):
        return (KSL_STORED[self.ksl] << 6) | self.level


class Instrument:
    def __init__(self, name, line):
        self.name, self.line = name, line
        self.mod, self.car = Operator(), Operator()
        self.fb, self.additive, self.tune = 0, False, 0
        self.used = False

    def copy_from(self, other):
        self.mod, self.car = other.mod.copy(), other.car.copy()
        self.fb, self.additive, self.tune = other.fb, other.additive, other.tune

    def to_bytes(self):
        c, m = self.car, self.mod
        return bytes([
            c.reg20(), m.reg20(), c.reg40(), m.reg40(),
            (c.ar << 4) | c.dr, (m.ar << 4) | m.dr,
            (c.sl << 4) | c.rr, (m.sl << 4) | m.rr,
            (self.fb << 1) | int(self.additive), c.wave, m.wave, self.tune << 4,
        ])


class Channel:
    def __init__(self, number, name, instrument, role, hit, line, floor=None):
        self.number, self.name, self.instrument = number, name, instrument
        self.role, self.hit, self.line = role, hit, line
        self.floor = floor  # this channel's own bottom of the range of 'b', or the song's


class Chord:
    def __init__(self, symbol, root, degrees, bass):
        self.symbol, self.root, self.degrees, self.bass = symbol, root, degrees, bass

    def pitch_classes(self):
        return sorted({(self.root + d) % 12 for d in self.degrees.values()})


class Event:
    """One cell as it will be stored; `kind` is note, off, instrument or empty."""

    def __init__(self, kind, value=0, effect=0, line=0, instrument=None):
        self.kind, self.value, self.effect = kind, value, effect
        self.line, self.instrument = line, instrument

    def copy(self):
        other = Event(self.kind)
        other.__dict__.update(self.__dict__)
        return other

    def note_byte(self):
        if self.kind == "note":
            return self.value
        if self.kind == "off":
            return NOTE_OFF
        if self.kind == "instrument":
            return 0x80
        return 0


class Pattern:
    def __init__(self, number, name, line):
        self.number, self.name, self.line = number, name, line
        self.cells = [[None] * ROWS for _ in range(CHANNELS)]
        self.chords = [None] * ROWS  # harmony in force at each row
        self.chord_starts = {}

    def copy_from(self, other):
        self.cells = [[e and e.copy() for e in column] for column in other.cells]
        self.chords = list(other.chords)
        self.chord_starts = dict(other.chord_starts)


class Song:
    def __init__(self, path):
        self.path = path
        self.title = ""
        self.speed = None
        self.rhythm = False
        self.pattern_count = None
        self.order = []
        self.bar = 16
        self.beat = 4
        self.voices = 3
        self.voicing_center = 52  # E-4
        self.bass_floor = 28  # E-2: 'b' is the chord's bass note in E-2..D#3
        self.instruments = {}
        self.instrument_order = []
        self.channels = {}  # number -> Channel
        self.channel_names = {}  # name -> Channel
        self.defines = {}
        self.patterns = {}
        self.slots = {}


def note_value(text):
    """'C-4', 'C#4', 'Db4' -> note byte (1..96), or None if not a note name."""
    m = re.fullmatch(r"([A-G])(-|#|b)([0-7])", text)
    if not m:
        return None
    letter, accidental, octave = m.groups()
    semitone = SEMITONES[letter] + {"-": 0, "#": 1, "b": -1}[accidental]
    value = int(octave) * 12 + semitone
    if not 0 <= value <= 95:
        return None
    return value + 1


def note_name(value):
    n = value - 1
    return f"{NOTE_NAMES[n % 12]}{n // 12}"


def parse_chord(text):
    m = re.fullmatch(r"([A-G])([#b]?)([a-z0-9]*)(?:/([A-G])([#b]?))?", text)
    if not m or m.group(3) not in CHORD_QUALITIES:
        return None
    letter, accidental, quality, bass_letter, bass_accidental = m.groups()
    root = (SEMITONES[letter] + {"": 0, "#": 1, "b": -1}[accidental]) % 12
    bass = root
    if bass_letter:
        bass = (SEMITONES[bass_letter] + {"": 0, "#": 1, "b": -1}[bass_accidental]) % 12
    return Chord(text, root, CHORD_QUALITIES[quality], bass)


def chord_voicing(chord, voices, center):
    """Close-position voicing of `voices` chord tones nearest to `center`."""
    degrees = dict(chord.degrees)
    drops = VOICING_DROP_ORDER
    if degrees.get("s") == 11 or degrees.get("f") == 6:
        drops = ["r", "f", "n"]  # keep a major seventh off the root, and keep a flat fifth
    for drop in drops:
        if len(degrees) <= voices:
            break
        degrees.pop(drop, None)
    classes = sorted({(chord.root + d) % 12 for d in degrees.values()})
    best = None
    for inversion in range(len(classes)):
        order = classes[inversion:] + classes[:inversion]
        for base_octave in range(2, 7):
            notes, last = [], None
            for pc in order:
                n = base_octave * 12 + pc
                while last is not None and n <= last:
                    n += 12
                notes.append(n)
                last = n
            cost = sum(abs(n - center) for n in notes)
            cost += sum(100 for a, b in zip(notes, notes[1:]) if b - a == 1)
            if best is None or cost < best[0]:
                best = (cost, notes)
    return best[1]


CHORD_TONE = re.compile(r"(?:([rtfsnb])([0-7])|v([1-9])|(b))([',]*)")


class Parser:
    TOKEN = re.compile(r"^(?P<body>[^:/]+)(?:/(?P<effect>[^:]*))?(?::(?P<length>[^:]*))?$")
    CHORD_TOKEN = re.compile(r"^(?P<body>[^:]+)(?::(?P<length>[^:]*))?$")

    def __init__(self, path):
        self.path = path
        self.song = Song(path)
        self.instrument = None  # instrument whose block is open
        self.pattern = None  # pattern whose block is open
        self.positions = {}  # channel number -> next row in the open pattern

    def error(self, line, message):
        raise SourceError(self.path, line, message)

    def parse(self, text):
        for number, raw in enumerate(text.splitlines(), start=1):
            line = re.split(r"(?:^|\s)#", raw, maxsplit=1)[0].rstrip()  # '#' inside F#4 is no comment
            if not line.strip():
                continue
            words = line.split()
            self.directive(number, words, line)
        self.finish(len(text.splitlines()))
        return self.song

    # -- directives -------------------------------------------------------

    def directive(self, n, words, line):
        head = words[0]
        song = self.song
        if head in ("mod", "car", "chan"):
            if self.instrument is None:
                self.error(n, f"'{head}' line outside an instrument block")
            self.instrument_line(n, head, words[1:])
            return
        self.instrument = None
        if head in DIRECTIVES:
            self.pattern = None  # any directive ends the open pattern block
        if head == "song":
            song.title = line.split(None, 1)[1].strip() if len(words) > 1 else ""
        elif head == "speed":
            value = self.integer(n, words, 1, "ticks per row", 1, 16)
            if song.speed is not None:
                self.error(n, "speed is set twice")
            song.speed = value
        elif head == "rhythm":
            if words[1:] not in (["on"], ["off"]):
                self.error(n, "rhythm takes 'on' or 'off'")
            song.rhythm = words[1] == "on"
        elif head == "patterns":
            song.pattern_count = self.integer(n, words, 1, "pattern count", 1, MAX_PATTERNS)
        elif head == "bar":
            song.bar = self.integer(n, words, 1, "rows per bar", 1, ROWS)
            if len(words) > 2:
                song.beat = self.integer(n, words, 2, "rows per beat", 1, song.bar)
        elif head == "voices":
            song.voices = self.integer(n, words, 1, "voice count", 1, 6)
        elif head == "voicing":
            if len(words) != 2 or note_value(words[1]) is None:
                self.error(n, "voicing takes the centre note of chord voicings, e.g. 'voicing E-4'")
            song.voicing_center = note_value(words[1]) - 1
        elif head == "bassfloor":
            if len(words) != 2 or note_value(words[1]) is None:
                self.error(n, "bassfloor takes the lowest note of the range of b, e.g. 'bassfloor E-2'")
            song.bass_floor = note_value(words[1]) - 1
        elif head == "order":
            for word in words[1:]:
                if not re.fullmatch(r"\d+", word):
                    self.error(n, f"order entry '{word}' is not a pattern number")
                song.order.append((int(word), n))
        elif head == "instrument":
            self.instrument_start(n, words)
        elif head == "channel":
            self.channel(n, words)
        elif head == "define":
            if len(words) < 3 or not re.fullmatch(r"[A-Za-z_]\w*", words[1]):
                self.error(n, "define takes a name and tokens: 'define NAME tokens...'")
            if words[1] in song.defines:
                self.error(n, f"'{words[1]}' is defined twice")
            song.defines[words[1]] = (words[2:], n)
        elif head == "pattern":
            self.pattern_start(n, words)
        elif self.pattern is not None:
            self.pattern_line(n, words)
        else:
            self.error(n, f"unknown directive '{head}'")

    def integer(self, n, words, index, what, low, high):
        if len(words) <= index or not re.fullmatch(r"\d+", words[index]):
            self.error(n, f"{words[0]} needs a {what} ({low}..{high})")
        value = int(words[index])
        if not low <= value <= high:
            self.error(n, f"{what} {value} is out of range {low}..{high}")
        return value

    def instrument_start(self, n, words):
        song = self.song
        if len(words) not in (2, 4) or (len(words) == 4 and words[2] != "like"):
            self.error(n, "instrument takes a name, optionally 'like OTHER'")
        name = words[1]
        if not re.fullmatch(r"[A-Za-z_][\w-]*", name):
            self.error(n, f"'{name}' is not a valid instrument name")
        if name in song.instruments:
            self.error(n, f"instrument '{name}' is defined twice "
                          f"(first at line {song.instruments[name].line})")
        ins = Instrument(name, n)
        if len(words) == 4:
            if words[3] not in song.instruments:
                self.error(n, f"instrument '{words[3]}' is not defined (yet)")
            ins.copy_from(song.instruments[words[3]])
        song.instruments[name] = ins
        song.instrument_order.append(name)
        self.instrument = ins

    def instrument_line(self, n, head, fields):
        ins = self.instrument
        if head in ("mod", "car"):
            op = ins.mod if head == "mod" else ins.car
            for field in fields:
                key, _, value = field.partition("=")
                flag_off = key.startswith("no") and key[2:] in OPERATOR_FLAGS
                if key in OPERATOR_FLAGS and not value:
                    setattr(op, key, True)
                elif flag_off and not value:
                    setattr(op, key[2:], False)
                elif key == "ksl" and value:
                    if value not in KSL_STORED:
                        self.error(n, f"ksl must be 0, 1.5, 3 or 6 (dB per octave), not '{value}'")
                    op.ksl = value
                elif key in OPERATOR_FIELDS and re.fullmatch(r"\d+", value or "x"):
                    if int(value) > OPERATOR_FIELDS[key]:
                        self.error(n, f"{key}={value} is out of range 0..{OPERATOR_FIELDS[key]}")
                    setattr(op, key, int(value))
                else:
                    self.error(n, f"unknown operator field '{field}' (fields: "
                                  f"{', '.join(f'{k}=' for k in OPERATOR_FIELDS)}, ksl=; "
                                  f"flags: {', '.join(OPERATOR_FLAGS)})")
        else:
            for field in fields:
                key, _, value = field.partition("=")
                if field in ("fm", "add"):
                    ins.additive = field == "add"
                elif key in ("fb", "tune") and re.fullmatch(r"\d+", value or "x"):
                    limit = 7 if key == "fb" else 15
                    if int(value) > limit:
                        self.error(n, f"{key}={value} is out of range 0..{limit}")
                    setattr(ins, key, int(value))
                else:
                    self.error(n, f"unknown chan field '{field}' (fields: fb=, tune=, fm, add)")

    def channel(self, n, words):
        song = self.song
        if len(words) < 4 or not re.fullmatch(r"\d", words[1]) or int(words[1]) >= CHANNELS:
            self.error(n, "channel takes a number 0..8, a name and its starting instrument")
        number, name, ins = int(words[1]), words[2], words[3]
        if number in song.channels:
            self.error(n, f"channel {number} is declared twice")
        if name in song.channel_names or name in DIRECTIVES or name == "chords":
            self.error(n, f"channel name '{name}' is already taken")
        if ins not in song.instruments:
            self.error(n, f"instrument '{ins}' is not defined")
        role, hit, floor = "other", None, None
        for option in words[4:]:
            key, _, value = option.partition("=")
            if key == "role" and value in CHANNEL_ROLES:
                role = value
            elif key == "hit" and note_value(value):
                hit = note_value(value)
            elif key == "floor" and note_value(value):
                floor = note_value(value) - 1
            else:
                self.error(n, f"unknown channel option '{option}' (role=" +
                              "|".join(CHANNEL_ROLES) + ", hit=NOTE, floor=NOTE)")
        ch = Channel(number, name, ins, role, hit, n, floor)
        song.channels[number] = ch
        song.channel_names[name] = ch
        song.instruments[ins].used = True

    def pattern_start(self, n, words):
        song = self.song
        if len(words) < 2 or not re.fullmatch(r"\d+", words[1]):
            self.error(n, "pattern takes a number, then optionally a name and 'like N'")
        number = int(words[1])
        if number >= MAX_PATTERNS:
            self.error(n, f"pattern {number} is out of range 0..{MAX_PATTERNS - 1}")
        if number in song.patterns:
            self.error(n, f"pattern {number} is defined twice (first at line "
                          f"{song.patterns[number].line})")
        rest = words[2:]
        like = None
        if "like" in rest:
            i = rest.index("like")
            if i + 2 != len(rest) or not re.fullmatch(r"\d+", rest[i + 1]):
                self.error(n, "'like' takes the number of an earlier pattern, at the end")
            like = int(rest[i + 1])
            if like not in song.patterns:
                self.error(n, f"pattern {like} is not defined before this one")
            rest = rest[:i]
        pattern = Pattern(number, " ".join(rest), n)
        if like is not None:
            pattern.copy_from(song.patterns[like])
        song.patterns[number] = pattern
        self.pattern = pattern
        self.positions = {}

    # -- pattern lines ----------------------------------------------------

    def pattern_line(self, n, words):
        song = self.song
        head = words[0]
        target = None
        if head != "chords":
            if head not in song.channel_names:
                self.error(n, f"'{head}' is neither a directive nor a declared channel")
            target = song.channel_names[head]
        key = "chords" if target is None else target.number
        rest = words[1:]
        start = self.positions.get(key, 0)
        if rest and rest[0].startswith("@"):
            if not re.fullmatch(r"@\d+", rest[0]) or int(rest[0][1:]) >= ROWS:
                self.error(n, f"'{rest[0]}' is not a start row (@0..@{ROWS - 1})")
            start = int(rest[0][1:])
            rest = rest[1:]
        if not rest or rest[0] != "|":
            self.error(n, f"expected '|' after '{head}' before the row tokens")
        tokens = self.expand(n, rest[1:], [])
        row = start
        for token, shift in tokens:
            if token == "|":
                if row % song.bar:
                    self.error(n, f"bar line at row {row} is not on a bar boundary "
                                  f"({song.bar} rows a bar)")
                continue
            length = 1
            # in a chords line '/' is a slash chord, elsewhere it brings an effect
            m = (self.CHORD_TOKEN if target is None else self.TOKEN).match(token)
            if not m:
                self.error(n, f"cannot read token '{token}'")
            body, length_text = m.group("body"), m.group("length")
            effect = m.group("effect") if target is not None else None
            if length_text is not None:
                if not re.fullmatch(r"\d+", length_text) or int(length_text) < 1:
                    self.error(n, f"length in '{token}' must be a whole number of rows >= 1")
                length = int(length_text)
            if row + length > ROWS:
                self.error(n, f"'{token}' runs past row {ROWS - 1} (pattern has {ROWS} rows; "
                              f"this line reaches row {row + length - 1})")
            if target is None:
                self.chord_token(n, body, row, length)
            else:
                event = self.event(n, target, body, effect, shift, row)
                self.pattern.cells[target.number][row] = event
                for r in range(row + 1, row + length):
                    self.pattern.cells[target.number][r] = None
            row += length
        self.positions[key] = row

    def expand(self, n, tokens, stack):
        out = []
        for token in tokens:
            m = re.fullmatch(r"\$([A-Za-z_]\w*)([+-]\d+)?(?:\*(\d+))?", token)
            if token.startswith("$") and not m:
                self.error(n, f"cannot read phrase reference '{token}' (use $NAME, $NAME+5, $NAME*2)")
            if not m:
                out.append((token, 0))
                continue
            name, shift, times = m.group(1), int(m.group(2) or 0), int(m.group(3) or 1)
            if name not in self.song.defines:
                self.error(n, f"phrase '{name}' is not defined")
            if name in stack:
                self.error(n, f"phrase '{name}' refers to itself")
            body, _ = self.song.defines[name]
            inner = self.expand(n, body, stack + [name])
            for _ in range(times):
                out.extend((t, s + shift) for t, s in inner)
        return out

    def chord_token(self, n, body, row, length):
        pattern = self.pattern
        if body in (".", "---"):
            if row == 0 and pattern.chords[0] is None:
                self.error(n, "the chords line must start with a chord")
            chord = pattern.chords[row - 1] if row else pattern.chords[0]
        elif body in ("nc", "N.C."):
            chord = None
            pattern.chord_starts[row] = None
        else:
            chord = parse_chord(body)
            if chord is None:
                self.error(n, f"cannot read chord '{body}' (e.g. Am, F#m7, Bbmaj7, C/E, Dsus4)")
            pattern.chord_starts[row] = chord
        for r in range(row, row + length):
            pattern.chords[r] = chord
        # later rows keep the last chord until another token changes them
        for r in range(row + length, ROWS):
            if r in pattern.chord_starts:
                break
            pattern.chords[r] = chord

    def event(self, n, channel, body, effect_text, shift, row):
        song = self.song
        effect = 0
        if effect_text is not None:
            if not re.fullmatch(r"[0-9A-Fa-f]{2}", effect_text):
                self.error(n, f"effect '{effect_text}' must be two hex digits, e.g. /C4")
            effect = int(effect_text, 16)
        if body in (".", "---"):
            return Event("empty", 0, effect, n) if effect else None
        if body == "off":
            return Event("off", 0, effect, n)
        if body.startswith("@"):
            name = body[1:]
            if name not in song.instruments:
                self.error(n, f"instrument '{name}' is not defined")
            if effect_text is not None:
                self.error(n, "an instrument change uses the effect byte itself; put the effect "
                              "on another row")
            song.instruments[name].used = True
            return Event("instrument", 0, 0, n, instrument=name)
        if body == "x":
            if channel.hit is None:
                self.error(n, f"channel '{channel.name}' has no hit note for 'x' (add hit=NOTE)")
            event = Event("note", channel.hit, effect, n)
            event.body = body  # what it was written as, for the tools that read the score
            return event
        value = note_value(body)
        if value is not None:
            value += shift
            if not 1 <= value <= 96:
                self.error(n, f"'{body}' moved by {shift:+d} leaves the range C-0..B-7")
            return Event("note", value, effect, n)
        if not CHORD_TONE.fullmatch(body):
            self.error(n, f"cannot read '{body}' (a note like C-4 or D#5, '---', 'off', 'x', "
                          f"'@instrument', a chord tone like r2 t4 f3 s4 b2 or b, or a voice v1..v9)")
        # resolved once the pattern is complete, so that a pattern made 'like' another
        # and given new chords moves its chord tones with them
        event = Event("pending", 0, effect, n)
        event.body = body
        return event

    def resolve(self, pattern, row, event, channel=None):
        song, n, body = self.song, event.line, event.body
        m = CHORD_TONE.fullmatch(body)
        chord = pattern.chords[row]
        if chord is None:
            self.error(n, f"'{body}' needs a chord at row {row}; give a chords line first")
        letter, octave, voice, floating_bass, marks = m.groups()
        if floating_bass:
            floor = song.bass_floor if channel is None or channel.floor is None else channel.floor
            value = floor + (chord.bass - floor) % 12
        elif voice:
            voicing = chord_voicing(chord, song.voices, song.voicing_center)
            k = int(voice) - 1
            value = voicing[k % len(voicing)] + 12 * (k // len(voicing))
        elif letter == "b":
            value = chord.bass + 12 * int(octave)
        else:
            if letter not in chord.degrees:
                self.error(n, f"chord {chord.symbol} has no '{letter}' tone "
                              f"(it has {' '.join(chord.degrees)})")
            value = (chord.root + chord.degrees[letter]) % 12 + 12 * int(octave)
            if chord.degrees[letter] >= 12:
                value += 12
        value += 12 * (marks.count("'") - marks.count(",")) + 1
        if not 1 <= value <= 96:
            self.error(n, f"'{body}' over {chord.symbol} leaves the range C-0..B-7")
        event.kind, event.value = "note", value

    # -- whole song -------------------------------------------------------

    def finish(self, last_line):
        song = self.song
        for pattern in song.patterns.values():
            for number, column in enumerate(pattern.cells):
                for row, event in enumerate(column):
                    if event is not None and event.kind == "pending":
                        self.resolve(pattern, row, event, song.channels.get(number))
        if song.pattern_count is None:
            self.error(last_line, "the source never says how many patterns the module has "
                                  "('patterns N')")
        missing = [c for c in range(CHANNELS) if c not in song.channels]
        if missing:
            self.error(last_line, f"channel(s) {', '.join(map(str, missing))} not declared; "
                                  "all nine channels need a starting instrument")
        for number in range(song.pattern_count):
            if number not in song.patterns:
                self.error(last_line, f"pattern {number} is not defined "
                                      f"(the module has {song.pattern_count} patterns)")
        for number, pattern in song.patterns.items():
            if number >= song.pattern_count:
                self.error(pattern.line, f"pattern {number} is beyond the module's "
                                         f"{song.pattern_count} patterns")
        if not song.order:
            self.error(last_line, "the order list is empty ('order 0 1 2 ...')")
        if len(song.order) >= ORDER_BYTES:
            self.error(song.order[ORDER_BYTES - 1][1],
                       f"the order list holds at most {ORDER_BYTES - 1} entries")
        for entry, line in song.order:
            if entry >= song.pattern_count:
                self.error(line, f"order entry {entry} names a pattern the module does not have")
        # channels 0..8 start with instruments 0..8; further instruments follow
        slots = {}
        for number in range(CHANNELS):
            slots[number] = song.channels[number].instrument
        next_slot = CHANNELS
        named = {}
        for name in song.instrument_order:
            if name in slots.values():
                continue
            if not song.instruments[name].used:
                continue
            if next_slot >= INSTRUMENT_SLOTS:
                self.error(song.instruments[name].line, "more than 128 instruments")
            slots[next_slot] = name
            named[name] = next_slot
            next_slot += 1
        for number in range(CHANNELS):
            named.setdefault(slots[number], number)
        song.slots = slots
        song.slot_of = named
        for name in song.instrument_order:
            ins = song.instruments[name]
            if ins.used and not any(ins.to_bytes()):
                self.error(ins.line, f"instrument '{name}' is all zero; the player would "
                                     "take it for an empty slot")
        self.place_global_effect(0xF0 | (song.speed - 1) if song.speed else None, "speed")
        self.place_global_effect(0x05 if song.rhythm else None, "rhythm")

    def place_global_effect(self, effect, what):
        if effect is None:
            return
        pattern = self.song.patterns[0]
        for channel in range(CHANNELS):
            cell = pattern.cells[channel][0]
            if cell is None or cell.kind == "instrument":
                continue
            if cell.effect == effect:
                return
            if what == "speed" and cell.effect >> 4 == 0xF:
                self.error(cell.line, f"pattern 0 row 0 sets speed {cell.effect:02X}, but the "
                                      f"song says 'speed {self.song.speed}'")
        for channel in range(CHANNELS):
            cell = pattern.cells[channel][0]
            if cell is None:
                pattern.cells[channel][0] = Event("empty", 0, effect, pattern.line)
                return
            if cell.kind != "instrument" and cell.effect == 0:
                cell.effect = effect
                return
        self.error(pattern.line, f"pattern 0 row 0 has no free effect slot for the {what} effect")


def parse_file(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise SourceError(path, 0, f"cannot read the source: {e.strerror}")
    except UnicodeDecodeError as e:
        raise SourceError(path, 0, f"the source is not UTF-8 text: {e.reason}")
    return Parser(path).parse(text)


def build(song):
    out = bytearray()
    for slot in range(INSTRUMENT_SLOTS):
        name = song.slots.get(slot)
        out += song.instruments[name].to_bytes() if name else bytes(INSTRUMENT_BYTES)
    order = bytearray([ORDER_END] * ORDER_BYTES)
    for i, (entry, _) in enumerate(song.order):
        order[i] = entry
    out += order
    for number in range(song.pattern_count):
        pattern = song.patterns[number]
        for row in range(ROWS):
            for channel in range(CHANNELS):
                event = pattern.cells[channel][row]
                if event is None:
                    out += b"\0\0"
                elif event.kind == "instrument":
                    out += bytes([0x80, song.slot_of[event.instrument]])
                else:
                    out += bytes([event.note_byte(), event.effect])
    assert len(out) == HEADER_BYTES + song.pattern_count * PATTERN_BYTES
    return bytes(out)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Compose an HSC module from a song source.")
    parser.add_argument("source")
    parser.add_argument("-o", "--output", required=True, help="the .hsc file to write")
    args = parser.parse_args(argv)
    try:
        data = build(parse_file(args.source))
    except SourceError as e:
        print(e, file=sys.stderr)
        return 1
    try:
        with open(args.output, "wb") as f:
            f.write(data)
    except OSError as e:
        print(f"{args.output}: cannot write the module: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
