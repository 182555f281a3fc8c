"""Drives the real upgrader under X, against the out-of-process simulated
KL-RV2900 (klsim) or against no device at all.

A Session is one X display (a private Xvfb, or the user's own for the demo), at
most one klsim and the upgrader started in it. The program is watched through
what any user sees (its window and its message boxes, found by their titles)
and through the screen trace that the program writes to standard error when
KL_UPGRADER_TRACE is set: what each label says comes from the trace, which
names the widgets. Clicks go to the window by position, as a user's do.

Used by scripts/demo, the end-to-end tests (e2e/road_test.py), the process
tests (program_test.py) and the benchmark (e2e/road_bench.py).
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

# What the program is, as the tests see it. These mirror the C++ side and must
# change with it: AppIdentity.h (title: name and version; window size),
# FirmwareLayout.h (image size, version offset), ScreenTexts.h and
# MainComponent.cpp (the texts of the screen and of the boxes; the button
# bounds in resized).
WINDOW_TITLE = "KL-RV2900 Upgrade program Ver.1.00"
CLIENT_SIZE = (450, 370)
IMAGE_SIZE = 524288
VERSION_OFFSET = 0x7A000
LOAD_BUTTON = (214, 321, 102, 24)      # x, y, width, height in the client area
EXECUTE_BUTTON = (318, 321, 104, 24)

NOT_CONNECTED = "KL-RV2900 is not connected."
NOT_READY = "KL-RV2900 is not ready for version up."
FILE_NOT_READY = "File is not ready."
INFO_FAILED = "Failed to get device information. Run KL-RV2900 upgrade program again, and retry."
FILE_INVALID = "File is invalid."
LOAD_COMPLETED = "Load was completed."
LOAD_FAILED = "Load failed. Check the connection, and retry."
DATA_INVALID = "Loaded data is invalid. Check the file."
VERSION_UP_COMPLETED = "Version up was completed."
VERSION_UP_NOT_COMPLETED = "Version up was not completed."

# Upper bounds for waits on events: far past what any run takes, so a busy
# machine never trips them; a hang still ends.
WAIT = 60
LONG_WAIT = 120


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


def file_text(version):
    """What the updater version line says with an image of that version."""
    return "Updater version : ver. " + version_text(version)


def write_image(path, version=0x0203, seed=1, size=IMAGE_SIZE):
    """A sample firmware image: size bytes (an image holds IMAGE_SIZE) of a
    fixed pattern, with the updater version word (big-endian) at
    VERSION_OFFSET when the file reaches it. Returns the bytes."""
    data = bytearray(size)
    x = seed & 0xFFFFFFFF or 1
    for i in range(size):
        # xorshift32: a pattern no piece of which repeats another
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        data[i] = x & 0xFF
    if size > VERSION_OFFSET + 1:
        data[VERSION_OFFSET] = (version >> 8) & 0xFF
        data[VERSION_OFFSET + 1] = version & 0xFF
    with open(path, "wb") as f:
        f.write(data)
    return bytes(data)


def programs(path, name=None):
    """The upgrader and klsim of a build's road-programs.txt, or the program
    called name (None when the file has none)."""
    found = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, value = line.strip().split("=", 1)
                found[key] = value
    if name is not None:
        return found.get(name)
    return found["upgrader"], found["klsim"]


def wait_until(predicate, timeout, what, interval=0.02):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise RoadError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, **kwargs)


class XServer:
    """A private Xvfb, so that nothing else on the display is in the way. Its
    number comes from a range of its own: a program started without DISPLAY
    looks for :0, and must not find this one."""

    # A window manager would have made these. Without the first two JUCE cannot
    # be asked to close a window as a title bar's close button does; without
    # the others it does not describe its title bar's buttons.
    ATOMS = [b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING",
             b"_MOTIF_WM_HINTS", b"_NET_WM_ALLOWED_ACTIONS", b"_NET_WM_ACTION_MINIMIZE",
             b"_NET_WM_ACTION_CLOSE", b"_NET_WM_ACTION_RESIZE", b"_NET_WM_ACTION_FULLSCREEN"]

    def __init__(self, width=1024, height=768, first=150, last=400):
        self.size = (width, height)
        for number in range(first, last):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            # -noreset: the atoms below outlive the clients that come and go.
            self.proc = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % (width, height),
                 "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            socket = "/tmp/.X11-unix/X%d" % number
            end = time.monotonic() + WAIT
            while self.proc.poll() is None and not os.path.exists(socket) and time.monotonic() < end:
                time.sleep(0.02)
            if self.proc.poll() is None and os.path.exists(socket):
                self.display = ":%d" % number
                break
            self.stop()   # taken meanwhile by another server: the next number
        else:
            raise RoadError("Xvfb did not start")
        X11().intern(self.display, self.ATOMS)

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class ExistingDisplay:
    """The user's own X display, for the demo on a desktop."""

    def __init__(self, display):
        self.display = display

    def env(self):
        return dict(os.environ)

    def stop(self):
        pass


class X11:
    """The few Xlib calls that xdotool lacks: making atoms, and the close
    request a window manager sends when the user clicks a window's close
    button."""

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

    def open(self, display):
        # The server may still be starting.
        dpy = wait_until(lambda: self.lib.XOpenDisplay(display.encode()), WAIT, "the display %s" % display, 0.05)
        return dpy

    def intern(self, display, names):
        dpy = self.open(display)
        try:
            for name in names:
                self.lib.XInternAtom(dpy, name, 0)
            self.lib.XFlush(dpy)
        finally:
            self.lib.XCloseDisplay(dpy)

    def close_window(self, display, window):
        lib = self.lib
        dpy = self.open(display)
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
        wait_until(self.ready, WAIT, "klsim to lay out its tree")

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

    def command(self, text, timeout=WAIT):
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

    def report_when(self, timeout=WAIT, **at_least):
        """The report once its counts reach at_least (eot=2: the device has
        taken two end-of-transmission requests, the host's last word in each
        phase, and so everything written before them). After timeout the
        report as it stands, for the caller's checks to show."""
        def reached():
            report = self.report()
            return report if all(report.get(k, 0) >= v for k, v in at_least.items()) else None
        try:
            return wait_until(reached, timeout, "klsim to count %s" % at_least, 0.05)
        except RoadError:
            return self.report()

    def settled_report(self, quiet=0.3, timeout=WAIT):
        """The report once it stops changing: for a case where the host writes
        nothing that could be waited for."""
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
                self.proc.wait(WAIT)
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
    """The upgrader program under test; ends with the with-block."""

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

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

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

    def wait_screen(self, timeout=WAIT, what="the screen", where=None, **fields):
        """Waits for a screen that shows fields, looking at every screen the
        trace has seen since the one found last, so a short state is not
        missed; returns it. With no fields: the first screen not yet seen."""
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

    def closed(self, title):
        return len([e for e in self.trace("boxClosed") if e["title"] == title])

    # ---- windows ----

    def _xdotool(self, args):
        try:
            return run(["xdotool"] + [str(a) for a in args], env=self.xserver.env(), timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise RoadError("xdotool %s did not end" % " ".join(map(str, args)))

    def xdotool(self, *args, check=True):
        result = self._xdotool(args)
        if check and result.returncode != 0:
            raise RoadError("xdotool %s: %s" % (" ".join(map(str, args)), result.stderr.strip()))
        return result.stdout

    def xdotool_ok(self, *args):
        return self._xdotool(args).returncode == 0

    def find_windows(self, title):
        out = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(title), check=False)
        return [int(w) for w in out.split()]

    def geometry(self, window):
        """x, y, width, height of the window on the screen; None once it is gone."""
        out = self.xdotool("getwindowgeometry", "--shell", window, check=False)
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        if not all(k in g for k in ("X", "Y", "WIDTH", "HEIGHT")):
            return None
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def wait_window(self, timeout=WAIT):
        """The main window once it is shown at its size (a window may be
        mapped before it has its final size)."""
        def found():
            if self.proc.poll() is not None:
                raise RoadError("upgrader ended early with %s: %s" % (self.proc.returncode, self.stderr))
            for window in self.find_windows(WINDOW_TITLE):
                where = self.geometry(window)
                if where is not None and where[2:] == CLIENT_SIZE:
                    return window
            return None
        self.window = wait_until(found, timeout, "the upgrader window")
        return self.window

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, "--sync", x, y, "click", 1)

    def click_button(self, rect):
        self.click(self.window, *centre(rect))

    def load(self):
        self.wait_screen(load=True, what="Load to be enabled")
        self.click_button(LOAD_BUTTON)

    def execute(self):
        self.wait_screen(execute=True, what="Execute to be enabled")
        self.click_button(EXECUTE_BUTTON)

    # ---- message boxes ----

    def wait_box(self, title=None, timeout=LONG_WAIT, after=0):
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
        """Clicks the box's OK button (centred, its bottom at 95% of the box's
        height, 28 pixels high) and waits for the trace to see the box closed.
        While it stays open, Return is pressed in it as a keyboard user would:
        a click may come before the box takes input."""
        before = self.closed(title)
        end = time.monotonic() + WAIT
        way = self.click_ok
        while True:
            if window in self.find_windows(title):
                way(window)
                way = self.press_return
            try:
                wait_until(lambda: self.closed(title) > before, max(min(10, end - time.monotonic()), 0.1),
                           "the box %r to close" % title)
                return
            except RoadError:
                if time.monotonic() >= end:
                    raise

    def click_ok(self, window):
        where = self.geometry(window)
        if where is not None:
            self.click(window, where[2] // 2, int(where[3] * 0.95) - 14)

    def press_return(self, window):
        # A key sent to a window without focus proved unreliable.
        if self.xdotool_ok("windowfocus", "--sync", window):
            self.xdotool("key", "Return", check=False)

    def answer_box(self, title=None, text=None, timeout=LONG_WAIT):
        """Waits for the next box not yet answered, checks it and closes it."""
        box, window = self.wait_box(title, timeout, after=len(self.closed_boxes))
        if text is not None and box["text"] != text:
            raise RoadError("box %r says %r, expected %r" % (box["title"], box["text"], text))
        self.close_box(window, box["title"])
        self.closed_boxes.append(box)
        return box

    # ---- pictures and the end ----

    def screenshot(self, path, window=None):
        run(["import", "-display", self.xserver.display, "-window", str(window or self.window or "root"), path])

    def close(self):
        """Closes the main window as the title bar's close button does."""
        X11().close_window(self.xserver.display, self.window)

    def wait_exit(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise RoadError("upgrader did not end within %d s" % timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(2)
        if not self._reader.is_alive():
            self.proc.stderr.close()


class Session:
    """An X display, klsim (when a program is given) and upgrader for one run.
    Files go to a scratch folder that is removed at the end, or to folder,
    which is kept."""

    def __init__(self, upgrader, klsim=None, sim_args=(), plugged=True, image_version=0x0203,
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
            if klsim is not None:
                self.sim = Sim(klsim, os.path.join(self.folder, "tree"), sim_args, plugged)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def start_app(self, args=None, cwd=None, lock_wait=180, **kwargs):
        """Starts upgrader and waits for its window. A start that ends at once
        with 0 and no window met another instance holding JUCE's machine-wide
        single-instance lock: it is tried again for up to lock_wait seconds."""
        if args is None:
            args = [self.image_path] if self.image is not None else []
        if self.app is not None:
            self.app.stop()
        env = self.sim.env() if self.sim is not None else {}
        end = time.monotonic() + lock_wait
        while True:
            self.app = App(self.upgrader, self.xserver, env, args, cwd=cwd or self.folder, **kwargs)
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
