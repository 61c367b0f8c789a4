#!/usr/bin/env python3
"""Helpers for render.sh.

measure.py extend IN.hsc OUT.hsc N   copy a module whose order list plays on into its first
                                     N entries, so that one pass shows the loop's seam
measure.py duration IN.hsc           seconds per loop at the PC's 18.2065 Hz tick (and at
                                     the 18.2 Hz that adplay's player assumes)
measure.py silence IN.wav [DBFS]     longest stretch below DBFS (default -50) in 50 ms windows
"""

import array
import math
import sys
import wave

ORDER, PATTERNS, PATTERN_BYTES, ROWS, CHANNELS = 0x600, 0x633, 1152, 64, 9


def order_list(data):
    out = []
    for entry in data[ORDER:ORDER + 51]:
        if entry >= 0xB2:
            break
        out.append(entry)
    return out


def extend(src, dst, extra):
    data = bytearray(open(src, "rb").read())
    order = order_list(data)
    longer = order + order[:extra]
    if len(longer) > 50:
        sys.exit("measure.py: the order list has no room for the extra entries")
    data[ORDER:ORDER + len(longer) + 1] = bytes(longer + [0xFF])
    open(dst, "wb").write(data)


def loop_ticks(data, speed=2):
    """Ticks of one pass through the order list, starting at `speed` ticks a row."""
    ticks = 0
    for pattern in order_list(data):
        for row in range(ROWS):
            for channel in range(CHANNELS):
                at = PATTERNS + pattern * PATTERN_BYTES + (row * CHANNELS + channel) * 2
                note, effect = data[at], data[at + 1]
                if not note & 0x80 and effect >> 4 == 0xF:
                    speed = (effect & 15) + 1
            ticks += speed
    return ticks, speed


def duration(src):
    data = open(src, "rb").read()
    first, speed = loop_ticks(data)
    again, _ = loop_ticks(data, speed)
    rows = len(order_list(data)) * ROWS
    print(f"{rows} rows, {first} ticks: {first / 18.2065:.1f} s a loop "
          f"({first / 18.2:.1f} s at adplay's 18.2 Hz); later loops {again / 18.2065:.1f} s")


def silence(path, dbfs=-50.0):
    with wave.open(path, "rb") as w:
        rate, channels = w.getframerate(), w.getnchannels()
        samples = array.array("h", w.readframes(w.getnframes()))[::channels]
    window = rate // 20
    limit = (10 ** (dbfs / 20) * 32768) ** 2 * window
    longest = run = 0
    start_of_longest = start = 0
    for i in range(0, len(samples) - window + 1, window):
        chunk = samples[i:i + window]
        if sum(x * x for x in chunk) < limit:
            if run == 0:
                start = i
            run += 1
            if run > longest:
                longest, start_of_longest = run, start
        else:
            run = 0
    print(f"longest stretch below {dbfs:g} dBFS: {longest * window / rate:.2f} s"
          + (f" from {start_of_longest / rate:.1f} s" if longest else ""))


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "extend" and len(sys.argv) == 5:
        extend(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif command == "duration" and len(sys.argv) == 3:
        duration(sys.argv[2])
    elif command == "silence" and len(sys.argv) in (3, 4):
        silence(sys.argv[2], float(sys.argv[3]) if len(sys.argv) == 4 else -50.0)
    else:
        sys.exit(__doc__)
