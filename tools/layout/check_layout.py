#!/usr/bin/env python3
"""Checks that every project include under src/ runs downwards: each folder may
include only the folders its row below names. Prints each stray include as
file:line and exits 1."""
import os
import re
import sys

# folder -> the folders its files may include (its own always)
ALLOWED = {
    "pc": set(),
    "state": set(),
    "assets": set(),
    "display": {"pc", "assets", "state"},
    "effects": {"display", "pc", "assets", "state"},
    "pager": {"display", "pc", "assets", "state"},
    "music": {"display", "pc", "assets", "state"},
    "control": {"effects", "pager", "music", "display", "pc", "assets", "state"},
    "hosts/screen": {"pc"},
    "hosts/keys": {"pc"},
    "hosts/outputs": {"pc"},
    "hosts/runs": {"hosts/keys", "hosts/outputs", "pc"},
    "hosts/realtime": {"hosts/keys", "hosts/runs", "hosts/outputs", "pc"},
    "hosts/window": {"hosts/realtime", "hosts/screen", "hosts/keys", "hosts/outputs", "hosts/runs", "pc"},
    "hosts/capture": {"hosts/screen", "hosts/keys", "hosts/outputs", "pc"},
    "hosts/web": {"hosts/realtime", "hosts/screen", "hosts/keys", "hosts/runs", "hosts/outputs", "pc"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The table's row for a path relative to src/, or None."""
    parts = path.split("/")
    for depth in (2, 1):
        key = "/".join(parts[:depth])
        if len(parts) > depth and key in ALLOWED:
            return key
    return None


def strays(src):
    found = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = folder_of(rel)
            if own is None:
                found.append(f"{path}:1: {os.path.dirname(rel)}/ is not in the layout's table")
                continue
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    target = folder_of(m.group(1))
                    if target is None and os.path.exists(os.path.join(src, m.group(1))):
                        target = os.path.dirname(m.group(1))
                    if target is None or target == own:
                        continue
                    if target not in ALLOWED[own]:
                        found.append(f"{path}:{number}: {own}/ may not include {m.group(1)}")
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    found = strays(src)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
