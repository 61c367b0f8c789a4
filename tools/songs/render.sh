#!/bin/sh
# Render both song modules with adplay (AdPlug's HSC player on the Nuked OPL3 core, at the
# chip's own 49,716 Hz) for one loop plus the first two patterns again, so the seam is heard;
# print each song's duration per loop, peak and RMS, and its longest near-silence, and draw
# spectrograms.  Usage: tools/songs/render.sh [OUTPUT_FOLDER]  (default /tmp/oldintro-songs)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-/tmp/oldintro-songs}
mkdir -p "$out"
for tool in adplay sox python3; do
  command -v "$tool" >/dev/null || { echo "render.sh: $tool is not installed" >&2; exit 1; }
done
for song in song1 song2; do
  module="$root/src/assets/$song.hsc"
  # the player needs the .hsc ending; the copy plays on into its first two order entries
  python3 "$here/measure.py" extend "$module" "$out/$song-loop.hsc" 2
  # adplay talks on stderr; show it only when it fails (the Nuked core needs stereo 16 bit)
  if ! adplay -e nuked -O disk -d "$out/$song.wav" -f 49716 --stereo --16bit -o -q \
      "$out/$song-loop.hsc" >"$out/$song-adplay.log" 2>&1; then
    cat "$out/$song-adplay.log" >&2
    echo "render.sh: adplay could not render $song" >&2
    exit 1
  fi
  echo "== $song"
  python3 "$here/measure.py" duration "$module"
  sox "$out/$song.wav" -n remix 1 stats 2>&1 | grep -E "Pk lev dB|RMS lev dB|Length s"
  python3 "$here/measure.py" silence "$out/$song.wav" -50
  sox "$out/$song.wav" -n remix 1 spectrogram -x 1600 -y 513 -z 90 -t "$song" \
    -o "$out/$song.png"
  sox "$out/$song.wav" -n remix 1 trim 0 30 spectrogram -x 1600 -y 513 -z 90 \
    -t "$song, first 30 s" -o "$out/$song-start.png"
done
echo "spectrograms and WAV files in $out"
