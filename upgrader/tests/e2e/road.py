"""Drives the real upgrader against the out-of-process simulated KL-RV2900.

One Session is one private X server (Xvfb), one klsim and one upgrader. The
program is watched through what any user sees (its window, found by its title,
and its message boxes, found by theirs) and through the screen trace that the
program writes to standard error when KL_UPGRADER_TRACE is set. Clicks go to
the window by position; boxes are closed by clicking their OK button.

Used by the end-to-end tests (road_test.py), the benchmarks and scripts/demo.
"""

import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

WINDOW_TITLE = "KL-RV2900 Upgrade program Ver.1.00"
BOX_TITLES = ("Error", "Infomation")
IMAGE_SIZE = 524288
VERSION_OFFSET = 0x7A000

# Buttons of the 450 x 370 client area: (x, y, width, height).
LOAD_BUTTON = (214, 321, 102, 24)
EXECUTE_BUTTON = (318, 321, 104, 24)


class RoadError(AssertionError):
    pass


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def version_text(word):
    return "%X.%X%X%X" % ((word >> 12) & 15, (word >> 8) & 15, (word >> 4) & 15, word & 15)


def write_image(path, version=0x0203, seed=1):
    """A sample firmware image: 524,288 bytes of a fixed pattern, with the
    updater version word (big-endian) at 0x7A000. Returns the bytes."""
    data = bytearray(IMAGE_SIZE)
    x = seed & 0xFFFFFFFF or 1
    for i in range(IMAGE_SIZE):
        # xorshift32: a pattern no piece of which repeats another
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        data[i] = x & 0xFF
    data[VERSION_OFFSET] = (version >> 8) & 0xFF
    data[VERSION_OFFSET + 1] = version & 0xFF
    with open(path, "wb") as f:
        f.write(data)
    return bytes(data)


def wait_until(predicate, timeout, what, interval=0.02):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise RoadError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class XServer:
    """A private Xvfb, so that nothing else on the display is in the way. Its
    number comes from a range of its own: a program started without DISPLAY
    looks for :0, and must not find this one."""

    def __init__(self, width=1024, height=768, first=150, last=400):
        for number in range(first, last):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            self.proc = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % (width, height),
                 "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            end = time.monotonic() + 20
            while self.proc.poll() is None and time.monotonic() < end:
                if os.path.exists("/tmp/.X11-unix/X%d" % number):
                    break
                time.sleep(0.02)
            if self.proc.poll() is None and os.path.exists("/tmp/.X11-unix/X%d" % number):
                self.display = ":%d" % number
                break
            self.stop()   # taken meanwhile by another server: the next number
        else:
            raise RoadError("Xvfb did not start")
        # A window manager would have made these; without them JUCE cannot be
        # asked to close a window as a title bar's close button does.
        X11().intern(self.display, [b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING"])

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class X11:
    """The few Xlib calls that xdotool lacks: the close request a window
    manager sends when the user clicks a window's close button."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        pass

    Event._fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    def __init__(self):
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def intern(self, display, names):
        lib = self.lib
        dpy = None
        for _ in range(100):   # the server may still be starting
            dpy = lib.XOpenDisplay(display.encode())
            if dpy:
                break
            time.sleep(0.05)
        if not dpy:
            raise RoadError("cannot open display %s" % display)
        try:
            for name in names:
                lib.XInternAtom(dpy, name, 0)
            lib.XFlush(dpy)
        finally:
            lib.XCloseDisplay(dpy)

    def close_window(self, display, window):
        lib = self.lib
        dpy = lib.XOpenDisplay(display.encode())
        if not dpy:
            raise RoadError("cannot open display %s" % display)
        try:
            event = X11.Event()
            event.xclient.type = 33   # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = lib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = lib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            event.xclient.data[1] = 0   # CurrentTime
            lib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
            lib.XFlush(dpy)
        finally:
            lib.XCloseDisplay(dpy)


class Sim:
    """The klsim program: a simulated KL-RV2900 behind a fake sysfs and dev
    tree. Commands go to its standard input; it answers each with one line."""

    def __init__(self, program, root, args=(), plugged=True):
        self.root = root
        cmd = [program, "--root", root] + [str(a) for a in args]
        if not plugged:
            cmd.append("--unplugged")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.errors = []
        self._lock = threading.Lock()
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True),
                         threading.Thread(target=self._read, args=(self.proc.stderr, self.errors), daemon=True)]
        for reader in self._readers:
            reader.start()
        wait_until(self.ready, 10, "klsim to lay out its tree")

    def _read(self, stream, into):
        for line in stream:
            with self._lock:
                into.append(line.rstrip("\n"))

    def output(self):
        with self._lock:
            return list(self.lines)

    def ready(self):
        if any(l.startswith("klsim ready") for l in self.output()):
            return True
        if self.proc.poll() is not None:
            raise RoadError("klsim ended early: %s" % "\n".join(self.errors))
        return False

    def env(self):
        return {"KLHID_SYSFS_ROOT": os.path.join(self.root, "sys"),
                "KLHID_DEV_ROOT": os.path.join(self.root, "dev")}

    def command(self, text, timeout=10):
        """Sends one command and returns klsim's answer."""
        before = len(self.output())
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = wait_until(lambda: next((l for l in self.output()[before:]
                                          if l.startswith(("klsim ok", "klsim error", "klsim report"))), None),
                            timeout, "klsim to answer %r" % text)
        if answer.startswith("klsim error"):
            raise RoadError(answer)
        return answer

    def plug(self):
        self.command("plug")

    def unplug(self):
        self.command("unplug")

    def fault(self, kind, fault, count=1, delay_ms=None):
        self.command("fault %s %s %d%s" % (kind, fault, count, "" if delay_ms is None else " %d" % delay_ms))

    def report(self):
        return parse_report(self.command("report"))

    def settled_report(self, quiet=0.3, timeout=10):
        """The report once the device has taken every report written to it:
        with a pace, reports the host wrote may still wait in the pty."""
        end = time.monotonic() + timeout
        last = self.report()
        while time.monotonic() < end:
            time.sleep(quiet)
            now = self.report()
            if now == last:
                return now
            last = now
        return last

    def stop(self):
        """Ends klsim and returns its closing report."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for reader in self._readers:
            reader.join(2)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (BrokenPipeError, OSError):
                pass
        reports = [l for l in self.output() if l.startswith("klsim report")]
        return parse_report(reports[-1]) if reports else {}


def parse_report(line):
    """'klsim report plugged=1 reports=18081 ... digest=HEX16 version=0x0203 ...'
    as a dict; numbers as ints, the digest as its text."""
    values = {}
    for field in line.split()[2:]:
        if "=" in field:
            key, value = field.split("=", 1)
            values[key] = value if key == "digest" else int(value, 0)
    return values


class App:
    """The upgrader program under test."""

    def __init__(self, program, xserver, extra_env=None, args=(), cwd=None, trace=True):
        env = xserver.env()
        env.update(extra_env or {})
        if trace:
            env["KL_UPGRADER_TRACE"] = "1"
        self.xserver = xserver
        self.started = time.monotonic()
        self.proc = subprocess.Popen([program] + list(args), env=env, cwd=cwd,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.events = []      # trace events in order, each a dict with "at"
        self.stderr = []      # other lines
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.window = None
        self.closed_boxes = []
        self.cursor = 0   # index of the screen line last found by wait_screen

    def _read(self):
        for line in self.proc.stderr:
            line = line.rstrip("\n")
            with self._lock:
                if line.startswith("KLTRACE "):
                    event = json.loads(line[len("KLTRACE "):])
                    event["at"] = time.monotonic()
                    self.events.append(event)
                else:
                    self.stderr.append(line)

    # ---- what the program shows ----

    def trace(self, kind=None):
        with self._lock:
            return [e for e in self.events if kind is None or e["event"] == kind]

    def screen(self):
        """The latest screen line of the trace, or an empty dict."""
        screens = self.trace("screen")
        return screens[-1] if screens else {}

    def wait_screen(self, timeout=30, what="the screen", where=None, **fields):
        """Waits for a screen that shows fields, looking at every screen the
        trace has seen since the one found last, so a short state is not
        missed; returns it."""
        def matches():
            screens = self.trace("screen")
            for i in range(self.cursor, len(screens)):
                s = screens[i]
                if all(s.get(k) == v for k, v in fields.items()) and (where is None or where(s)):
                    self.cursor = i
                    return s
            if self.proc.poll() is not None:
                raise RoadError("upgrader ended with %s" % self.proc.returncode)
            return None
        try:
            return wait_until(matches, timeout, "%s: %s" % (what, fields))
        except RoadError as e:
            raise RoadError("%s; last screen: %s" % (e, self.screen()))

    def screen_at(self, moment):
        """The screen as it stood at a moment of the trace's clock."""
        shown = [s for s in self.trace("screen") if s["at"] <= moment]
        return shown[-1] if shown else {}

    def boxes(self):
        return self.trace("box")

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.xserver.env(),
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise RoadError("xdotool %s: %s" % (" ".join(map(str, args)), result.stderr.strip()))
        return result.stdout

    def find_windows(self, title):
        out = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(title), check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, timeout=30):
        def found():
            if self.proc.poll() is not None:
                raise RoadError("upgrader ended early with %s: %s" % (self.proc.returncode, self.stderr))
            windows = self.find_windows(WINDOW_TITLE)
            return windows[0] if windows else None
        self.window = wait_until(found, timeout, "the upgrader window")
        return self.window

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, x, y)
        time.sleep(0.05)
        self.xdotool("click", 1)

    def click_button(self, rect):
        self.click(self.window, *centre(rect))

    def load(self):
        self.wait_screen(load=True, what="Load to be enabled")
        self.click_button(LOAD_BUTTON)

    def execute(self):
        self.wait_screen(execute=True, what="Execute to be enabled")
        self.click_button(EXECUTE_BUTTON)

    def wait_box(self, title=None, timeout=60, after=0):
        """Waits for the next box after the first `after` boxes of the trace,
        and for its window; returns (trace event, window id)."""
        def shown():
            boxes = self.boxes()
            if len(boxes) <= after:
                if self.proc.poll() is not None:
                    raise RoadError("upgrader ended while a box was awaited")
                return None
            box = boxes[after]
            windows = self.find_windows(box["title"])
            return (box, windows[0]) if windows else None
        box, window = wait_until(shown, timeout, "message box #%d" % (after + 1))
        if title is not None and box["title"] != title:
            raise RoadError("box %r: %r, expected the title %r" % (box["title"], box["text"], title))
        return box, window

    def close_box(self, window, title):
        """Clicks the box's OK button: centred, its bottom at 95% of the box's
        height, 28 pixels high."""
        _, _, w, h = self.geometry(window)
        before = len([e for e in self.trace("boxClosed") if e["title"] == title])
        self.click(window, w // 2, int(h * 0.95) - 14)
        try:
            wait_until(lambda: len([e for e in self.trace("boxClosed") if e["title"] == title]) > before,
                       3, "the box to close")
        except RoadError:
            # Focus it and press Return, as a keyboard user would.
            self.xdotool("windowfocus", "--sync", window, check=False)
            self.xdotool("key", "Return")
            wait_until(lambda: len([e for e in self.trace("boxClosed") if e["title"] == title]) > before,
                       5, "the box to close")

    def answer_box(self, title=None, text=None, timeout=60):
        """Waits for the next box not yet answered, checks it and closes it."""
        box, window = self.wait_box(title, timeout, after=len(self.closed_boxes))
        if text is not None and box["text"] != text:
            raise RoadError("box %r says %r, expected %r" % (box["title"], box["text"], text))
        self.close_box(window, box["title"])
        self.closed_boxes.append(box)
        return box

    def screenshot(self, path, window=None):
        subprocess.run(["import", "-display", self.xserver.display, "-window",
                        str(window or self.window or "root"), path],
                       check=False, capture_output=True)

    def close(self):
        """Closes the main window as the title bar's close button does."""
        X11().close_window(self.xserver.display, self.window)

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise RoadError("upgrader did not end within %d s" % timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(2)
        if not self._reader.is_alive():
            self.proc.stderr.close()


class ExistingDisplay:
    """The user's own X display, for the demo on a desktop."""

    def __init__(self, display):
        self.display = display

    def env(self):
        return dict(os.environ)

    def stop(self):
        pass


class Session:
    """An X display, klsim and upgrader for one run. Files go to a scratch
    folder that is removed at the end, or to folder, which is kept."""

    def __init__(self, upgrader, klsim, sim_args=(), plugged=True, image_version=0x0203,
                 with_image=True, folder=None, display=None):
        self.keep = folder is not None
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            self.folder = folder
        else:
            self.folder = tempfile.mkdtemp(prefix="kl-road-")
        self.upgrader = upgrader
        self.xserver = None
        self.sim = None
        self.app = None
        try:
            self.image_path = os.path.join(self.folder, "firmware.bin")
            self.image = write_image(self.image_path, image_version) if with_image else None
            self.xserver = ExistingDisplay(display) if display else XServer()
            self.sim = Sim(klsim, os.path.join(self.folder, "tree"), sim_args, plugged)
        except BaseException:
            self.close()
            raise

    def start_app(self, args=None, lock_wait=180, **kwargs):
        """Starts upgrader and waits for its window. A start that ends at once
        with 0 and no window met another instance holding JUCE's machine-wide
        single-instance lock: it is tried again for up to lock_wait seconds."""
        if args is None:
            args = [self.image_path] if self.image is not None else []
        end = time.monotonic() + lock_wait
        while True:
            self.app = App(self.upgrader, self.xserver, self.sim.env(), args, cwd=self.folder, **kwargs)
            try:
                self.app.wait_window()
                return self.app
            except RoadError:
                if self.app.proc.poll() != 0 or self.app.trace() or time.monotonic() >= end:
                    raise
            self.app.stop()
            time.sleep(1)

    def close(self):
        """Ends everything; returns klsim's closing report."""
        report = {}
        if self.app is not None:
            self.app.stop()
        if self.sim is not None:
            report = self.sim.stop()
        if self.xserver is not None:
            self.xserver.stop()
        if not self.keep:
            shutil.rmtree(self.folder, ignore_errors=True)
        return report
