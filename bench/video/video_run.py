#!/usr/bin/env python3
"""The default video of a whole automatic run: wall time against the intro's
own length, peak memory of the capture and its ffmpeg processes together, and
the SSIM of sampled frames against the PNG of the same refresh.

usage: video_run.py CAPTURE RENDERER OUT_DIR REFRESHES [SETTINGS...]
  RENDERER: oldintro_render_refreshes, which draws the reference frames at the
  video's own size
  REFRESHES: 0 for the whole automatic run, else the first so many refreshes
  SETTINGS: one comparison each: "share" (the capture's --share), or ffmpeg
  options that stand in for the capture's own preset, CRF, tune and threads
  (through OLDINTRO_BENCH_X264), led by "scale=K" for another size
  (OLDINTRO_BENCH_VIDEO_SCALE, 0: whole factors, 1640 x 1242); none measures
  the capture as it is against its budgets, and "before" (the settings of
  the last release, superfast at 1640 x 1242) beside it, for the ratio of the
  CPU seconds of the capture and its ffmpeg processes.
Prints, one a line, NAME VALUE UNIT [BUDGET] for scripts/bench; "# ..." is a
remark.
"""
import os
import re
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import e2elib as e  # noqa: E402

RATE = e.REFRESH_HZ


def children(pid, table):
    out = [pid]
    for child in table.get(pid, []):
        out += children(child, table)
    return out


def tree_rss(root):
    """Resident memory of a process and all its descendants, in kB."""
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                table.setdefault(parent, []).append(int(name))
            except OSError:
                pass
    total = 0
    for pid in children(root, table):
        try:
            with open(f"/proc/{pid}/status") as f:
                total += next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
        except OSError:
            pass
    return total


BEFORE = "scale=0 -preset superfast -crf 16 -threads 6"


def measure(capture, video, settings, limit):
    """Wall time, peak memory (MB) and CPU seconds of the capture and every
    process under it (its ffmpeg runs), for one setting."""
    env = e.environment()
    words = settings.split()
    flags = []
    if words[:1] == ["share"]:
        flags, words = ["--share"], words[1:]
    if words and words[0].startswith("scale="):
        env["OLDINTRO_BENCH_VIDEO_SCALE"] = words.pop(0)[len("scale="):]
    if words:
        env["OLDINTRO_BENCH_X264"] = " ".join(words)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    process = subprocess.Popen([capture, "--seed", "1", *limit, *flags, "--video", video], env=env,
                               stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    while process.poll() is None:
        peak = max(peak, tree_rss(process.pid))
        time.sleep(0.05)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if process.returncode != 0:
        raise SystemExit(f"the capture failed: {process.stderr.read().decode()}")
    return wall, peak / 1024, cpu


def dump_and_samples(capture, out_dir, limit):
    """The run's dump, its length in refreshes, and ten refreshes spread over it."""
    dump = os.path.join(out_dir, "bench-ssim.raw")
    subprocess.run([capture, "--seed", "1", *limit, "--dump", dump], check=True)
    refreshes = os.path.getsize(dump) // e.FRAME_BYTES
    return dump, refreshes, [refreshes * (2 * k + 1) // 20 for k in range(10)]


def video_size(video):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                          "-of", "csv=p=0", video], capture_output=True, text=True, check=True).stdout
    width, height = (int(v) for v in out.strip().split(","))
    return width, height


def reference(renderer, dump, samples, size, out_dir):
    """The capture's own drawing (the PNG's pixels, R, G, B) of the sampled
    refreshes at the video's size: --scale K is 320K wide, whole factors 1640."""
    width, _ = size
    scale = width // 320 if width % 320 == 0 else 0
    path = os.path.join(out_dir, "bench-ssim-ref.rgb")
    with open(path, "wb") as f:
        subprocess.run([renderer, dump, str(scale), *map(str, samples)], stdout=f, check=True)
    return path


def ssim(video, samples, reference, size, out_dir):
    """SSIM of the video's frames of the sampled refreshes (frame n shows
    refresh n) against the reference: in the video's own terms (the PNG's
    pixels turned into BT.709 4:2:0 by ffmpeg, Y, Cb and Cr weighted by their
    size, as ffmpeg's ssim filter is used), and over R, G and B, where the
    colour that 4:2:0 cannot keep at a pixel's edge counts too."""
    decoded = os.path.join(out_dir, "bench-ssim-video.yuv")
    chosen = "+".join(f"eq(n\\,{r})" for r in samples)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", video, "-vf", f"select={chosen}",
                    "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", decoded], check=True)
    size = f"{size[0]}x{size[1]}"
    graphs = {
        "yuv": "[1:v]scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd,format=yuv420p[b];"
               "[0:v][b]ssim=stats_file=-",
        "rgb": "[0:v]scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+full_chroma_int,format=gbrp[a];"
               "[1:v]format=gbrp[b];[a][b]ssim=stats_file=-",
    }
    values = {}
    for name, graph in graphs.items():
        result = subprocess.run(["ffmpeg", "-loglevel", "info", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                                 "-i", decoded, "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-i", reference,
                                 "-lavfi", graph, "-f", "null", "-"], capture_output=True, text=True, check=True)
        values[name] = [float(m) for m in re.findall(r"All:([0-9.]+)", result.stdout)]
        if len(values[name]) != len(samples):
            raise SystemExit(f"ssim gave {len(values[name])} values for {len(samples)} frames: {result.stderr[-400:]}")
    os.remove(decoded)
    return values["yuv"], values["rgb"]


def main():
    capture, renderer, out_dir, count, *settings = sys.argv[1:]
    limit = ["--refreshes", count] if int(count) > 0 else []
    video = os.path.join(out_dir, f"oldintro-bench-{os.getpid()}.mp4")
    dump, refreshes, samples = dump_and_samples(capture, out_dir, limit)
    intro = refreshes / RATE
    cpu = {}
    try:
        for setting in settings or ["", BEFORE, "share"]:
            name = {"": "as built", BEFORE: "before: " + BEFORE}.get(setting, setting)
            wall, peak, cpu[setting] = measure(capture, video, setting, limit)
            size = os.path.getsize(video) / 1e6
            frame = video_size(video)
            ref = reference(renderer, dump, samples, frame, out_dir)
            values, rgb = ssim(video, samples, ref, frame, out_dir)
            os.remove(ref)
            print(f"# {name}: {frame[0]} x {frame[1]}, {wall:.1f} s for {intro:.1f} s of intro, "
                  f"{intro / wall:.2f}x real time, {cpu[setting]:.1f} CPU s, {peak:.0f} MB, {size:.1f} MB file, "
                  f"SSIM {min(values):.4f}..{max(values):.4f} (over RGB {min(rgb):.4f}..{max(rgb):.4f})")
            if not setting:
                print(f"video-wall {wall:.2f} s {intro / 2:.2f}")
                print(f"video-cpu {cpu[setting]:.1f} s")
                print(f"video-memory {peak:.0f} MB 400")
                print(f"video-ssim-lowest {min(values):.5f} SSIM")
                print(f"video-1-ssim {1 - min(values):.5f} - 0.01")
                print(f"video-size {size:.1f} MB")
            elif setting == BEFORE:
                print(f"video-cpu-against-before {cpu[''] / cpu[setting]:.3f} x 0.5")
            elif setting == "share":
                print(f"video-share-size {size:.1f} MB 40")
                print(f"video-share-ssim-lowest {min(values):.5f} SSIM")
    finally:
        for path in (video, dump):
            if os.path.exists(path):
                os.remove(path)


if __name__ == "__main__":
    main()
