"""Helpers of the end-to-end checks: a private X server, the intro in a window,
screenshots mapped back onto the 320 x 200 picture, the colours a person
should see, and readers of what oldintro-capture writes.

Only the Python standard library is used; the X server, xdotool and ffmpeg
are the system's own programs.
"""
import ctypes
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

SOURCE_DIR = os.environ.get("OLDINTRO_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
OLDINTRO = os.environ.get("OLDINTRO", "")
CAPTURE = os.environ.get("OLDINTRO_CAPTURE", "")

WIDTH, HEIGHT = 320, 200
FRAME_BYTES = WIDTH * HEIGHT + 768
REFRESH_HZ = 25175000 / (800 * 449)
CHIP_RATE = 49716

# Palette entries (six bits a component) as the picture's palette gives them.
ENTRY = {
    0: (0, 0, 0), 1: (18, 18, 40), 2: (11, 10, 32), 3: (63, 63, 63), 4: (18, 18, 31),
    31: (41, 20, 45), 33: (20, 20, 45), 34: (15, 13, 36), 35: (63, 63, 63), 36: (20, 20, 34),
    63: (52, 25, 57), 67: (20, 20, 45), 68: (0, 0, 63), 69: (0, 63, 0), 70: (63, 0, 0), 71: (63, 63, 63),
}
for _i, (_r, _g) in enumerate(zip((0, 0, 1, 1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 14, 16, 17, 19, 21, 24),
                                   (22, 23, 25, 26, 28, 29, 31, 33, 34, 36, 37, 39, 40, 42, 43, 45, 47, 48, 50))):
    ENTRY[5 + _i] = (_r, _g, 0)
for _i, (_r, _g) in enumerate(zip((0, 0, 1, 1, 3, 4, 5, 7, 8, 10, 12, 14, 16, 18, 20, 22, 25, 27, 30),
                                   (28, 30, 31, 33, 35, 37, 39, 41, 43, 45, 47, 48, 50, 52, 54, 56, 58, 60, 62))):
    ENTRY[37 + _i] = (_r, _g, 0)
BLACK = (0, 0, 0)


def widen(v):
    """A six-bit DAC value as the screen shows it in eight bits."""
    return (v << 2) | (v >> 4)


def rgb(entry, level=63):
    """Screen colour of a picture palette entry at a fade level."""
    return tuple(widen(c * level // 63) for c in ENTRY[entry])


def environment(**extra):
    """The process environment without any display, plus `extra`."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE")}
    env.update({k: str(v) for k, v in extra.items()})
    return env


def realtime_environment(**extra):
    """The environment of the window program. Under AddressSanitizer its leak
    check is off: the audio, D-Bus and GL libraries that SDL loads leave
    memory behind at exit, often from modules already unloaded, which no
    suppression can name. (The offline program and the tests keep it.)"""
    env = environment(**extra)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def _die_with_parent():
    """A child started by a test ends when the test's process does, even when
    that one is killed (a CTest timeout): no X server is left behind."""
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Workdir:
    """A temporary directory removed at the end."""

    def __init__(self, name):
        self.path = tempfile.mkdtemp(prefix=f"oldintro-{name}-")

    def __call__(self, *names):
        return os.path.join(self.path, *names)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


# --- X server -----------------------------------------------------------------

class Xvfb:
    """A private X server on a free display number, 1280 x 1024 x 24 unless
    `size` says otherwise."""

    def __init__(self, log_path, size=(1280, 1024)):
        self.size = size
        read_end, write_end = os.pipe()
        self._log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size[0]}x{size[1]}x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write_end], stdout=self._log, stderr=subprocess.STDOUT, env=environment(),
            preexec_fn=_die_with_parent)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                self.stop()
                raise RuntimeError(f"Xvfb did not start; see {log_path}")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
        wm = getattr(self, "window_manager", None)
        if wm and wm.poll() is None:
            wm.terminate()
            wm.wait(10)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()

    def start_window_manager(self):
        """openbox on this server, once it has taken over; it ends with the
        server. Returns the process."""
        wm = subprocess.Popen(["openbox"], env=environment(DISPLAY=self.display), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + 20
        # Its check window comes early in its start; the work area once it manages the screen.
        while "window id" not in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout or \
                not self.root_cardinals("_NET_WORKAREA"):
            if wm.poll() is not None or time.monotonic() > deadline:
                wm.kill()
                raise RuntimeError("openbox did not start")
            time.sleep(0.1)
        self.window_manager = wm
        return wm

    def add_panel(self, height):
        """A panel along the top of the screen, as a desktop's: a dock window
        that reserves its strip (a strut); once the window manager has taken
        it off the work area. It stays until the server ends."""
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + \
            [ctypes.c_ulong] * 2
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XFlush.argtypes = [ctypes.c_void_p]
        connection = x.XOpenDisplay(self.display.encode())
        if not connection:
            raise RuntimeError(f"cannot open display {self.display}")
        width, screen_height = self.size
        panel = x.XCreateSimpleWindow(connection, x.XDefaultRootWindow(connection), 0, 0, width, height, 0, 0, 0)

        def longs(*values):
            return (ctypes.c_long * len(values))(*values), len(values)

        atom, cardinal, size_hints = 4, 6, 41
        def reserve():
            for name, kind, (data, count) in (
                    # At the place it asks for (USPosition, USSize), not where the window manager would put it.
                    (b"WM_NORMAL_HINTS", size_hints, longs(3, 0, 0, width, height, *[0] * 13)),
                    (b"_NET_WM_WINDOW_TYPE", atom, longs(x.XInternAtom(connection, b"_NET_WM_WINDOW_TYPE_DOCK", 0))),
                    (b"_NET_WM_STRUT", cardinal, longs(0, 0, height, 0)),
                    (b"_NET_WM_STRUT_PARTIAL", cardinal, longs(0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0))):
                x.XChangeProperty(connection, panel, x.XInternAtom(connection, name, 0), kind, 32, 0, data, count)
            x.XFlush(connection)

        reserve()
        x.XMapWindow(connection, panel)
        x.XFlush(connection)
        self._panel = connection  # the panel lives as long as its connection
        area = [0, height, width, screen_height - height]
        start = time.monotonic()
        asked = start
        # A rectangle a desktop: the current one's first.
        while (seen := self.root_cardinals("_NET_WORKAREA")[:4]) != area:
            now = time.monotonic()
            if now > start + 60:
                raise RuntimeError(f"the window manager did not take the panel off the work area: {seen}, not {area}")
            if now > asked + 5:
                # A window manager busy in its start may have read the strut before it was set: say it again.
                reserve()
                asked = now
            time.sleep(0.1)
        return (0, height, width, screen_height - height)

    def root_cardinals(self, name):
        """A property of the root window as numbers ([] where it is not set)."""
        return cardinals(self.run("xprop", "-root", "-notype", "-f", name, "32c", name, check=False).stdout)

    def run(self, *command, check=True):
        return subprocess.run(command, env=environment(DISPLAY=self.display), capture_output=True, text=True,
                              check=check, timeout=60)

    def record(self, x, y, width, height, path, fps=10):
        """Starts recording the rectangle into a raw file of R, G, B frames;
        stop it with stop_recording."""
        recorder = subprocess.Popen(
            ["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(fps),
             "-video_size", f"{width}x{height}", "-i", f"{self.display}+{x},{y}", "-f", "rawvideo",
             "-pix_fmt", "rgb24", path], env=environment(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        # On a loaded machine ffmpeg takes a while to start: what follows the
        # call must already be on record.
        deadline = time.monotonic() + 30
        while not (os.path.exists(path) and os.path.getsize(path) >= width * height * 3):
            if recorder.poll() is not None or time.monotonic() > deadline:
                recorder.kill()
                raise RuntimeError(f"the screen recorder did not start recording {path}")
            time.sleep(0.02)
        return recorder

    @staticmethod
    def stop_recording(recorder):
        recorder.communicate(b"q", timeout=30)

    def windows(self, pid):
        result = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^oldintro$",
                          check=False)
        return [int(w) for w in result.stdout.split()]

    def grab(self, x, y, width, height):
        """The screen's pixels in the rectangle, as R, G, B bytes."""
        result = subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", f"{width}x{height}",
             "-i", f"{self.display}+{x},{y}", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
            env=environment(), capture_output=True, check=True, timeout=60)
        if len(result.stdout) != width * height * 3:
            raise RuntimeError(f"screenshot of {len(result.stdout)} bytes: {result.stderr.decode()}")
        return result.stdout


def cardinals(xprop_output):
    """The numbers of a property as `xprop -notype -f NAME 32c NAME` prints it."""
    _, equals, values = xprop_output.partition("=")
    return [int(v) for v in values.split(",")] if equals and values.strip() else []


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x_errors = []


@_ERROR_HANDLER
def _note_x_error(display, event):
    # Xlib's own handler would end the test's process, X server and all.
    _x_errors.append(event)
    return 0


def ask_window_to_close(display, window):
    """What a window manager's close button does: WM_DELETE_WINDOW."""
    x = ctypes.CDLL("libX11.so.6")
    x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    x.XSetErrorHandler(_note_x_error)
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    _x_errors.clear()
    x.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
    x.XSync(connection, 0)
    x.XCloseDisplay(connection)
    if _x_errors:
        raise AssertionError(f"window {window} is not there to be closed")


# --- the intro in a window ----------------------------------------------------

def held_back(*pids):
    """Seconds that the processes' threads have spent ready to run but waiting
    for a processor (the kernel's schedstat): how far a loaded machine has held
    them back from their pace."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[1])
            except (FileNotFoundError, IndexError, ValueError):
                pass
    return total / 1e9


class Intro:
    """oldintro started as a user starts it, on the given X server."""

    def __init__(self, xvfb, workdir, args=(), binary=None, audio="dummy", **env):
        self.xvfb = xvfb
        self.stderr_path = workdir("oldintro.stderr")
        settings = {"DISPLAY": xvfb.display}
        if audio:
            settings["SDL_AUDIODRIVER"] = audio
        settings.update(env)
        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([binary or OLDINTRO, *args], env=realtime_environment(**settings),
                                            stdin=subprocess.DEVNULL, stdout=err, stderr=err,
                                            preexec_fn=_die_with_parent)
        self.started = time.monotonic()
        self.window = None

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def alive(self):
        return self.process.poll() is None

    def wait_window(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.alive():
                raise AssertionError(f"oldintro ended with {self.process.returncode}: {self.stderr()}")
            found = self.xvfb.windows(self.pid)
            if len(found) == 1:
                # The same window a moment later: the one that stays.
                time.sleep(0.1)
                if self.xvfb.windows(self.pid) == found:
                    self.window = found[0]
                    self.window_seen = time.monotonic() - 0.1
                    return self.window
            time.sleep(0.05)
        raise AssertionError("no oldintro window appeared")

    def geometry(self):
        """The window's inside on the screen: x, y, width, height. (xwininfo,
        as xdotool misplaces a window that a window manager has framed.)"""
        out = self.xvfb.run("xwininfo", "-id", str(self.window)).stdout
        values = dict(line.strip().split(": ", 1) for line in out.splitlines() if ": " in line)
        return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def frame(self):
        """The window manager's frame around the window (title bar above):
        left, right, top, bottom; None without one."""
        out = self.xvfb.run("xprop", "-id", str(self.window), "_NET_FRAME_EXTENTS", check=False).stdout
        if "=" not in out:
            return None
        return tuple(int(v) for v in out.split("=", 1)[1].split(","))

    def screenshot(self):
        x, y, w, h = self.geometry()
        return Screenshot(self.xvfb.grab(x, y, w, h), w, h)

    def recording(self, path):
        """The window's place on the screen recorded, ten frames a second,
        until the returned function is called; it gives the Screenshots."""
        x, y, w, h = self.geometry()
        recorder = self.xvfb.record(x, y, w, h, path)

        def stop():
            self.xvfb.stop_recording(recorder)
            size = w * h * 3
            with open(path, "rb") as f:
                data = f.read()
            return [Screenshot(data[i:i + size], w, h) for i in range(0, len(data) - size + 1, size)]
        return stop

    def keys(self, *names):
        self.xvfb.run("xdotool", "windowfocus", "--sync", str(self.window))
        self.xvfb.run("xdotool", "key", "--delay", "60", *names)

    def resize(self, width, height):
        """A new size, the window moved to the screen's corner to fit on it."""
        self.xvfb.run("xdotool", "windowmove", "--sync", str(self.window), "0", "0")
        self.xvfb.run("xdotool", "windowsize", "--sync", str(self.window), str(width), str(height))

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.alive():
            self.process.kill()
            self.process.wait()


def monitor_layout(width, height):
    """Where a window or canvas shows the screen: the largest 4:3 area, centred
    (x, y, w, h), and inside it the picture within its border (656 dots by
    414 lines, of which the picture is 640 by 400)."""
    w, h = width, height
    if w * 3 > h * 4:
        w = (h * 4 + 1) // 3
    else:
        h = (w * 3 + 2) // 4
    w, h = min(w, width), min(h, height)
    area = ((width - w) // 2, (height - h) // 2, w, h)
    pw, ph = int(w * 640 / 656 + 0.5), int(h * 400 / 414 + 0.5)
    picture = (area[0] + (w - pw) // 2, area[1] + (h - ph) // 2, pw, ph)
    return area, picture


class Screenshot:
    """A window's pixels, read back as the 320 x 200 picture it shows."""

    def __init__(self, data, width, height):
        self.data, self.width, self.height = data, width, height
        (self.vx, self.vy, self.vw, self.vh), (self.px, self.py, self.pw, self.ph) = monitor_layout(width, height)
        self.columns = [self.px + int((x + 0.5) * self.pw / WIDTH) for x in range(WIDTH)]
        self.rows = [self.py + int((y + 0.5) * self.ph / HEIGHT) for y in range(HEIGHT)]

    def window_pixel(self, px, py):
        i = 3 * (py * self.width + px)
        return tuple(self.data[i:i + 3])

    def __getitem__(self, xy):
        """Colour of picture pixel (x, y), taken at the middle of its area."""
        x, y = xy
        return self.window_pixel(self.columns[x], self.rows[y])

    def border(self):
        """The colour of the border, midway down its left side."""
        return self.window_pixel((self.vx + self.px) // 2, self.py + self.ph // 2)

    def border_top(self):
        """The colour of the border above the picture, midway across."""
        return self.window_pixel(self.px + self.pw // 2, (self.vy + self.py) // 2)

    def picture(self):
        """All 64,000 pixels as a list of rows of colours."""
        return [[self[x, y] for x in range(WIDTH)] for y in range(HEIGHT)]

    @staticmethod
    def _taps(size, count):
        """For each window pixel across the picture, as sharp bilinear scales
        `count` picture pixels to `size`: the picture is repeated k times (the
        whole part of the scale), and the window pixel's centre is placed among
        the repeated pixels and blended linearly between the two nearest:
        (first picture pixel, second, the second's weight)."""
        k = max(1, size // count)
        wide = count * k
        taps = []
        for p in range(size):
            u = max(0.0, (p + 0.5) * wide / size - 0.5)
            p0 = min(int(u), wide - 1)
            p1 = min(p0 + 1, wide - 1)
            a, b = p0 // k, p1 // k
            taps.append((a, b, 0.0 if a == b else u - p0))
        return taps

    def scaling_faults(self):
        """Window pixels that differ from a sharp-bilinear enlargement (whole
        factors, then linear) of the picture into its place by more than the
        rounding of a blend: (inside, border, outside) counts. The border is one
        colour; the bars outside the 4:3 area are black."""
        picture = self.picture()
        columns = self._taps(self.pw, WIDTH)
        rows = self._taps(self.ph, HEIGHT)
        border = self.border()

        def blend(c0, c1, t):
            return tuple(x + (y - x) * t for x, y in zip(c0, c1))

        inside = border_faults = outside = 0
        for py in range(self.height):
            i = 3 * py * self.width
            line = self.data[i:i + 3 * self.width]
            in_rows = self.vy <= py < self.vy + self.vh
            in_picture_rows = self.py <= py < self.py + self.ph
            if in_picture_rows:
                ya, yb, ty = rows[py - self.py]
                upper, lower = picture[ya], picture[yb]
            for px in range(self.width):
                c = tuple(line[3 * px:3 * px + 3])
                if not (in_rows and self.vx <= px < self.vx + self.vw):
                    outside += c != BLACK
                elif not (in_picture_rows and self.px <= px < self.px + self.pw):
                    border_faults += c != border
                else:
                    xa, xb, tx = columns[px - self.px]
                    if tx == 0 and ty == 0:
                        inside += c != upper[xa]
                        continue
                    want = blend(blend(upper[xa], upper[xb], tx), blend(lower[xa], lower[xb], tx), ty)
                    inside += any(abs(c[ch] - want[ch]) > 3 for ch in range(3))
        return inside, border_faults, outside


# --- what the picture shows ---------------------------------------------------

def dot_centre(row, column):
    """Centre pixel of the dot matrix's dot in a row (0..7) and column (0..8)."""
    return 221 + 9 * column + 3, 5 + 9 * row + 3


def banner_codes():
    """The banner as the asset file gives it: 8 rows of 63 codes."""
    codes = {".": 0, "b": 1, "g": 2, "r": 3, "#": 4}
    rows = []
    with open(os.path.join(SOURCE_DIR, "src", "assets", "banner.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("row "):
                rows.append([codes[c] for c in line.split()[2]])
    assert len(rows) == 8 and all(len(r) == 63 for r in rows), "banner.txt is not 8 rows of 63 codes"
    return rows


def digit_bitmaps():
    """The figures 9, 8, ... 0 as the asset file gives them: 72 dot codes each."""
    figures = []
    with open(os.path.join(SOURCE_DIR, "src", "assets", "digits.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("figure "):
                figures.append([])
            elif line and not line.startswith(";"):
                figures[-1].extend(0 if c == "." else 4 for c in line)
    assert len(figures) == 10 and all(len(b) == 72 for b in figures), "digits.txt is not ten figures of 72 dots"
    return figures


def figure_shown(dac_entry, figures):
    """The figure (9..0) that the dot matrix shows, or None: its lit dots in one
    colour, its dark ones in another (dot 0, driven by the ramps, left out)."""
    for k, bitmap in enumerate(figures):
        lit = {dac_entry(72 + d) for d in range(1, 72) if bitmap[d]}
        dark = {dac_entry(72 + d) for d in range(1, 72) if not bitmap[d]}
        if len(lit) == 1 and len(dark) == 1 and lit != dark:
            return 9 - k
    return None


def banner_positions(colour_at, banner, level=63):
    """The scroll positions (1..55) whose window of the banner matches the 72
    dots, each dot's colour read by colour_at(x, y)."""
    shown = [[colour_at(*dot_centre(r, k)) for k in range(9)] for r in range(8)]
    return [p for p in range(1, 56)
            if all(shown[r][k] == rgb(67 + banner[r][p - 1 + k], level) for r in range(8) for k in range(9))]


def picture_entry(x, y):
    """The palette entry of pixel (x, y) in the picture as it is drawn: the
    background, the two panels with frame and shadow, the dot matrix."""
    for dy, width in enumerate((3, 5, 7, 7, 7, 5, 3)):
        ry = y - 5 - dy
        if ry % 9 == 0 and 0 <= ry // 9 < 8:
            for column in range(9):
                left = 221 + 9 * column + (7 - width) // 2
                if left <= x < left + width:
                    return 72 + 9 * (ry // 9) + column
    for shadow, frame in (((20, 15, 189, 73), (15, 10, 184, 69)), ((160, 100, 319, 199), (156, 96, 315, 195))):
        x0, y0, x1, y1 = frame
        if x0 < x < x1 and y0 < y < y1:
            return 4
        if x0 <= x <= x1 and y0 <= y <= y1:
            return 3
        if shadow[0] <= x <= shadow[2] and shadow[1] <= y <= shadow[3]:
            return 2
    return 1


def tinted(entry):
    """The entry a pixel of the picture shows inside the band."""
    return entry + 32 if 1 <= entry <= 23 or entry == 31 else entry


PLAIN_ENTRIES = [1, 2, 4] + list(range(5, 24)) + [31]
TINTED_ENTRIES = [tinted(e) for e in PLAIN_ENTRIES]


def band_edges(colour_at, level=63):
    """The last tinted column of every row, from columns 0 to 150: None where
    the row is not tinted-then-plain (white, which both sides share, is
    skipped), for example in the rows of the panel's frame."""
    plain = {rgb(e, level) for e in PLAIN_ENTRIES}
    tint = {rgb(e, level) for e in TINTED_ENTRIES}
    edges = []
    for y in range(HEIGHT):
        last_tinted, first_plain, mixed = -1, None, False
        for x in range(151):
            c = colour_at(x, y)
            if c in tint:
                mixed |= first_plain is not None
                last_tinted = x
            elif c in plain:
                if first_plain is None:
                    first_plain = x
            elif c != rgb(3, level):
                mixed = True
        edges.append(None if mixed or last_tinted < 0 or first_plain is None else last_tinted)
    return edges


def picture_faults(colour_at, edges, level=63):
    """Pixels outside the animated areas (walker panel inside, plasma, dots,
    text grid) that differ from the picture with the band laid on it, the
    band's edge in each row as `edges` gives it."""
    faults = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if (16 <= x <= 183 and 11 <= y <= 68) or (157 <= x <= 314 and 97 <= y <= 194) or \
                    (GRID_X <= x < GRID_X + GRID_W and GRID_Y <= y < GRID_Y + GRID_H):
                continue
            entry = picture_entry(x, y)
            if entry >= 72:
                continue
            # Where the edge cannot be read (the rows of a panel's frame) the
            # frame's white hides it from column 15 on; 0..14 are always tinted.
            edge = edges[y] if edges[y] is not None else 20
            if x <= edge:
                entry = tinted(entry)
            if colour_at(x, y) != rgb(entry, level):
                faults.append((x, y))
    return faults


def equal_speed_faults(edges, step=86):
    """Rows whose edge is more than 3 columns from the edge `step` rows further
    down. With all four speeds 16000, 86 rows advance every component's phase
    by 1,376,000 = -256 (mod 65536), one table entry: the two edges can differ
    by at most 3. Any other choice of speeds breaks this almost everywhere."""
    return [y for y in range(HEIGHT - step)
            if edges[y] is not None and edges[y + step] is not None and abs(edges[y] - edges[y + step]) > 3]


# The glyph grid: 10 rows of 18 cells of 8 x 10 pixels from (4, 96).
GRID_X, GRID_Y, GRID_W, GRID_H = 4, 96, 18 * 8, 10 * 10


def ink_mask(colour_at, level=63):
    """Which grid pixels show glyph ink (plain or tinted): a bytes of 0/1."""
    ink = {rgb(31, level), rgb(63, level)}
    return bytes(1 if colour_at(GRID_X + i % GRID_W, GRID_Y + i // GRID_W) in ink else 0
                 for i in range(GRID_W * GRID_H))


def grid_colours_outside(colour_at, level=63):
    """Grid pixels of a colour that neither glyphs nor the background have."""
    allowed = {rgb(e, level) for e in (1, 33, 31, 63)}
    return [(x, y) for y in range(GRID_Y, GRID_Y + GRID_H) for x in range(GRID_X, GRID_X + GRID_W)
            if colour_at(x, y) not in allowed]


# --- what oldintro-capture writes ---------------------------------------------

def run_capture(*args, binary=None, timeout=3600, **env):
    return subprocess.run([binary or CAPTURE, *args], env=environment(**env), capture_output=True, text=True,
                          timeout=timeout)


class Frame:
    """One refresh of a raw dump: 64,000 pixel indices and 768 DAC bytes."""

    def __init__(self, data):
        self.pixels = data[:64000]
        self.dac = data[64000:]

    def entry(self, e):
        return tuple(self.dac[3 * e:3 * e + 3])

    def colour(self, x, y):
        p = self.pixels[y * WIDTH + x]
        return tuple(widen(c) for c in self.dac[3 * p:3 * p + 3])

    def ink_mask(self):
        """Which text grid pixels hold glyph ink (entry 31, or 63 in the band)."""
        return b"".join(self.pixels[y * WIDTH + GRID_X:y * WIDTH + GRID_X + GRID_W].translate(_INK)
                        for y in range(GRID_Y, GRID_Y + GRID_H))

    def rgb_rows(self):
        table = [bytes(widen(c) for c in self.dac[3 * e:3 * e + 3]) for e in range(256)]
        return [b"".join(table[p] for p in self.pixels[y * WIDTH:(y + 1) * WIDTH]) for y in range(HEIGHT)]


_INK = bytes(1 if i in (31, 63) else 0 for i in range(256))


# The automatic end of a run without keys: opening and frame loop together.
AUTO_END_REFRESHES = 7693


def pager_masks(refreshes=AUTO_END_REFRESHES):
    """The text grid's ink in each refresh of an offline run, up to the
    automatic end by default: mask -> the first refresh that shows it. The
    pager's state depends on the refresh alone, so a window shows one of these
    at any moment, however slowly a loaded machine lets the test go on."""
    masks = {}
    with subprocess.Popen([CAPTURE, "--seed", "1", "--refreshes", str(refreshes), "--dump", "-"],
                          env=environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        n = 0
        while True:
            data = process.stdout.read(FRAME_BYTES)
            if len(data) < FRAME_BYTES:
                break
            masks.setdefault(Frame(data).ink_mask(), n)
            n += 1
        error = process.stderr.read().decode(errors="replace")
    if process.returncode != 0 or data:
        raise AssertionError(f"reference capture failed: {error}")
    return masks


def frames(path):
    """The refreshes of a raw dump, one after the other."""
    with open(path, "rb") as f:
        while True:
            data = f.read(FRAME_BYTES)
            if not data:
                return
            if len(data) != FRAME_BYTES:
                raise AssertionError(f"{path} ends inside a refresh")
            yield Frame(data)


def read_text(path):
    with open(path) as f:
        return f.read()


def read_frame(path, refresh):
    with open(path, "rb") as f:
        f.seek(refresh * FRAME_BYTES)
        return Frame(f.read(FRAME_BYTES))


# The default render of PNGs and video: every picture pixel 5 x 6, with the
# border (4 pixels left and right, 3.5 rows above and below) in whole pixels.
RENDER_W, RENDER_H = 1640, 1242
RENDER_PICTURE = (20, 21, 1600, 1200)  # x, y, width, height


def render_rows(frame):
    """The rows a default render of a dump's refresh must hold: the picture
    repeated 5 x 6, inside its border in the colour of DAC entry 0."""
    px, py, pw, ph = RENDER_PICTURE
    border = bytes(widen(c) for c in frame.entry(0))
    edge = border * px
    full = border * RENDER_W
    rows = [full] * py
    for source in frame.rgb_rows():
        row = edge + b"".join(source[3 * x:3 * x + 3] * 5 for x in range(WIDTH)) + edge
        rows.extend([row] * 6)
    rows.extend([full] * (RENDER_H - py - ph))
    return rows


def decode_png(path):
    """An 8-bit RGB or RGBA PNG: (width, height, rows of R, G, B (, A) bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            raise AssertionError(f"{path}: bad CRC in chunk {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise AssertionError(f"{path}: not 8-bit RGB or RGBA without interlace")
    raw = zlib.decompress(b"".join(idat))
    bpp = 3 if colour == 2 else 4
    stride = width * bpp
    high = int.from_bytes(b"\x80" * stride, "little")
    low = int.from_bytes(b"\x7f" * stride, "little")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind in (0, 2):
            if kind == 2:
                # Bytewise addition of the row above, all bytes at once.
                a, b = int.from_bytes(line, "little"), int.from_bytes(previous, "little")
                line = bytearray((((a & low) + (b & low)) ^ ((a ^ b) & high)).to_bytes(stride, "little"))
            rows.append(bytes(line))
            previous = line
            continue
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                corner = previous[i - bpp] if i >= bpp else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
            elif kind != 0:
                raise AssertionError(f"{path}: unknown filter {kind}")
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def read_samples_from_bytes(data):
    """Signed 16-bit little-endian samples."""
    data = data[:len(data) // 2 * 2]
    return list(struct.unpack(f"<{len(data) // 2}h", data))


def read_samples(path, start=0, count=None):
    """Samples of a raw file of signed 16-bit little-endian mono sound."""
    with open(path, "rb") as f:
        f.seek(2 * start)
        return read_samples_from_bytes(f.read(-1 if count is None else 2 * count))


def played_as_rendered(heard, rendered):
    """Walks what a device played beside what was rendered for it: where the
    device ran dry (a machine too busy to keep up) it played zeros that the
    rendering does not have, which are passed over. Returns the number of
    samples that agree before the first that does not, and the lengths of
    the gaps passed over on the way."""
    i = j = 0
    gaps = []
    while i < len(heard) and j < len(rendered):
        if heard[i] == rendered[j]:
            i += 1
            j += 1
            continue
        k = i
        while k < len(heard) and heard[k] == 0:
            k += 1
        if k == i or heard[k:k + 64] != rendered[j:j + 64]:
            break
        gaps.append(k - i)
        i = k
    return j, gaps


def device_beside_rendering(device, wav):
    """What a window's sound device wrote (SDL's disk driver) beside a WAV
    rendered of the same run: the device's samples from where the WAV's first
    notes are (the window begins earlier: before refresh 0, and the device's
    silence before it plays) to its last sound, and played_as_rendered's
    answer for them. None when the WAV's first notes are not in the device's."""
    with open(device, "rb") as f:
        heard = read_samples_from_bytes(f.read())
    rendered = read_samples(wav)[22:]  # after the WAV's 44-byte header
    first = next(i for i, v in enumerate(rendered) if abs(v) > 500)
    start = next((i for i in range(len(heard)) if heard[i:i + 4096] == rendered[first:first + 4096]), None)
    if start is None:
        return None
    heard = heard[start - first:]
    while heard and heard[-1] == 0:
        heard.pop()
    agree, gaps = played_as_rendered(heard, rendered)
    return heard, rendered, agree, gaps


def rms(samples):
    return (sum(s * s for s in samples) / len(samples)) ** 0.5 if samples else 0.0


def envelope(samples, block=1024):
    """Loudness of every block of samples."""
    return [rms(samples[i:i + block]) for i in range(0, len(samples) - block + 1, block)]


def correlation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    da = [x - ma for x in a]
    db = [x - mb for x in b]
    den = (sum(x * x for x in da) * sum(x * x for x in db)) ** 0.5
    return sum(x * y for x, y in zip(da, db)) / den if den else 0.0


def best_match(segment, reference, max_shift):
    """Highest correlation of the segment's envelope with the reference's,
    over shifts of the reference by 0..max_shift blocks."""
    return max(correlation(segment, reference[s:]) for s in range(0, max_shift + 1)
               if len(reference) - s >= len(segment))


def ignore_file_size_signal():
    """For a child that should meet a full disk as a failed write (EFBIG), not
    as the signal that a file-size limit sends by default."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
