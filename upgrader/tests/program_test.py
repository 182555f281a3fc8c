#!/usr/bin/env python3
"""upgrader as a process under X: the window, the command line, the single
instance, and a start without a display.

    program_test.py --program <upgrader> --artifacts <folder> [--klsim <klsim>]

Uses the X server in DISPLAY, or starts its own Xvfb when there is none. Leaves
pictures of the window and of a message box in the artifacts folder. Every
case starts the program, which takes JUCE's machine-wide single-instance lock:
nothing else may run the program meanwhile.
"""

import argparse
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TITLE = "KL-RV2900 Upgrade program Ver.1.00"
CLIENT = (450, 370)
IMAGE_SIZE = 524288
VERSION_OFFSET = 0x7A000
UPDATER_LABEL = (60, 232, 232, 24)   # where the window shows the image's version
LOAD_BUTTON = (214, 321, 102, 24)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, **kwargs)


# ---- the X server ----

class Display:
    """The X server of the tests: DISPLAY's, or an Xvfb of our own."""

    def __init__(self):
        self.server = None

    def __enter__(self):
        if os.environ.get("DISPLAY"):
            return self
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        os.environ["DISPLAY"] = ":" + number
        return self

    def __exit__(self, *exc):
        if self.server is not None:
            self.server.terminate()
            self.server.wait()


def screen_size():
    out = run(["xwininfo", "-root"]).stdout
    return int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1))


def find_windows(name):
    out = run(["xdotool", "search", "--onlyvisible", "--name", name]).stdout
    return [int(w) for w in out.split()]


def wait_window(name, size=None, timeout=15.0):
    """The first shown window of that name; with size, the first of that size
    (a window may be mapped before it has its final size), or else any."""
    end = time.time() + timeout
    found = []
    while time.time() < end:
        found = find_windows(name)
        for window in found:
            where = geometry(window)
            if size is None or (where is not None and where[2:] == size):
                return window
        time.sleep(0.1)
    return found[0] if found else None


def geometry(window):
    """x, y, width, height of the window on the screen; None once it is gone."""
    out = run(["xwininfo", "-id", str(window)]).stdout
    keys = ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")
    found = [re.search(key + r":\s+(-?\d+)", out) for key in keys]
    return None if None in found else tuple(int(m.group(1)) for m in found)


def grab(path):
    subprocess.run(["import", "-window", "root", path], check=True)


def crop_pixels(shot, x, y, w, h):
    return subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "rgb:-"],
                          check=True, capture_output=True).stdout


def save_crop(shot, rect, path):
    x, y, w, h = rect
    subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path], check=True)


def settled_region(rect, shot, timeout=8.0):
    """The pixels of rect once two pictures in a row agree and show more than one colour."""
    x, y, w, h = rect
    last = None
    end = time.time() + timeout
    while time.time() < end:
        grab(shot)
        pixels = crop_pixels(shot, x, y, w, h)
        if pixels == last and len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3))) > 1:
            return pixels
        last = pixels
        time.sleep(0.2)
    return last


# ---- the program ----

class SimulatedDevice:
    """klsim serving one device under root; env points a program at it."""

    def __init__(self, klsim, root, *options):
        self.proc = subprocess.Popen([klsim, "--root", root, *options], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.ready = self.proc.stdout.readline().startswith("klsim ready")
        self.env = dict(os.environ, KLHID_SYSFS_ROOT=os.path.join(root, "sys"),
                        KLHID_DEV_ROOT=os.path.join(root, "dev"))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def report(self):
        self.proc.stdin.write("report\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        return dict(item.split("=", 1) for item in line.split()[2:])


class Program:
    def __init__(self, program, args=(), cwd=None, env=None):
        self.proc = subprocess.Popen([program, *args], cwd=cwd, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def window(self):
        """The program's main window once it has its size, or None."""
        window = wait_window(TITLE, CLIENT)
        if window is None and self.proc.poll() == 0:
            check(False, "the program ended at once: is another upgrader running on this machine?")
        return window

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def write_image(path, high=0x01, low=0x2A, size=IMAGE_SIZE):
    data = bytearray((i * 7 + 3) & 0xFF for i in range(size))
    if size > VERSION_OFFSET + 1:
        data[VERSION_OFFSET] = high
        data[VERSION_OFFSET + 1] = low
    with open(path, "wb") as f:
        f.write(data)


# ---- the cases ----

def unused_display():
    number = 4000
    while os.path.exists("/tmp/.X11-unix/X%d" % number):
        number += 1
    return ":%d" % number


def no_display(program):
    # JUCE falls back to :0 when DISPLAY is unset, so that case only means no
    # display where :0 is not there either.
    envs = [("DISPLAY naming no server", dict(os.environ, DISPLAY=unused_display()))]
    if not os.path.exists("/tmp/.X11-unix/X0"):
        envs.append(("DISPLAY unset", {k: v for k, v in os.environ.items() if k != "DISPLAY"}))
    for name, env in envs:
        result = run([program], env=env, timeout=30)
        lines = result.stderr.splitlines()
        check(result.returncode != 0, "%s: the exit code is not 0 (got %d%s)" % (
            name, result.returncode,
            "; another upgrader may hold the single-instance lock" if not result.stderr else ""))
        check(len(lines) == 1 and "display" in lines[0].lower(),
              "%s: one clear line on stderr (got %r)" % (name, result.stderr))


def intern_window_manager_atoms():
    """Returns a close function: the connection stays open meanwhile, as an X
    server that loses its last client starts afresh, atoms and all."""
    # JUCE describes the title bar's buttons in these properties only when the
    # atoms exist, which a window manager would have made; here nobody has.
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    for atom in ("_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MINIMIZE",
                 "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN"):
        x11.XInternAtom(display, atom.encode(), 0)
    return lambda: x11.XCloseDisplay(display)


def window_and_single_instance(program, artifacts, scratch):
    close_atoms = intern_window_manager_atoms()
    try:
        window_checks(program, artifacts, scratch)
    finally:
        close_atoms()


def window_checks(program, artifacts, scratch):
    with Program(program) as first:
        window = first.window()
        if not check(window is not None, "the window appears"):
            return
        x, y, w, h = geometry(window)
        sw, sh = screen_size()
        check((w, h) == CLIENT, "client area %dx%d, want %dx%d" % (w, h, *CLIENT))
        check(abs(x - (sw - w) // 2) <= 1 and abs(y - (sh - h) // 2) <= 1,
              "window at %d,%d is centred on a %dx%d screen" % (x, y, sw, sh))

        hints = run(["xprop", "-id", str(window), "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS"]).stdout
        motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)", hints)
        if check(motif is not None, "the window describes its title-bar buttons (%r)" % hints):
            functions = int(motif.group(1).split(",")[1], 0)
            check(functions & 8 and functions & 32, "minimise and close offered (functions %#x)" % functions)
            check(not functions & 2 and not functions & 16, "no resizing, no maximising (functions %#x)" % functions)
        check("_NET_WM_ACTION_MINIMIZE" in hints and "_NET_WM_ACTION_CLOSE" in hints
              and "_NET_WM_ACTION_RESIZE" not in hints and "_NET_WM_ACTION_FULLSCREEN" not in hints,
              "allowed actions minimise and close only (%r)" % hints)

        shot = os.path.join(scratch, "shot.png")
        settled_region((x, y, w, h), shot)
        save_crop(shot, (x, y, w, h), os.path.join(artifacts, "window-no-device.png"))

        image = os.path.join(scratch, "second.bin")
        write_image(image)
        for args in ([], [image]):
            start = time.time()
            second = run([program, *args], timeout=30)
            check(second.returncode == 0, "a second start ends with 0 (got %d)" % second.returncode)
            check(time.time() - start < 10, "a second start ends at once")
            check(find_windows(TITLE) == [window], "still one window after a second start")
            check(geometry(window) == (x, y, w, h), "the first window keeps its place")
        check(first.proc.poll() is None, "the first instance still runs")


def updater_label(program, args, scratch, cwd=None, picture=None):
    """The pixels of the updater version line in a window started with args."""
    with Program(program, args, cwd=cwd) as p:
        window = p.window()
        if window is None:
            return None
        x, y, w, h = geometry(window)
        lx, ly, lw, lh = UPDATER_LABEL
        shot = os.path.join(scratch, "shot.png")
        pixels = settled_region((x + lx, y + ly, lw, lh), shot)
        if picture:
            save_crop(shot, (x, y, w, h), picture)
        check(p.proc.poll() is None, "program still runs with %r" % (args,))
        return pixels


def command_line(program, artifacts, scratch):
    folder = os.path.join(scratch, "images")
    os.makedirs(folder)
    plain = os.path.join(folder, "image.bin")
    blanks = os.path.join(folder, "my image.bin")
    write_image(plain)
    write_image(blanks)

    none = updater_label(program, [], scratch)
    loaded = updater_label(program, [plain], scratch, picture=os.path.join(artifacts, "window-file-loaded.png"))
    if not check(none is not None and loaded is not None, "windows for the reference pictures"):
        return
    check(none != loaded, "a file named on the command line changes the updater version line")

    loading = [
        ("plain", [plain], None),
        ("double-quoted", ['"%s"' % plain], None),
        ("single-quoted", ["'%s'" % plain], None),
        ("inner blanks", [blanks], None),
        ("blanks around, quoted", ['  "%s"  ' % blanks], None),
        ("relative", ["my image.bin"], folder),
    ]
    for name, args, cwd in loading:
        picture = os.path.join(artifacts, "failed-" + name.replace(" ", "-").replace(",", "") + ".png")
        if check(updater_label(program, args, scratch, cwd, picture) == loaded, "file loaded: " + name):
            os.remove(picture)

    ignored = [
        ("two arguments", ["my", "image.bin"], folder),
        ("a folder", [folder], None),
        ("a missing file", [os.path.join(folder, "missing.bin")], None),
    ]
    for name, args, cwd in ignored:
        check(updater_label(program, args, scratch, cwd) == none, "nothing loaded: " + name)


def wrong_size_box(program, artifacts, scratch):
    small = os.path.join(scratch, "small.bin")
    write_image(small, size=1000)
    with Program(program, [small]) as p:
        box = wait_window("^Error$")
        if not check(box is not None, "a file of the wrong size gives a box titled Error"):
            return
        check(find_windows(TITLE) != [], "the main window is shown under the box")
        bx, by, bw, bh = geometry(box)
        shot = os.path.join(scratch, "shot.png")
        settled_region((bx, by, bw, bh), shot)
        save_crop(shot, (bx, by, bw, bh), os.path.join(artifacts, "box-file-invalid.png"))

        run(["xdotool", "windowfocus", "--sync", str(box)])
        run(["xdotool", "key", "Return"])
        end = time.time() + 5
        while find_windows("^Error$") and time.time() < end:
            time.sleep(0.1)
        check(not find_windows("^Error$"), "Return closes the box")
        check(p.proc.poll() is None, "the program goes on after the box")


def simulated_device(program, klsim, artifacts, scratch):
    """The device table on the real device path: the maker's pair is found and
    polled, a crossed pair is not."""
    image = os.path.join(scratch, "image.bin")
    write_image(image)
    load_buttons = {}
    for name, vid, pid, found in (("maker's pair", "0x2B2B", "0x5002", True),
                                  ("crossed pair", "0x2B2B", "0x0101", False)):
        root = os.path.join(scratch, "sim-" + pid)
        with SimulatedDevice(klsim, root, "--vid", vid, "--pid", pid, "--version", "0x0102", "--unit", "3") as sim:
            if not check(sim.ready, "klsim lays out its device"):
                return
            with Program(program, [image], env=sim.env) as p:
                window = p.window()
                if not check(window is not None, "the window appears with a simulated device"):
                    return
                x, y, w, h = geometry(window)
                bx, by, bw, bh = LOAD_BUTTON
                shot = os.path.join(scratch, "shot.png")
                settled_region((x, y, w, h), shot)
                load_buttons[name] = settled_region((x + bx, y + by, bw, bh), shot)
                if found:
                    save_crop(shot, (x, y, w, h), os.path.join(artifacts, "window-ready-to-load.png"))
            polls = sim.report().get("poll")
            check(polls == ("1" if found else "0"), "%s: %s polls (got %s)" % (name, "1" if found else "0", polls))
    check(load_buttons.get("maker's pair") != load_buttons.get("crossed pair"),
          "Load is enabled only with the device found")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--klsim")
    opts = parser.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)

    cases = [
        ("no display", lambda s: no_display(opts.program)),
        ("window and single instance", lambda s: window_and_single_instance(opts.program, opts.artifacts, s)),
        ("command line", lambda s: command_line(opts.program, opts.artifacts, s)),
        ("wrong size box", lambda s: wrong_size_box(opts.program, opts.artifacts, s)),
    ]
    if opts.klsim:
        cases.append(("simulated device", lambda s: simulated_device(opts.program, opts.klsim, opts.artifacts, s)))
    with Display():
        for name, case in cases:
            before = len(failures)
            scratch = tempfile.mkdtemp(prefix="upgrader-program-")
            try:
                case(scratch)
            finally:
                shutil.rmtree(scratch, ignore_errors=True)
            print("%s: %s" % ("ok" if len(failures) == before else "FAILED", name), flush=True)

    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
