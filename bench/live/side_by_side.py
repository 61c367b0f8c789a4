#!/usr/bin/env python3
"""The window program beside DOSBox running a palette loop, at the same time
and on the same screen: CPU (user + system, whole process, all threads) over
the same stretch after a warm-up, and peak memory (VmHWM).

usage: side_by_side.py OLDINTRO PALETTE.COM WHERE SECONDS WARMUP [OLDINTRO-ARGUMENT...]
  WHERE: xvfb (a private Xvfb, 1280 x 1024 x 24) or dummy (SDL's dummy video)
Both run with SDL's dummy audio driver. Prints, one a line:
  NAME VALUE UNIT [BUDGET]
for scripts/bench to show; a line "# ..." is a remark.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The private X server of the end-to-end tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from e2elib import Xvfb  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def thread_ticks(pid):
    """comm -> ticks of each thread alive now (same names summed)."""
    ticks = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            ticks[name] = ticks.get(name, 0) + cpu_ticks(f"{pid}/task/{task}")
        except OSError:
            pass
    return ticks


def thread_wakeups(pid):
    """comm -> voluntary context switches (a sleep or a wait each) of each thread alive now."""
    wakeups = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            wakeups[name] = wakeups.get(name, 0) + status(f"{pid}/task/{task}", "voluntary_ctxt_switches")
        except OSError:
            pass
    return wakeups


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def main():
    oldintro, com, where, seconds, warmup = sys.argv[1:6]
    arguments = sys.argv[6:]
    seconds, warmup = float(seconds), float(warmup)
    work = tempfile.mkdtemp(prefix="oldintro-live-")
    processes = []
    xvfb = None
    try:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("SDL_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["SDL_AUDIODRIVER"] = "dummy"
        log = open(os.path.join(work, "log"), "wb")
        if where == "xvfb":
            try:
                xvfb = Xvfb(os.path.join(work, "xvfb.log"))
            except RuntimeError:
                raise SystemExit("side_by_side.py: Xvfb did not start")
            env["DISPLAY"] = xvfb.display
        else:
            env["SDL_VIDEODRIVER"] = "dummy"
        # DOSBox keeps its settings under HOME; a fresh one leaves the user's alone.
        env_dosbox = dict(env, HOME=work)
        drive = os.path.join(work, "c")
        os.mkdir(drive)
        shutil.copy(com, os.path.join(drive, "PALETTE.COM"))
        conf = os.path.join(work, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(f"[sdl]\nfullscreen=false\noutput=surface\n[render]\nframeskip=0\n"
                    f"[autoexec]\nmount c {drive}\nc:\nPALETTE.COM\n")
        intro = subprocess.Popen([oldintro, *arguments], env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        processes.append(intro)
        dosbox = subprocess.Popen(["dosbox", "-conf", conf], env=env_dosbox, stdout=log, stderr=log,
                                  stdin=subprocess.DEVNULL)
        processes.append(dosbox)

        def both_running(stage):
            for name, p in (("oldintro", intro), ("dosbox", dosbox)):
                if p.poll() is not None:
                    log.flush()
                    with open(os.path.join(work, "log"), errors="replace") as f:
                        sys.stderr.write(f.read())
                    raise SystemExit(f"side_by_side.py: {name} ended during the {stage} with {p.returncode}")

        time.sleep(warmup)
        both_running("warm-up")
        before = {p.pid: cpu_ticks(p.pid) for p in (intro, dosbox)}
        threads_before = thread_ticks(intro.pid)
        wakeups_before = thread_wakeups(intro.pid)
        started = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - started
        after = {p.pid: cpu_ticks(p.pid) for p in (intro, dosbox)}
        threads_after = thread_ticks(intro.pid)
        wakeups_after = thread_wakeups(intro.pid)
        # An ended process has no peak memory left to read: no figures at all then.
        both_running("measurement")
        figures = {}
        for name, p in (("oldintro", intro), ("dosbox", dosbox)):
            cpu = 100.0 * (after[p.pid] - before[p.pid]) / TICK / elapsed
            memory = status(p.pid, "VmHWM") / 1024.0
            threads = len(os.listdir(f"/proc/{p.pid}/task"))
            figures[name] = (cpu, memory)
            print(f"{name}-cpu {cpu:.2f} %")
            print(f"{name}-memory {memory:.1f} MB")
            print(f"# {name}: {threads} threads")
        shares = ", ".join(f"{n} {100.0 * (t - threads_before.get(n, 0)) / TICK / elapsed:.2f} %"
                           for n, t in sorted(threads_after.items()))
        print(f"# oldintro by thread: {shares}")
        rates = {n: (w - wakeups_before.get(n, 0)) / elapsed for n, w in wakeups_after.items()}
        print(f"oldintro-wakeups {sum(rates.values()):.0f} /s")
        # The intro's flow sleeps at most once a refresh (70.086 a second), with a tenth to spare.
        if "intro-flow" in rates:
            print(f"intro-flow-wakeups {rates['intro-flow']:.0f} /s {70.086 * 1.1:.0f}")
        print("# oldintro wake-ups a second by thread: " + ", ".join(f"{n} {r:.0f}" for n, r in sorted(rates.items())))
        # Under Xvfb the X server draws what both send, outside either process:
        # the window's own share must be the smaller.
        budget = 0.3 if where == "xvfb" else 0.35
        print(f"cpu-ratio {figures['oldintro'][0] / max(figures['dosbox'][0], 1e-9):.3f} x {budget}")
        print(f"memory-ratio {figures['oldintro'][1] / max(figures['dosbox'][1], 1e-9):.3f} x {1 / 3:.3f}")
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if xvfb:
            xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
