#!/usr/bin/env python3
"""Render the voices of a song one by one and measure them pattern by pattern.

voices.py solo SOURCE.txt CHANNELS OUT.wav
    render only the given channels (numbers or names, comma separated) of the song
    made from SOURCE.txt, once through its order list, with adplay
voices.py report SOURCE.txt [--keep FOLDER]
    per pattern: the level of the whole song and of each voice rendered alone (RMS,
    dBFS), how often each tuned voice is the highest one sounding (from the score),
    how often a melody voice is on top or on the same pitch as another voice, and
    the backbeat: the voices named snare* rendered together, their level in
    150-300 Hz (a snare's body) and that band's share of their energy

Levels are over every playing of the pattern, so a voice that rests half the time
measures 3 dB below one that plays throughout at the same loudness.
"""

import argparse
import array
import concurrent.futures
import math
import os
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compose  # noqa: E402

TICK_HZ = 18.2  # adplay's HSC player assumes the timer's nominal rate
BAND = (150, 300)
BAND_RATE = 4000  # the band is measured on a copy resampled to this rate
TUNED = ("bass", "melody", "chords")


def solo_module(data, keep):
    """The module with every channel not in `keep` emptied. Effects that act on the
    whole song (speed, six-voice mode) stay wherever they are."""
    out = bytearray(data)
    patterns = (len(data) - compose.HEADER_BYTES) // compose.PATTERN_BYTES
    for pattern in range(patterns):
        for row in range(compose.ROWS):
            for channel in range(compose.CHANNELS):
                if channel in keep:
                    continue
                at = compose.HEADER_BYTES + pattern * compose.PATTERN_BYTES + \
                    (row * compose.CHANNELS + channel) * 2
                note, effect = out[at], out[at + 1]
                song_wide = not note & 0x80 and (effect >> 4 in (0x0, 0xF))
                out[at], out[at + 1] = 0, effect if song_wide else 0
    return bytes(out)


def render(module_bytes, wav_path):
    """One pass through the order list, as adplay's disk writer plays it (mono)."""
    folder = os.path.dirname(wav_path)
    module = wav_path[:-4] + ".hsc"  # the player needs the .hsc ending
    with open(module, "wb") as f:
        f.write(module_bytes)
    stereo = wav_path[:-4] + "-stereo.wav"
    result = subprocess.run(["adplay", "-e", "nuked", "-O", "disk", "-d", stereo, "-f", "49716",
                             "--stereo", "--16bit", "-o", "-q", module],
                            capture_output=True, text=True, cwd=folder)
    if result.returncode != 0 or not os.path.exists(stereo):
        raise RuntimeError(f"adplay could not render {module}: {result.stderr.strip()}")
    subprocess.run(["sox", stereo, wav_path, "remix", "1"], check=True)
    os.remove(stereo)


def band_copy(wav_path, out_path):
    # a set transition band: the default one is too wide this low and halves the band
    subprocess.run(["sox", wav_path, "-r", str(BAND_RATE), out_path, "sinc", "-t", "30",
                    f"{BAND[0]}-{BAND[1]}"], check=True)


def read_mono(path):
    with wave.open(path, "rb") as w:
        return w.getframerate(), array.array("h", w.readframes(w.getnframes()))


def entry_times(song):
    """(start, end) in seconds of every order entry, following the speed effects."""
    speed, tick, out = 2, 0, []
    for number, _ in song.order:
        start = tick
        for row in range(compose.ROWS):
            for channel in range(compose.CHANNELS):
                event = song.patterns[number].cells[channel][row]
                if event and event.kind != "instrument" and event.effect >> 4 == 0xF:
                    speed = (event.effect & 15) + 1
            tick += speed
        out.append((start / TICK_HZ, tick / TICK_HZ))
    return out


def pattern_power(path, song, times):
    """Mean square (full scale = 1) per pattern number over all its playings, and overall."""
    rate, samples = read_mono(path)
    sums, counts = {}, {}
    for (number, _), (start, end) in zip(song.order, times):
        chunk = samples[int(start * rate):int(end * rate)]
        sums[number] = sums.get(number, 0) + sum(x * x for x in chunk)
        counts[number] = counts.get(number, 0) + len(chunk)
    power = {n: sums[n] / max(counts[n], 1) / 32768 ** 2 for n in sums}
    power["all"] = sum(sums.values()) / max(sum(counts.values()), 1) / 32768 ** 2
    return power


def db(power):
    return 10 * math.log10(power) if power > 1e-9 else -math.inf


def cell_text(power, width):
    """A level, or a dash for silence (below -90 dBFS)."""
    return f"{db(power):>{width}.1f}" if power > 1e-9 else f"{'-':>{width}}"


def channel_numbers(song, text):
    numbers = set()
    for item in text.split(","):
        item = item.strip()
        if item.isdigit() and int(item) < compose.CHANNELS:
            numbers.add(int(item))
        elif item in song.channel_names:
            numbers.add(song.channel_names[item].number)
        else:
            raise ValueError(f"no channel '{item}' in the song (numbers 0..8 or names: "
                             + ", ".join(c.name for c in song.channels.values()) + ")")
    return numbers


def sounding_rows(song, pattern):
    """For each tuned channel, the pitch sounding at each row (None when silent):
    a note lasts until the channel's next event in the pattern."""
    roles = {c.number: c.role for c in song.channels.values()}
    out = {}
    for channel in range(compose.CHANNELS):
        if roles.get(channel) not in TUNED:
            continue
        pitch, column = None, []
        for event in pattern.cells[channel]:
            if event is not None and event.kind != "empty":
                pitch = event.value if event.kind == "note" else None
            column.append(pitch)
        out[channel] = column
    return out


def top_voices(song, pattern):
    """(share of rows each tuned channel is the highest or level with it, and for
    each melody channel: (rows it sounds, share strictly on top, share on the same
    pitch as another voice))."""
    rows = sounding_rows(song, pattern)
    roles = {c.number: c.role for c in song.channels.values()}
    highest = {ch: 0 for ch in rows}
    busy = 0
    melody = {ch: [0, 0, 0] for ch in rows if roles[ch] == "melody"}
    for row in range(compose.ROWS):
        now = {ch: column[row] for ch, column in rows.items() if column[row] is not None}
        if not now:
            continue
        busy += 1
        top = max(now.values())
        for ch, pitch in now.items():
            if pitch == top:
                highest[ch] += 1
        for ch in melody:
            if ch not in now:
                continue
            others = [p for c, p in now.items() if c != ch]
            melody[ch][0] += 1
            melody[ch][1] += all(now[ch] > p for p in others)
            melody[ch][2] += now[ch] in others
    shares = {ch: count / busy if busy else 0.0 for ch, count in highest.items()}
    lines = {ch: (n, on_top / n if n else 0.0, same / n if n else 0.0)
             for ch, (n, on_top, same) in melody.items()}
    return shares, lines


def report(source, keep=None):
    song = compose.parse_file(source)
    data = compose.build(song)
    times = entry_times(song)
    names = {c.number: c.name for c in song.channels.values()}
    roles = {c.number: c.role for c in song.channels.values()}
    snare = {n for n, name in names.items() if name.startswith("snare")}
    jobs = {"mix": set(range(compose.CHANNELS))}
    jobs.update({names[n]: {n} for n in range(compose.CHANNELS)})
    if snare:
        jobs["backbeat"] = snare
    with tempfile.TemporaryDirectory() as temp:
        folder = keep or temp
        os.makedirs(folder, exist_ok=True)

        def measure(item):
            name, channels = item
            wav = os.path.join(folder, f"{name}.wav")
            render(solo_module(data, channels), wav)
            power = pattern_power(wav, song, times)
            band = None
            if name == "backbeat":
                banded = os.path.join(folder, "backbeat-band.wav")
                band_copy(wav, banded)
                band = pattern_power(banded, song, times)
            return name, power, band

        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            results = {name: (power, band) for name, power, band in pool.map(measure, jobs.items())}
    numbers = sorted(set(n for n, _ in song.order))
    voices = [names[n] for n in range(compose.CHANNELS)]
    width = max(7, max(len(v) for v in voices) + 2)
    print(f"{song.title or source}: level of each voice rendered alone, dBFS RMS over its "
          f"pattern's playings")
    print("pattern " + "".join(f"{v:>{width}}" for v in ["mix"] + voices))
    for number in numbers + ["all"]:
        print(f"{str(number):>7} " + "".join(cell_text(results[v][0][number], width)
                                             for v in ["mix"] + voices))
    tuned = [n for n in range(compose.CHANNELS) if roles[n] in TUNED]
    print("\nhighest tuned voice, share of the rows where any sounds (a tie counts for each); "
          "melody: on top alone / on another voice's pitch")
    for number in numbers:
        shares, melody = top_voices(song, song.patterns[number])
        tops = " ".join(f"{names[ch]} {100 * shares[ch]:3.0f}%" for ch in tuned)
        lines = " ".join(f"| {names[ch]} {100 * on_top:3.0f}% / {100 * same:2.0f}%"
                         for ch, (n, on_top, same) in melody.items() if n)
        print(f"{number:>7} {tops} {lines}")
    if snare:
        power, band = results["backbeat"]
        print(f"\nbackbeat ({', '.join(names[n] for n in sorted(snare))} together): level, "
              f"level in {BAND[0]}-{BAND[1]} Hz, that band's share of the energy")
        for number in numbers + ["all"]:
            share = band[number] / power[number] if power[number] > 1e-12 else 0.0
            print(f"{str(number):>7} {cell_text(power[number], 7)} {cell_text(band[number], 7)} "
                  f"{100 * share:6.1f}%")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    solo = sub.add_parser("solo", help="render some channels alone")
    solo.add_argument("source")
    solo.add_argument("channels", help="numbers or names, comma separated")
    solo.add_argument("output", help="the WAV file to write")
    rep = sub.add_parser("report", help="levels, top voices and backbeat per pattern")
    rep.add_argument("source")
    rep.add_argument("--keep", help="a folder to keep the renders in")
    args = parser.parse_args(argv)
    try:
        if args.command == "solo":
            song = compose.parse_file(args.source)
            channels = channel_numbers(song, args.channels)
            if not args.output.endswith(".wav"):
                raise ValueError(f"{args.output}: the output must be a .wav file")
            render(solo_module(compose.build(song), channels), os.path.abspath(args.output))
        else:
            report(args.source, args.keep)
    except compose.SourceError as e:
        print(e, file=sys.stderr)
        return 1
    except (ValueError, RuntimeError, OSError, subprocess.CalledProcessError) as e:
        print(f"voices.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
