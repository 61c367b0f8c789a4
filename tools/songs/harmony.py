#!/usr/bin/env python3
"""List the harmony of a song source bar by bar, and what does not fit it.

Usage: harmony.py SOURCE.txt [--quiet]

For every bar: the chords, then every bass or melody note outside the chord in
force (row in the bar, length in rows).  A non-chord note is marked '!' when
it falls on beat 1 or 3 and lasts a beat or longer, or lasts two beats or
longer anywhere: those are heard as wrong notes rather than passing notes.
Also marked: a bass note that is not the chord's bass on a bar's first beat,
a minor second or minor ninth between two notes that start together, and a
note of a sustaining instrument left sounding for more than two bars along
the order list (a forgotten 'off' drones on under the next section).
Exit code 1 when anything is marked, so it can gate a change.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compose  # noqa: E402

PITCH = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def sounding(pattern, channel):
    """(row, length, pitch) of every note on a channel, held until its next event."""
    column = pattern.cells[channel]
    events = [(r, e) for r, e in enumerate(column) if e is not None and e.kind != "empty"]
    out = []
    for i, (row, event) in enumerate(events):
        end = events[i + 1][0] if i + 1 < len(events) else compose.ROWS
        if event.kind == "note":
            out.append((row, end - row, event.value - 1))
    return out


def report(song, quiet):
    bar, beat = song.bar, song.beat
    marked = 0
    roles = {c.number: c.role for c in song.channels.values()}
    names = {c.number: c.name for c in song.channels.values()}
    for number in sorted(song.patterns):
        pattern = song.patterns[number]
        notes = {ch: sounding(pattern, ch) for ch in range(compose.CHANNELS)
                 if roles[ch] in ("bass", "melody", "chords")}
        title = f"pattern {number}" + (f" ({pattern.name})" if pattern.name else "")
        lines = [title]
        for b in range(compose.ROWS // bar):
            first = b * bar
            chords = []
            for row in range(first, first + bar):
                chord = pattern.chords[row]
                if row == first or row in pattern.chord_starts:
                    chords.append(chord.symbol if chord else "nc")
            remarks = []
            for ch, items in notes.items():
                if roles[ch] == "chords":
                    continue
                for row, length, pitch in items:
                    if not first <= row < first + bar:
                        continue
                    chord = pattern.chords[row]
                    if chord is None:
                        continue
                    pos = row - first
                    name = f"{PITCH[pitch % 12]}{pitch // 12}"
                    if roles[ch] == "bass" and pos == 0 and pitch % 12 != chord.bass:
                        remarks.append(f"! {names[ch]} {name} at row {pos} is not the bass "
                                       f"of {chord.symbol}")
                        continue
                    if pitch % 12 in chord.pitch_classes():
                        continue
                    strong = pos % (2 * beat) == 0 and length >= beat
                    long_note = length >= 2 * beat
                    flag = "!" if strong or long_note else " "
                    remarks.append(f"{flag} {names[ch]} {name} at row {pos} ({length} rows) "
                                   f"outside {chord.symbol}")
            # clashes between notes struck together
            starts = {}
            for ch, items in notes.items():
                for row, length, pitch in items:
                    if first <= row < first + bar:
                        starts.setdefault(row, []).append((ch, pitch))
            for row, struck in sorted(starts.items()):
                for i in range(len(struck)):
                    for j in range(i + 1, len(struck)):
                        a, b2 = struck[i], struck[j]
                        if abs(a[1] - b2[1]) in (1, 13, 25):
                            remarks.append(f"! {names[a[0]]} and {names[b2[0]]} a minor second "
                                           f"apart at row {row - first}")
            marked += sum(1 for r in remarks if r.startswith("!"))
            shown = [r for r in remarks if not quiet or r.startswith("!")]
            lines.append(f"  bar {b + 1}: {' '.join(chords)}")
            lines.extend(f"    {r}" for r in shown)
        print("\n".join(lines))
    print(f"{marked} marked")
    return marked


def held_notes(song, limit):
    """Notes of sustaining instruments left sounding for more than `limit` rows,
    followed through the order list (and round the loop)."""
    out = []
    roles = {c.number: c.role for c in song.channels.values()}
    for channel in sorted(c for c, role in roles.items() if role != "drums"):
        instrument = song.channels[channel].instrument
        timeline = []  # (absolute row, order index, row, event)
        for index, (number, _) in enumerate(song.order):
            for row, event in enumerate(song.patterns[number].cells[channel]):
                if event is not None and event.kind != "empty":
                    timeline.append((index * compose.ROWS + row, index, row, event))
        total = len(song.order) * compose.ROWS
        if not timeline:
            continue
        for i, (start, index, row, event) in enumerate(timeline):
            if event.kind == "instrument":
                instrument = event.instrument
                continue
            if event.kind != "note" or not song.instruments[instrument].car.hold:
                continue
            end = timeline[i + 1][0] if i + 1 < len(timeline) else timeline[0][0] + total
            if end - start > limit:
                number = song.order[index][0]
                out.append(f"! {song.channels[channel].name}: the note at order entry {index} "
                           f"(pattern {number}) row {row} is held for {end - start} rows")
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description="Check a song source's harmony bar by bar.")
    parser.add_argument("source")
    parser.add_argument("--quiet", action="store_true", help="show only marked notes")
    args = parser.parse_args(argv)
    try:
        song = compose.parse_file(args.source)
    except compose.SourceError as e:
        print(e, file=sys.stderr)
        return 1
    marked = report(song, args.quiet)
    held = held_notes(song, 2 * song.bar)
    print("\n".join(held + [f"{len(held)} notes held for more than two bars"]))
    return 1 if marked or held else 0


if __name__ == "__main__":
    sys.exit(main())
