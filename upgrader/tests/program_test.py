#!/usr/bin/env python3
"""upgrader as a process under X: the window, the command line, the single
instance, and a start without a display.

    program_test.py --program <upgrader> --artifacts <folder> [--klsim <klsim>]

Starts its own Xvfb. What the window says is read from the program's screen
trace; pictures of the window and of a message box are left in the artifacts
folder. Every case starts the program, which takes JUCE's machine-wide
single-instance lock: nothing else may run the program meanwhile.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))
import harness  # noqa: E402
from harness import CLIENT_SIZE, FILE_NOT_READY, WAIT, WINDOW_TITLE, run  # noqa: E402

IMAGE_VERSION = 0x012A

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def settled_picture(app, window, path):
    """A picture of the window once two in a row agree and it shows more than
    one colour (painted); the pictures are for people, nothing is checked."""
    last = None
    for _ in range(25):
        app.screenshot(path, window)
        pixels = subprocess.run(["convert", path, "rgb:-"], capture_output=True).stdout
        if pixels == last and len(set(pixels)) > 1:
            return
        last = pixels


# ---- the cases ----

def unused_display():
    number = 4000
    while os.path.exists("/tmp/.X11-unix/X%d" % number):
        number += 1
    return ":%d" % number


def no_display(program, scratch):
    # JUCE falls back to :0 when DISPLAY is unset, so that case only means no
    # display where :0 is not there either.
    envs = [("DISPLAY naming no server", dict(os.environ, DISPLAY=unused_display()))]
    if not os.path.exists("/tmp/.X11-unix/X0"):
        envs.append(("DISPLAY unset", {k: v for k, v in os.environ.items() if k != "DISPLAY"}))
    for name, env in envs:
        result = run([program], env=env, timeout=WAIT)
        lines = result.stderr.splitlines()
        check(result.returncode != 0, "%s: the exit code is not 0 (got %d%s)" % (
            name, result.returncode,
            "; another upgrader may hold the single-instance lock" if not result.stderr else ""))
        check(len(lines) == 1 and "display" in lines[0].lower(),
              "%s: one clear line on stderr (got %r)" % (name, result.stderr))


def window_and_single_instance(program, artifacts, scratch):
    with harness.Session(program, with_image=False) as s:
        app = s.start_app()
        window = app.window
        x, y, w, h = app.geometry(window)
        sw, sh = s.xserver.size
        check((w, h) == CLIENT_SIZE, "client area %dx%d, want %dx%d" % (w, h, *CLIENT_SIZE))
        check(abs(x - (sw - w) // 2) <= 1 and abs(y - (sh - h) // 2) <= 1,
              "window at %d,%d is centred on a %dx%d screen" % (x, y, sw, sh))

        hints = run(["xprop", "-id", str(window), "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS"],
                    env=s.xserver.env()).stdout
        motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)", hints)
        if check(motif is not None, "the window describes its title-bar buttons (%r)" % hints):
            functions = int(motif.group(1).split(",")[1], 0)
            check(functions & 8 and functions & 32, "minimise and close offered (functions %#x)" % functions)
            check(not functions & 2 and not functions & 16, "no resizing, no maximising (functions %#x)" % functions)
        check("_NET_WM_ACTION_MINIMIZE" in hints and "_NET_WM_ACTION_CLOSE" in hints
              and "_NET_WM_ACTION_RESIZE" not in hints and "_NET_WM_ACTION_FULLSCREEN" not in hints,
              "allowed actions minimise and close only (%r)" % hints)

        app.wait_screen()
        settled_picture(app, window, os.path.join(artifacts, "window-no-device.png"))

        image = os.path.join(scratch, "second.bin")
        harness.write_image(image, IMAGE_VERSION)
        for args in ([], [image]):
            # The second start ends by itself, leaving the first as it was.
            second = run([program, *args], env=s.xserver.env(), timeout=WAIT)
            check(second.returncode == 0, "a second start ends with 0 (got %d)" % second.returncode)
            check(app.find_windows(WINDOW_TITLE) == [window], "still one window after a second start")
            check(app.geometry(window) == (x, y, w, h), "the first window keeps its place")
        check(app.proc.poll() is None, "the first instance still runs")


def command_line(program, artifacts, scratch):
    """The updater version line of windows started with each argument. The
    file is read before the first screen is traced, so that screen tells."""
    folder = os.path.join(scratch, "images")
    os.makedirs(folder)
    plain = os.path.join(folder, "image.bin")
    blanks = os.path.join(folder, "my image.bin")
    harness.write_image(plain, IMAGE_VERSION)
    harness.write_image(blanks, IMAGE_VERSION)
    loaded = harness.file_text(IMAGE_VERSION)

    cases = [
        ("no argument", [], None, FILE_NOT_READY),
        ("plain", [plain], None, loaded),
        ("double-quoted", ['"%s"' % plain], None, loaded),
        ("single-quoted", ["'%s'" % plain], None, loaded),
        ("inner blanks", [blanks], None, loaded),
        ("blanks around, quoted", ['  "%s"  ' % blanks], None, loaded),
        ("relative", ["my image.bin"], folder, loaded),
        ("two arguments", ["my", "image.bin"], folder, FILE_NOT_READY),
        ("a folder", [folder], None, FILE_NOT_READY),
        ("a missing file", [os.path.join(folder, "missing.bin")], None, FILE_NOT_READY),
    ]
    with harness.Session(program, with_image=False) as s:
        for name, args, cwd, want in cases:
            with s.start_app(args, cwd=cwd) as app:
                shown = app.wait_screen().get("file")
                if not check(shown == want, "%s: the updater version line says %r, want %r" % (name, shown, want)):
                    picture = "failed-" + name.replace(" ", "-").replace(",", "") + ".png"
                    settled_picture(app, app.window, os.path.join(artifacts, picture))
                elif name == "plain":
                    settled_picture(app, app.window, os.path.join(artifacts, "window-file-loaded.png"))
                check(app.proc.poll() is None, "%s: the program still runs" % name)


def wrong_size_box(program, artifacts, scratch):
    small = os.path.join(scratch, "small.bin")
    harness.write_image(small, size=1000)
    with harness.Session(program, with_image=False) as s:
        app = s.start_app([small])
        box, window = app.wait_box()
        check((box["title"], box["text"]) == ("Error", harness.FILE_INVALID),
              "a file of the wrong size gives the box %r: %r" % (box["title"], box["text"]))
        settled_picture(app, window, os.path.join(artifacts, "box-file-invalid.png"))

        app.press_return(window)
        try:
            harness.wait_until(lambda: app.closed(box["title"]), WAIT, "the box to close")
        except harness.RoadError:
            check(False, "Return closes the box")
        check(app.proc.poll() is None, "the program goes on after the box")


def simulated_device(program, klsim, artifacts, scratch):
    """The device table on the real device path: the maker's pair is found and
    polled, a crossed pair is not."""
    for name, vid, pid, found in (("maker's pair", "0x2B2B", "0x5002", True),
                                  ("crossed pair", "0x2B2B", "0x0101", False)):
        sim_args = ["--vid", vid, "--pid", pid, "--version", "0x0102", "--unit", "3"]
        with harness.Session(program, klsim, sim_args, image_version=IMAGE_VERSION) as s:
            app = s.start_app()
            # The device is polled before the first screen is traced.
            first = app.wait_screen()
            want = (3, "ver. 0.102\nKL-RV2900\n4", True) if found else (0, harness.NOT_CONNECTED, False)
            check((first.get("state"), first.get("device"), first.get("load")) == want,
                  "%s: the screen shows %s, want state, device, Load %s" % (name, first, want))
            if found:
                settled_picture(app, app.window, os.path.join(artifacts, "window-ready-to-load.png"))
            polls = s.sim.report().get("poll")
            check(polls == (1 if found else 0), "%s: %d polls (got %s)" % (name, 1 if found else 0, polls))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--klsim")
    opts = parser.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)

    cases = [
        ("no display", lambda s: no_display(opts.program, s)),
        ("window and single instance", lambda s: window_and_single_instance(opts.program, opts.artifacts, s)),
        ("command line", lambda s: command_line(opts.program, opts.artifacts, s)),
        ("wrong size box", lambda s: wrong_size_box(opts.program, opts.artifacts, s)),
    ]
    if opts.klsim:
        cases.append(("simulated device", lambda s: simulated_device(opts.program, opts.klsim, opts.artifacts, s)))
    for name, case in cases:
        before = len(failures)
        scratch = tempfile.mkdtemp(prefix="upgrader-program-")
        try:
            case(scratch)
        except (harness.RoadError, subprocess.TimeoutExpired) as e:
            check(False, "%s: %s" % (name, e))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        print("%s: %s" % ("ok" if len(failures) == before else "FAILED", name), flush=True)

    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
