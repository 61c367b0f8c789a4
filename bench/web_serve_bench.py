#!/usr/bin/env python3
"""scripts/web-serve under a crowd, against its budgets, beside a peer server.

    bench/web_serve_bench.py [--peer SCRIPT] [--rounds N]

- 200 GETs of the page at once: the 90th percentile of their times, from the
  moment all are let go to the answer's last byte (budget: 0.2 s; the median
  of N rounds);
- 3,000 slow clients, each with half a request head sent: the server's
  resident memory once all are connected (budget: 50 MB) and, meanwhile, the
  longest of five GETs (budget: 0.1 s).
--peer runs the same against another server script (for instance an earlier
one: `git show REV:scripts/web-serve > /tmp/old-serve`), in the same run, so
that the two compare on the same machine at the same load.
"""
import argparse
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
REQUEST = b"GET / HTTP/1.0\r\nHost: localhost\r\n\r\n"


def start(script):
    server = subprocess.Popen([sys.executable, script, "0", os.path.join(ROOT, "web")], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    line = server.stdout.readline()
    port = re.search(r"localhost:(\d+)/", line)
    if not port:
        server.kill()
        raise SystemExit(f"{script} did not say its port: {line!r}")
    return server, int(port.group(1))


def get(port, timeout=30):
    begun = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError as e:
        raise RuntimeError(f"no connection after {time.monotonic() - begun:.1f} s: {e!r}")
    with s:
        s.sendall(REQUEST)
        reply = b""
        try:
            while chunk := s.recv(65536):
                reply += chunk
        except OSError as e:
            raise RuntimeError(f"{len(reply)} bytes of the answer after {time.monotonic() - begun:.1f} s: {e!r}")
    if not reply.startswith(b"HTTP/1.0 200"):
        raise RuntimeError(f"not an answer: {reply[:60]!r}")
    return reply


def parallel_gets(port, count):
    times, errors = [], []
    go = threading.Barrier(count + 1)

    def one():
        go.wait()
        begun = time.monotonic()
        try:
            get(port, timeout=10)
            times.append(time.monotonic() - begun)
        except Exception as e:  # noqa: BLE001 - counted, reported
            errors.append(e)
    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    go.wait()
    for t in threads:
        t.join()
    # A GET that failed (no answer in 10 s) counts as the slowest of all.
    times += [float("inf")] * len(errors)
    return statistics.quantiles(times, n=10)[8], len(errors)


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        kb = int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))
    return kb / 1024


def slow_crowd(server, port, count):
    held = []
    try:
        for _ in range(count):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=3)
                s.sendall(b"GET / HTTP/1.1\r\nHost: loc")
            except OSError:
                continue  # not taken in: it costs the server nothing
            held.append(s)
        time.sleep(1)  # the server takes the last of them in
        memory = resident_mb(server.pid)
        longest = 0.0
        for _ in range(5):
            begun = time.monotonic()
            try:
                get(port, timeout=10)
            except RuntimeError:
                pass  # no answer within 10 s: counted as 10 s
            longest = max(longest, time.monotonic() - begun)
        return memory, longest, len(held)
    finally:
        for s in held:
            s.close()


def ok(good):
    return "ok" if good else "OVER"


def measure(name, script, rounds):
    server, port = start(script)
    try:
        get(port)  # warmed up
        results = [parallel_gets(port, 200) for _ in range(rounds)]
        p90 = statistics.median(r[0] for r in results)
        failed = sum(r[1] for r in results)
        lost = f"; {failed} of {200 * rounds} unanswered in 10 s" if failed else ""
        print(f"{name:8} 200 GETs at once, 90th percentile {p90 * 1000:7.1f} ms  (budget 200 ms) "
              f"{ok(p90 <= 0.2)}{lost}", flush=True)
        memory, longest, taken = slow_crowd(server, port, 3000)
    finally:
        server.kill()
        server.wait()
    if taken < 3000:
        print(f"{name:8} took in {taken} of the 3,000 slow clients")
    print(f"{name:8} 3,000 slow clients: resident {memory:6.1f} MB  (budget 50 MB) {ok(memory <= 50)}; "
          f"a GET meanwhile {longest * 1000:6.1f} ms at most  (budget 100 ms) {ok(longest <= 0.1)}")
    return p90, memory, longest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer", help="another server script to measure beside it")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 3200:
        raise SystemExit(f"3,000 clients need 3,200 descriptors; this process may have {hard} (ulimit -Hn)")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    print(f"load: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f} "
          f"on {os.cpu_count()} cores", flush=True)
    ours = measure("web-serve", os.path.join(ROOT, "scripts", "web-serve"), args.rounds)
    if args.peer:
        peer = measure("peer", args.peer, args.rounds)
        print(f"ratios (peer / web-serve): 90th percentile {peer[0] / ours[0]:.1f}, memory {peer[1] / ours[1]:.1f}, "
              f"GET among the slow {peer[2] / ours[2]:.1f}")
    over = ours[0] > 0.2 or ours[1] > 50 or ours[2] > 0.1
    print("a budget is over" if over else "every budget met")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
