#!/usr/bin/env python3
"""Check the two committed song modules.

Usage: check_songs.py REPOSITORY_ROOT

1. The composing tool, run on the song sources into a temporary folder, makes
   both committed modules byte for byte.
2. Each module has the expected size, pattern count and order list, and
   nothing in it that the player would misread: every instrument a channel can
   hold is defined, note bytes are 0..96, 127 or an instrument change with a
   defined instrument, effects are ones the player acts on, the speed is set
   in pattern 0 row 0 (it outlives the loop), and no pattern break or order
   jump cuts a pattern short, so the form is the order list.

The module is read here on its own, not through the tool, so that a fault in
the tool cannot hide itself.
"""

import os
import subprocess
import sys
import tempfile

ROWS, CHANNELS = 64, 9
INSTRUMENTS = 0x000
ORDER = 0x600
PATTERNS = 0x633
PATTERN_BYTES = ROWS * CHANNELS * 2
ORDER_BYTES = 51

SONGS = [
    ("song1", 17, 21171, [0, 1, 1, 2, 2, 3, 4, 5, 5, 6, 6, 7, 8, 9, 8, 9, 10, 10, 11, 11, 12,
                          12, 13, 12, 14, 15, 8, 9, 8, 9, 10, 10, 11, 11, 12, 12, 13, 16]),
    ("song2", 14, 17715, [0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 3, 3, 6, 6, 7, 7, 8, 8, 9, 9, 10,
                          11, 12, 12, 13]),
]


def instrument(data, number):
    return data[INSTRUMENTS + 12 * number:INSTRUMENTS + 12 * number + 12]


def effect_problem(effect):
    """Why the player would misread this effect byte, or None."""
    high, low = effect >> 4, effect & 15
    if high == 0:
        if low in (0, 5, 6):
            return None
        if low == 1:
            return "pattern break (01) cuts the pattern short"
        if low == 3:
            return "fade-in (03) overrides every channel's volume"
        return f"global effect {effect:02X} does nothing in the player"
    if high in (0x1, 0x2, 0x6, 0xA, 0xB, 0xC, 0xF):
        return None
    if high == 0xD:
        return f"order jump ({effect:02X}) breaks the form"
    return f"effect {effect:02X} does not exist in the player"


def check_module(name, data, pattern_count, size, order):
    problems = []
    if len(data) != size:
        problems.append(f"{name}: {len(data)} bytes, expected {size}")
        return problems
    if (len(data) - PATTERNS) // PATTERN_BYTES != pattern_count:
        problems.append(f"{name}: holds {(len(data) - PATTERNS) // PATTERN_BYTES} patterns")
    stored = list(data[ORDER:ORDER + len(order) + 1])
    if stored != order + [0xFF]:
        problems.append(f"{name}: order list is {stored}, expected {order} then FF")
    for entry in order:
        if entry >= pattern_count:
            problems.append(f"{name}: order entry {entry} names a missing pattern")
    for slot in range(CHANNELS):
        if not any(instrument(data, slot)):
            problems.append(f"{name}: channel {slot} starts with the empty instrument {slot}")
    speed_set = False
    for pattern in range(pattern_count):
        for row in range(ROWS):
            for channel in range(CHANNELS):
                offset = PATTERNS + pattern * PATTERN_BYTES + (row * CHANNELS + channel) * 2
                note, effect = data[offset], data[offset + 1]
                where = f"{name}: pattern {pattern} row {row} channel {channel}"
                if note & 0x80:
                    if note != 0x80:
                        problems.append(f"{where}: instrument change with note byte {note:02X}")
                    if effect >= 128 or not any(instrument(data, effect)):
                        problems.append(f"{where}: change to undefined instrument {effect}")
                    continue
                if not (note <= 96 or note == 127):
                    problems.append(f"{where}: note byte {note} is no note")
                problem = effect_problem(effect)
                if problem:
                    problems.append(f"{where}: {problem}")
                if pattern == 0 and row == 0 and effect >> 4 == 0xF:
                    speed_set = True
    if not speed_set:
        problems.append(f"{name}: pattern 0 row 0 does not set the speed, so a loop would "
                        "keep whatever speed the song ended with")
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: check_songs.py REPOSITORY_ROOT", file=sys.stderr)
        return 2
    root = argv[1]
    tool = os.path.join(root, "tools", "songs", "compose.py")
    problems = []
    with tempfile.TemporaryDirectory() as temp:
        for name, pattern_count, size, order in SONGS:
            source = os.path.join(root, "src", "assets", "songs", f"{name}.txt")
            made = os.path.join(temp, f"{name}.hsc")
            result = subprocess.run([sys.executable, tool, source, "-o", made],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                problems.append(f"{name}: the tool failed: {result.stderr.strip()}")
                continue
            with open(made, "rb") as f:
                remade = f.read()
            with open(os.path.join(root, "src", "assets", f"{name}.hsc"), "rb") as f:
                committed = f.read()
            if remade != committed:
                first = next((i for i, (a, b) in enumerate(zip(remade, committed)) if a != b),
                             min(len(remade), len(committed)))
                problems.append(f"{name}: src/assets/{name}.hsc differs from what the tool "
                                f"makes of its source (first at byte {first:#x}); "
                                "run tools/songs/compose.py again")
            problems += check_module(name, committed, pattern_count, size, order)
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print("both song modules are remade byte for byte and well formed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
