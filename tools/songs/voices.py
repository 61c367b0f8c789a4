#!/usr/bin/env python3
"""Render the voices of a song one by one and measure them pattern by pattern.

voices.py solo SOURCE.txt CHANNELS OUT.wav
    render only the given channels (numbers or names, comma separated) of the song
    made from SOURCE.txt, once through its order list, with adplay
voices.py sections SOURCE.txt RECORDING.wav [--from SECONDS]
    the A-weighted level of each order entry of the song as a recording plays it (the
    capture's WAV: the PC's timer, 18.2065 Hz), the song starting at SECONDS (by default
    at the recording's first sound); the spread between the loudest and the quietest
    entry the recording holds whole, and the recording's loudness and peak
voices.py report SOURCE.txt [--keep FOLDER]
    per pattern: the level of the whole song and of each voice rendered alone (RMS,
    dBFS); each tuned voice's pitch range as written and as heard (the instrument's
    multiplier moves it); the mix's A-weighted level in each section (order entry)
    and their spread, in the automatic run and over the loop; each tuned voice
    alone, A-weighted, and the lead's margin over the loudest other; how often each
    tuned voice is the highest one heard, how often a melody voice is on top or on
    the same pitch as another voice, and on how many of the lead's rows another
    voice sounds above it (from the score, by the pitch heard); and the backbeat:
    the voices named snare* rendered together, their level in 150-300 Hz (a
    snare's body) and that band's share of their energy

Levels are over every playing of the pattern, so a voice that rests half the time
measures 3 dB below one that plays throughout at the same loudness.
"""

import argparse
import array
import cmath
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
PC_TICK_HZ = 1193182 / 65536  # the PC's timer, which the intro's player runs on
BAND = (150, 300)
LOW_HZ = 300  # a backbeat's thud: its share under this
BRIGHT = (1000, 4000)  # where a snare cracks
BAND_RATE = 4000  # the band is measured on a copy resampled to this rate
TUNED = ("bass", "melody", "chords")
RATE = 49716  # the OPL2's own sample rate, which adplay renders at
AUTO_RUN_S = 110  # what an automatic run of the intro plays of song 1
FIRST_S = 60  # the stretch over which the voices alone are compared


def six_voice(data):
    """Whether the module switches the rhythm section on (effect 05 anywhere)."""
    for at in range(compose.HEADER_BYTES, len(data), 2):
        if not data[at] & 0x80 and data[at + 1] == 0x05:
            return True
    return False


def channel_slots(data, channel):
    """The instrument slots a channel plays: its starting one and every change on it."""
    slots = {channel}
    for at in range(compose.HEADER_BYTES + 2 * channel, len(data), 2 * compose.CHANNELS):
        if data[at] & 0x80:
            slots.add(data[at + 1])
    return slots


def solo_module(data, keep, drop=None):
    """The module with every channel not in `keep` emptied, and on a kept channel the
    cells `drop` names ({channel: {(pattern, row)}}) emptied. Effects that act on the whole
    song (speed, six-voice mode) stay wherever they are.

    In six-voice mode the hi-hat (channel 7) and the cymbal (channel 8) each take part
    of their tone from the other channel's pitch, so a channel kept without its partner
    keeps the partner's notes, with the partner's instruments never rising out of
    silence (attack 0), unless those instruments also sound on a kept channel."""
    out = bytearray(data)
    drop = drop or {}
    patterns = (len(data) - compose.HEADER_BYTES) // compose.PATTERN_BYTES
    pitch_only = set()
    if six_voice(data):
        for a, b in ((7, 8), (8, 7)):
            if a in keep and b not in keep:
                silenced = channel_slots(data, b)
                if not silenced & set().union(*(channel_slots(data, c) for c in keep)):
                    pitch_only.add(b)
                    for slot in silenced:
                        at = 12 * slot
                        out[at + 4] &= 0x0F
                        out[at + 5] &= 0x0F
    for pattern in range(patterns):
        for row in range(compose.ROWS):
            for channel in range(compose.CHANNELS):
                at = compose.HEADER_BYTES + pattern * compose.PATTERN_BYTES + \
                    (row * compose.CHANNELS + channel) * 2
                note, effect = out[at], out[at + 1]
                song_wide = not note & 0x80 and (effect >> 4 in (0x0, 0xF))
                if channel in keep:
                    if (pattern, row) in drop.get(channel, ()):
                        out[at], out[at + 1] = 0, effect if song_wide else 0
                    continue
                if channel in pitch_only:
                    if not note & 0x80:
                        out[at + 1] = effect if song_wide else 0
                    continue
                out[at], out[at + 1] = 0, effect if song_wide else 0
    return bytes(out)


def render(module_bytes, wav_path):
    """One pass through the order list, as adplay's disk writer plays it (mono)."""
    folder = os.path.dirname(wav_path)
    module = wav_path[:-4] + ".hsc"  # the player needs the .hsc ending
    with open(module, "wb") as f:
        f.write(module_bytes)
    stereo = wav_path[:-4] + "-stereo.wav"
    result = subprocess.run(["adplay", "-e", "nuked", "-O", "disk", "-d", stereo, "-f", str(RATE),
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


def row_starts(song, tick_hz=TICK_HZ):
    """For every order entry, the start in seconds of each of its rows and its end,
    following the speed effects, at `tick_hz` ticks a second."""
    speed, tick, out = 2, 0, []
    for number, _ in song.order:
        starts = []
        for row in range(compose.ROWS):
            starts.append(tick / tick_hz)
            for channel in range(compose.CHANNELS):
                event = song.patterns[number].cells[channel][row]
                if event and event.kind != "instrument" and event.effect >> 4 == 0xF:
                    speed = (event.effect & 15) + 1
            tick += speed
        out.append(starts + [tick / tick_hz])
    return out


def entry_times(song, tick_hz=TICK_HZ):
    """(start, end) in seconds of every order entry, following the speed effects."""
    return [(starts[0], starts[-1]) for starts in row_starts(song, tick_hz)]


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


# the frequency factor of each multiplier setting (0 is half, 11 and 13 repeat, 14 is 15)
MULTIPLIER = (0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 12, 12, 15, 15)


def sounding_shift(instrument):
    """Semitones between a written note and the pitch heard: in FM the carrier's
    multiplier sets it; in additive mode both operators sound and the lower one is
    the fundamental."""
    mult = MULTIPLIER[instrument.car.mult]
    if instrument.additive:
        mult = min(mult, MULTIPLIER[instrument.mod.mult])
    return 12 * math.log2(mult)


def entry_rows(song):
    """For each order entry, each tuned channel's pitch at each row as heard (written
    note plus the shift of the instrument then on the channel; None when silent).
    Instruments and held notes carry from one entry into the next, as in the player."""
    roles = {c.number: c.role for c in song.channels.values()}
    tuned = [ch for ch in range(compose.CHANNELS) if roles.get(ch) in TUNED]
    instrument = {c.number: song.instruments[c.instrument] for c in song.channels.values()}
    pitch = {ch: None for ch in tuned}
    out = []
    for number, _ in song.order:
        cells = song.patterns[number].cells
        rows = {ch: [] for ch in tuned}
        for row in range(compose.ROWS):
            for ch in tuned:
                event = cells[ch][row]
                if event is not None and event.kind == "instrument":
                    instrument[ch] = song.instruments[event.instrument]
                    pitch[ch] = None  # the change keys the channel off
                elif event is not None and event.kind == "note":
                    pitch[ch] = event.value - 1 + sounding_shift(instrument[ch])
                elif event is not None and event.kind == "off":
                    pitch[ch] = None
                rows[ch].append(pitch[ch])
        out.append(rows)
    return out


def sounding_rows(song, pattern):
    """For each tuned channel, the pitch sounding at each row of one pattern played on
    its own from the song's start state (None when silent)."""
    alone = compose.Song(song.path)
    alone.__dict__.update(song.__dict__)
    alone.order = [(pattern.number, 0)]
    alone.patterns = {pattern.number: pattern}
    return entry_rows(alone)[0]


def lead_channel(song):
    """The channel that carries the tune: the one named lead, else the first melody one."""
    melody = sorted(c.number for c in song.channels.values() if c.role == "melody")
    named = song.channel_names.get("lead")
    return named.number if named else (melody[0] if melody else None)


def top_voices(song, pattern, rows=None):
    """(share of rows each tuned channel is the highest or level with it, and for
    each melody channel: (rows it sounds, share strictly on top, share on the same
    pitch as another voice), and the rows on which the lead sounds and another voice
    sounds above it), all by the pitch heard."""
    rows = rows if rows is not None else sounding_rows(song, pattern)
    roles = {c.number: c.role for c in song.channels.values()}
    lead = lead_channel(song)
    highest = {ch: 0 for ch in rows}
    busy = 0
    melody = {ch: [0, 0, 0] for ch in rows if roles[ch] == "melody"}
    under = [0, 0]
    for row in range(compose.ROWS):
        now = {ch: column[row] for ch, column in rows.items() if column[row] is not None}
        if not now:
            continue
        busy += 1
        top = max(now.values())
        for ch, pitch in now.items():
            if abs(pitch - top) < 0.5:
                highest[ch] += 1
        for ch in melody:
            if ch not in now:
                continue
            others = [p for c, p in now.items() if c != ch]
            melody[ch][0] += 1
            melody[ch][1] += all(now[ch] - p >= 0.5 for p in others)
            melody[ch][2] += any(abs(now[ch] - p) < 0.5 for p in others)
        if lead in now:
            under[0] += 1
            under[1] += any(p - now[lead] >= 0.5 for c, p in now.items() if c != lead)
    shares = {ch: count / busy if busy else 0.0 for ch, count in highest.items()}
    lines = {ch: (n, on_top / n if n else 0.0, same / n if n else 0.0)
             for ch, (n, on_top, same) in melody.items()}
    return shares, lines, tuple(under)


def pitch_ranges(song):
    """Each tuned channel's lowest and highest pitch as written and as heard, over
    the order list: {channel: ((written low, high), (heard low, high))}."""
    written, heard = {}, {}
    rows = entry_rows(song)
    for (number, _), entry in zip(song.order, rows):
        cells = song.patterns[number].cells
        for ch, column in entry.items():
            for row, pitch in enumerate(column):
                event = cells[ch][row]
                if event is not None and event.kind == "note":
                    w = event.value - 1
                    lo, hi = written.get(ch, (w, w))
                    written[ch] = (min(lo, w), max(hi, w))
                    lo, hi = heard.get(ch, (pitch, pitch))
                    heard[ch] = (min(lo, pitch), max(hi, pitch))
    return {ch: (written[ch], heard[ch]) for ch in written}


def pitch_text(pitch):
    """A pitch in semitones from C-0 as a note name, with the cents off it if any."""
    whole = round(pitch)
    name = compose.note_name(whole + 1)
    cents = round(100 * (pitch - whole))
    return name + (f"{cents:+d}c" if cents else "")


# A-weighting as its poles: four zeros at 0 Hz, so one-pole high-passes at 20.6 Hz
# (twice), 107.7 Hz and 737.9 Hz, and one-pole low-passes at 12194 Hz (twice)
A_WEIGHTING = ["highpass", "-1", "20.6", "highpass", "-1", "20.6", "highpass", "-1", "107.7",
               "highpass", "-1", "737.9", "lowpass", "-1", "12194", "lowpass", "-1", "12194"]


def a_weighted(wav_path, out_path):
    subprocess.run(["sox", wav_path, out_path] + A_WEIGHTING, check=True)


def a_weighting_gain(folder, rate):
    """The chain's loss at 1 kHz in dB, which the weighting defines as 0 dB."""
    tone = os.path.join(folder, "tone-1k.wav")
    weighted = os.path.join(folder, "tone-1k-a.wav")
    subprocess.run(["sox", "-n", "-r", str(rate), "-b", "16", "-c", "1", tone, "synth", "1",
                    "sine", "1000", "vol", "0.5"], check=True)
    a_weighted(tone, weighted)
    power = [sum(x * x for x in read_mono(path)[1][rate // 4:]) for path in (tone, weighted)]
    return db(power[1] / power[0])


def entry_power(path, times):
    """Mean square (full scale = 1) of each order entry's stretch."""
    rate, samples = read_mono(path)
    out = []
    for start, end in times:
        chunk = samples[int(start * rate):int(end * rate)]
        out.append(sum(x * x for x in chunk) / max(len(chunk), 1) / 32768 ** 2)
    return out


def span_power(path, start, end):
    rate, samples = read_mono(path)
    chunk = samples[int(start * rate):int(end * rate)]
    return sum(x * x for x in chunk) / max(len(chunk), 1) / 32768 ** 2


def kick_channels(song):
    """The channels that carry a kick: named kick* (every note is the kick) or kit*
    (the kick is what is written as its hit `x` or as the chord's bass note `b`; notes
    written by name are the snare's body and the toms)."""
    return {c.number: c.name.startswith("kit") for c in song.channels.values()
            if c.name.startswith(("kick", "kit"))}


def is_kick(kit, event):
    """Whether a note event on a kick channel is the kick (see kick_channels)."""
    return not kit or getattr(event, "body", "").startswith(("x", "b"))


def kick_roots(song):
    """For each kick channel: (its hits over one pass of the order list, the hits whose
    pitch is not the bass note of the chord in force, {chord: hits off it})."""
    out = {}
    for ch, kit in kick_channels(song).items():
        hits, off, under = 0, 0, {}
        for number, _ in song.order:
            pattern = song.patterns[number]
            for row, event in enumerate(pattern.cells[ch]):
                if event is None or event.kind != "note" or not is_kick(kit, event):
                    continue
                hits += 1
                chord = pattern.chords[row]
                if chord is not None and (event.value - 1) % 12 != chord.bass:
                    off += 1
                    under[chord.symbol] = under.get(chord.symbol, 0) + 1
        out[ch] = (hits, off, under)
    return out


def backbeat_parts(song):
    """The channels that make the backbeat and the cells left out of them
    ({channel: {(pattern, row)}}): every channel named snare*, and a kit without its
    kick."""
    keep = {c.number for c in song.channels.values() if c.name.startswith("snare")}
    drop = {}
    for ch, kit in kick_channels(song).items():
        if kit:
            keep.add(ch)
            drop[ch] = {(number, row) for number, pattern in song.patterns.items()
                        for row, event in enumerate(pattern.cells[ch])
                        if event is not None and event.kind == "note" and is_kick(True, event)}
    return keep, drop


ENVELOPE_S = 0.005  # the hiss's envelope is the RMS of 5 ms windows
DECAY_DB = 30


def decays(samples, rate, hits, fall=DECAY_DB):
    """For each (start, end) in seconds, how long the sound takes from the start to
    fall `fall` dB under its loudest moment in the first 40 ms, or None when it has not
    by the end (the next event on the channel) or never sounds."""
    window = max(1, int(rate * ENVELOPE_S))
    out = []
    for start, end in hits:
        first, last = int(start * rate), min(int(end * rate), len(samples))
        env = []
        for at in range(first, last - window + 1, window):
            chunk = samples[at:at + window]
            env.append(sum(x * x for x in chunk) / window)
        head = env[:max(1, int(0.040 / ENVELOPE_S))]
        peak = max(head) if head else 0
        if peak < (32768 * 1e-3) ** 2:  # under -60 dBFS: no hit to time
            out.append(None)
            continue
        top = head.index(peak)
        limit = peak * 10 ** (-fall / 10)
        found = next((i for i in range(top, len(env)) if env[i] <= limit), None)
        out.append(None if found is None else found * ENVELOPE_S)
    return out


def channel_hits(song, channel, starts=None):
    """(start, end) in seconds of every note on a channel over one pass: from the note
    to the channel's next note, key-off or instrument change."""
    starts = starts or row_starts(song)
    events = []
    for (number, _), rows in zip(song.order, starts):
        for row, event in enumerate(song.patterns[number].cells[channel]):
            if event is not None and event.kind in ("note", "off", "instrument"):
                events.append((rows[row], event.kind))
    end = starts[-1][-1]
    return [(t, events[i + 1][0] if i + 1 < len(events) else end)
            for i, (t, kind) in enumerate(events) if kind == "note"]


def median(values):
    values = sorted(values)
    if not values:
        return None
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


# How much of a voice stands clear of the rest of the mix: the voice alone and the mix
# without it are cut into frames of 64 ms at 8 kHz, and a cell (frame, frequency bin) is
# the voice's when it is 6 dB over the rest there. The rest is a render of its own: the
# chip spaces its register writes, so a note starts a few samples later in a fuller mix,
# and a difference of renders would not cancel.
CLEAR_RATE = 8000
CLEAR_FRAME = 512
CLEAR_DB = 6


def fft(values):
    """The discrete Fourier transform of a list of complex numbers (length a power of 2)."""
    n = len(values)
    bits = n.bit_length() - 1
    out = [values[int(f"{i:0{bits}b}"[::-1], 2)] for i in range(n)] if n > 1 else list(values)
    size = 2
    while size <= n:
        half = size // 2
        step = cmath.exp(-2j * math.pi / size)
        twiddles = [step ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                a, b = out[start + k], out[start + k + half] * twiddles[k]
                out[start + k], out[start + k + half] = a + b, a - b
        size *= 2
    return out


def clear_cells(rest, voice, frame=CLEAR_FRAME, clear_db=CLEAR_DB):
    """Per frame: (the voice's energy, the part of it in cells where it stands
    `clear_db` over the rest). One complex transform carries both real signals, the
    rest as the real part and the voice as the imaginary part."""
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / frame) for i in range(frame)]
    ratio = 10 ** (clear_db / 10)
    out = []
    for at in range(0, min(len(rest), len(voice)) - frame + 1, frame):
        x = fft([complex(rest[at + i] * hann[i], voice[at + i] * hann[i]) for i in range(frame)])
        total = clear = 0.0
        for k in range(1, frame // 2):
            a, b = x[k], x[frame - k].conjugate()
            r, v = (a + b) / 2, (a - b) / 2j
            energy = abs(v) ** 2
            total += energy
            if energy >= ratio * abs(r) ** 2:
                clear += energy
        out.append((total, clear))
    return out


def clear_job(item):
    """clear_cells of one voice, from its render and the rest's at CLEAR_RATE."""
    rest_path, voice_path = item
    return clear_cells(read_mono(rest_path)[1], read_mono(voice_path)[1])


def band_shares(power, bands):
    """Each band's share of the energy, per pattern: {band: {pattern: share}}."""
    return {name: {n: (b[n] / power[n] if power[n] > 1e-12 else 0.0) for n in power}
            for name, b in bands.items()}


def report(source, keep=None):
    song = compose.parse_file(source)
    data = compose.build(song)
    times = entry_times(song)
    names = {c.number: c.name for c in song.channels.values()}
    roles = {c.number: c.role for c in song.channels.values()}
    snare = {n for n, name in names.items() if name.startswith("snare")}
    backbeat, backbeat_drop = backbeat_parts(song)
    jobs = {"mix": (set(range(compose.CHANNELS)), None)}
    jobs.update({names[n]: ({n}, None) for n in range(compose.CHANNELS)})
    if backbeat:
        jobs["backbeat"] = (backbeat, backbeat_drop)
    tuned = [n for n in range(compose.CHANNELS) if roles[n] in TUNED]
    jobs.update({f"without-{names[n]}": (set(range(compose.CHANNELS)) - {n}, None)
                 for n in tuned})
    starts = row_starts(song)
    loop = times[-1][1]
    with tempfile.TemporaryDirectory() as temp:
        folder = keep or temp
        os.makedirs(folder, exist_ok=True)
        gain = a_weighting_gain(folder, RATE)

        def measure(item):
            name, (channels, drop) = item
            wav = os.path.join(folder, f"{name}.wav")
            render(solo_module(data, channels, drop), wav)
            power = pattern_power(wav, song, times)
            weighted = os.path.join(folder, f"{name}-a.wav")
            a_weighted(wav, weighted)
            scale = 10 ** (-gain / 10)
            sections = [p * scale for p in entry_power(weighted, times)]
            spans = {"first": span_power(weighted, 0, FIRST_S) * scale,
                     "loop": span_power(weighted, 0, loop) * scale}
            band = None
            if name == "backbeat":
                band = {}
                for what, filters, rate in (("body", [f"{BAND[0]}-{BAND[1]}"], BAND_RATE),
                                            ("low", ["-t", "30", f"-{LOW_HZ}"], BAND_RATE),
                                            ("bright", ["-t", "100", f"{BRIGHT[0]}-{BRIGHT[1]}"],
                                             None)):
                    banded = os.path.join(folder, f"backbeat-{what}.wav")
                    if what == "body":
                        band_copy(wav, banded)
                    else:
                        subprocess.run(["sox", wav] + (["-r", str(rate)] if rate else []) +
                                       [banded, "sinc"] + filters, check=True)
                    band[what] = pattern_power(banded, song, times)
            peak = max(abs(x) for x in read_mono(wav)[1]) if name == "mix" else 0
            hiss = None
            if name.startswith("snare"):
                rate, samples = read_mono(wav)
                hiss = decays(samples, rate, channel_hits(song, song.channel_names[name].number,
                                                          starts))
            if name.startswith("without-") or name in (names[n] for n in tuned):
                subprocess.run(["sox", wav, "-r", str(CLEAR_RATE),
                                os.path.join(folder, f"{name}-clear.wav")], check=True)
            return name, (power, band, sections, spans, peak, hiss)

        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            results = dict(pool.map(measure, jobs.items()))
        with concurrent.futures.ProcessPoolExecutor(max_workers=6) as pool:
            clear = dict(zip(tuned, pool.map(clear_job, [
                (os.path.join(folder, f"without-{names[ch]}-clear.wav"),
                 os.path.join(folder, f"{names[ch]}-clear.wav")) for ch in tuned])))
    numbers = sorted(set(n for n, _ in song.order))
    voices = [names[n] for n in range(compose.CHANNELS)]
    width = max(7, max(len(v) for v in voices) + 2)
    print(f"{song.title or source}: level of each voice rendered alone, dBFS RMS over its "
          f"pattern's playings")
    print("pattern " + "".join(f"{v:>{width}}" for v in ["mix"] + voices))
    for number in numbers + ["all"]:
        print(f"{str(number):>7} " + "".join(cell_text(results[v][0][number], width)
                                             for v in ["mix"] + voices))

    print("\npitch range of each tuned voice, as written and as heard (from the "
          "instrument's multiplier)")
    for ch, ((wlo, whi), (hlo, hhi)) in sorted(pitch_ranges(song).items()):
        print(f"  {names[ch]:<{width}} written {pitch_text(wlo)}..{pitch_text(whi)}   "
              f"heard {pitch_text(hlo)}..{pitch_text(hhi)}")

    mix_sections = results["mix"][2]
    print(f"\nA-weighted level of the mix in each section (order entry), dBFS(A); "
          f"* = within the automatic run's first {AUTO_RUN_S:g} s")
    for i, ((number, _), (start, _), power) in enumerate(zip(song.order, times, mix_sections)):
        mark = "*" if start < AUTO_RUN_S else " "
        print(f"  {i:>2}{mark} pattern {number:>2} at {start:6.1f} s {cell_text(power, 7)}")
    for what, chosen in (("automatic run", [p for (s, _), p in zip(times, mix_sections)
                                            if s < AUTO_RUN_S]),
                         ("whole loop", mix_sections)):
        loud, quiet = db(max(chosen)), db(min(chosen))
        print(f"  {what}: loudest {loud:.1f}, quietest {quiet:.1f}, spread {loud - quiet:.1f} dB")
    spans = results["mix"][3]
    print(f"  loudness of the whole loop ({loop:.1f} s): {db(spans['loop']):.1f} dBFS(A); "
          f"peak {db((results['mix'][4] / 32768) ** 2):.2f} dBFS")

    lead = lead_channel(song)
    print(f"\neach tuned voice alone, A-weighted: first {FIRST_S:g} s / whole loop, dBFS(A)")
    levels = {}
    for ch in tuned:
        first, whole = (db(results[names[ch]][3][k]) for k in ("first", "loop"))
        levels[ch] = (first, whole)
        print(f"  {names[ch]:<{width}} {first:6.1f} {whole:6.1f}")
    if lead is not None and len(tuned) > 1:
        others = [ch for ch in tuned if ch != lead]
        for k, what in ((0, f"first {FIRST_S:g} s"), (1, "whole loop")):
            rival = max(others, key=lambda ch: levels[ch][k])
            print(f"  {names[lead]} over the loudest other ({names[rival]}), {what}: "
                  f"{levels[lead][k] - levels[rival][k]:+.1f} dB")

    print("\nhighest tuned voice by the pitch heard, share of the rows where any sounds (a tie "
          "counts for each); melody: on top alone / on another voice's pitch; "
          f"rows of the {names.get(lead, 'lead')} with another voice above it")
    above = {}
    for (number, _), rows in zip(song.order, entry_rows(song)):
        shares, melody, under = top_voices(song, song.patterns[number], rows)
        if number in above:
            above[number] = (above[number][0] + under[0], above[number][1] + under[1])
            continue
        above[number] = under
        tops = " ".join(f"{names[ch]} {100 * shares[ch]:3.0f}%" for ch in tuned)
        lines = " ".join(f"| {names[ch]} {100 * on_top:3.0f}% / {100 * same:2.0f}%"
                         for ch, (n, on_top, same) in melody.items() if n)
        print(f"{number:>7} {tops} {lines}")
    if lead is not None:
        print(f"  rows with a voice above the {names[lead]}, of the rows it sounds:")
        print("  " + " ".join(f"{n}:{100 * a / r:.0f}%" for n, (r, a) in sorted(above.items())
                              if r))
        rows, over = (sum(v[i] for v in above.values()) for i in (0, 1))
        print(f"  over the whole loop: {over} of {rows} rows, {100 * over / max(rows, 1):.1f} %")

    if backbeat:
        power, band = results["backbeat"][:2]
        shares = band_shares(power, band)
        parts = ", ".join(names[n] + (" without its kick" if n in backbeat_drop else "")
                          for n in sorted(backbeat))
        print(f"\nbackbeat ({parts}): level, level in {BAND[0]}-{BAND[1]} Hz, and the shares "
              f"of its energy in {BAND[0]}-{BAND[1]} Hz, under {LOW_HZ} Hz and in "
              f"{BRIGHT[0] // 1000}-{BRIGHT[1] // 1000} kHz")
        for number in numbers + ["all"]:
            print(f"{str(number):>7} {cell_text(power[number], 7)} "
                  f"{cell_text(band['body'][number], 7)} "
                  + " ".join(f"{100 * shares[k][number]:6.1f}%" for k in ("body", "low", "bright")))
    for ch in sorted(snare):
        times_ = results[names[ch]][5]
        timed = [t for t in times_ if t is not None]
        middle = median(timed)
        print(f"  {names[ch]} alone: {len(times_)} hits a pass; "
              + (f"falls {DECAY_DB} dB in {1000 * middle:.0f} ms (median of the {len(timed)} "
                 f"that do before the next event)" if timed else
                 f"none falls {DECAY_DB} dB before the next event"))

    kicks = kick_roots(song)
    for ch, (hits, off, under) in sorted(kicks.items()):
        detail = ", ".join(f"under {c}: {k}" for c, k in sorted(under.items(),
                                                               key=lambda i: -i[1]))
        print(f"\nkick ({names[ch]}): {hits} hits a pass, {off} not on the chord's bass note"
              + (f" ({detail})" if detail else ""))

    print(f"\nshare of each tuned voice's energy {CLEAR_DB} dB clear of the rest of the mix "
          f"(cells of {1000 * CLEAR_FRAME // CLEAR_RATE} ms by "
          f"{CLEAR_RATE / CLEAR_FRAME:.1f} Hz), per pattern and over the automatic run")
    frame_s = CLEAR_FRAME / CLEAR_RATE
    print("pattern " + "".join(f"{names[ch]:>{width}}" for ch in tuned))
    sums = {}
    for ch in tuned:
        for f, (total, part) in enumerate(clear[ch]):
            at = (f + 0.5) * frame_s
            entry = next((i for i, (a, b) in enumerate(times) if a <= at < b), None)
            if entry is None:
                continue
            keys = [song.order[entry][0]] + (["auto"] if at < AUTO_RUN_S else []) + ["all"]
            for key in keys:
                t, p = sums.get((ch, key), (0.0, 0.0))
                sums[(ch, key)] = (t + total, p + part)
    for key in numbers + ["auto", "all"]:
        cells = []
        for ch in tuned:
            t, p = sums.get((ch, key), (0.0, 0.0))
            cells.append(f"{100 * p / t:>{width - 1}.0f}%" if t > 1e3 else f"{'-':>{width}}")
        print(f"{str(key):>7} " + "".join(cells))


def first_sound(samples, rate, level=64):
    """The time of the first sample whose size reaches `level`, or 0."""
    return next((i / rate for i, x in enumerate(samples) if abs(x) >= level), 0.0)


def recording_sections(source, recording, start=None):
    song = compose.parse_file(source)
    with tempfile.TemporaryDirectory() as folder:
        mono = os.path.join(folder, "mono.wav")
        subprocess.run(["sox", recording, "-b", "16", mono, "remix", "-"], check=True)
        rate, samples = read_mono(mono)
        if start is None:
            start = first_sound(samples, rate)
        weighted = os.path.join(folder, "weighted.wav")
        a_weighted(mono, weighted)
        scale = 10 ** (-a_weighting_gain(folder, rate) / 10)
        length = len(samples) / rate
        times = [(a + start, b + start) for a, b in entry_times(song, PC_TICK_HZ)]
        whole = [(i, t) for i, t in enumerate(times) if t[1] <= length]
        powers = entry_power(weighted, [t for _, t in whole])
        overall = span_power(weighted, 0, length) * scale
        peak = max(abs(x) for x in samples)
    print(f"{song.title or source} in {recording}, from {start:.3f} s, A-weighted, dBFS(A)")
    levels = []
    for (i, (a, _)), power in zip(whole, powers):
        levels.append(db(power * scale))
        print(f"  {i:>2} pattern {song.order[i][0]:>2} at {a:6.1f} s {cell_text(power * scale, 7)}")
    if levels:
        print(f"  the {len(levels)} whole entries: loudest {max(levels):.1f}, quietest "
              f"{min(levels):.1f}, spread {max(levels) - min(levels):.1f} dB")
    print(f"  the recording ({length:.1f} s): {db(overall):.1f} dBFS(A); peak "
          f"{db((peak / 32768) ** 2):.2f} dBFS")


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
    sec = sub.add_parser("sections", help="each section's level in a recording of the song")
    sec.add_argument("source")
    sec.add_argument("recording")
    sec.add_argument("--from", dest="start", type=float,
                     help="where the song starts in the recording, in seconds")
    args = parser.parse_args(argv)
    try:
        if args.command == "solo":
            song = compose.parse_file(args.source)
            channels = channel_numbers(song, args.channels)
            if not args.output.endswith(".wav"):
                raise ValueError(f"{args.output}: the output must be a .wav file")
            render(solo_module(compose.build(song), channels), os.path.abspath(args.output))
        elif args.command == "sections":
            recording_sections(args.source, args.recording, args.start)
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
