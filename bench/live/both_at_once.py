#!/usr/bin/env python3
"""Two builds of the window program at once, so that the machine's other work
meets both alike: two processes of each on one private Xvfb (or with SDL's
dummy video driver), SDL's dummy audio, CPU (user + system, all threads) over
the same stretch after a warm-up, the first to start taking turns by round.

usage: both_at_once.py WHERE SECONDS WARMUP ROUNDS BEFORE AFTER [OLDINTRO-ARGUMENT...]
  WHERE: xvfb or dummy; the intro's arguments default to "--seed 1 l".
Pin it with taskset (the processes inherit it). Prints each process's figures
by round, then each build's mean and the ratio of after to before.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from side_by_side import TICK, Xvfb, cpu_ticks, thread_ticks  # noqa: E402


def main():
    if len(sys.argv) < 7:
        raise SystemExit(__doc__)
    where, seconds, warmup, rounds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    builds = sys.argv[5:7]
    arguments = sys.argv[7:] or ["--seed", "1", "l"]
    work = tempfile.mkdtemp(prefix="oldintro-both-")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("SDL_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["SDL_AUDIODRIVER"] = "dummy"
    figures = {b: [] for b in builds}
    for turn in range(rounds):
        xvfb = None
        processes = []
        try:
            if where == "xvfb":
                xvfb = Xvfb(os.path.join(work, "xvfb.log"))
                env["DISPLAY"] = xvfb.display
            else:
                env["SDL_VIDEODRIVER"] = "dummy"
            for build in builds if turn % 2 == 0 else builds[::-1]:
                for _ in range(2):
                    processes.append((build, subprocess.Popen([build, *arguments], env=env, stdin=subprocess.DEVNULL,
                                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
            time.sleep(warmup)
            before = {p.pid: (cpu_ticks(p.pid), thread_ticks(p.pid)) for _, p in processes}
            started = time.monotonic()
            time.sleep(seconds)
            elapsed = time.monotonic() - started
            for build, p in processes:
                if p.poll() is not None:
                    raise SystemExit(f"both_at_once.py: {build} ended with {p.returncode}")
                cpu = 100.0 * (cpu_ticks(p.pid) - before[p.pid][0]) / TICK / elapsed
                threads = ", ".join(f"{n} {100.0 * (t - before[p.pid][1].get(n, 0)) / TICK / elapsed:.2f}"
                                    for n, t in sorted(thread_ticks(p.pid).items()))
                figures[build].append(cpu)
                print(f"round {turn + 1} {build}: {cpu:.2f} % ({threads})")
            with open("/proc/loadavg") as f:
                print("# load " + " ".join(f.read().split()[:3]))
        finally:
            for _, p in processes:
                if p.poll() is None:
                    p.send_signal(signal.SIGTERM)
            for _, p in processes:
                p.wait()
            if xvfb:
                xvfb.stop()
    for build in builds:
        print(f"{build}: " + ", ".join(f"{v:.2f}" for v in figures[build]) +
              f" %, mean {sum(figures[build]) / len(figures[build]):.3f} %")
    print(f"after / before: {sum(figures[builds[1]]) / max(sum(figures[builds[0]]), 1e-9):.3f}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
