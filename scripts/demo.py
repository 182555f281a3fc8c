"""The main job on the simulated KL-RV2900: run by scripts/demo.

Lays out the simulated device (plugged in), writes a sample firmware image and
starts upgrader with it. On a desktop the user clicks Load and Execute and
closes the window; without one (or with --headless) the program runs under a
private Xvfb and this script does the clicks and answers the message boxes.
Either way it ends by printing what the simulated device received.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "upgrader", "tests", "harness"))
import harness  # noqa: E402

IMAGE_VERSION = 0x0203
DEVICE_VERSION = 0x0100


def say(text=""):
    print(text, flush=True)


def describe_screen(screen):
    device = screen.get("device", "").replace("\n", " / ")
    enabled = [name.capitalize() for name in ("load", "execute") if screen.get(name)]
    return "%s | %s | phase %r | enabled: %s" % (device, screen.get("file", ""), screen.get("phase", ""),
                                                 ", ".join(enabled) or "none")


def device_summary(report, image):
    """Prints what the device received; True when it holds the image whole."""
    expected = "%016x" % harness.fnv1a64(image)
    say("== what the simulated device received")
    say("   requests: select %d, start data %d, intermediate data %d, end data %d, execute %d, "
        "end of transmission %d, identity polls %d"
        % (report["select"], report["start"], report["intermediate"], report["end"], report["execute"],
           report["eot"], report["poll"]))
    whole = report["complete"] == 1 and report["bytes"] == harness.IMAGE_SIZE and report["digest"] == expected
    say("   image: {:,} bytes, FNV-1a 64 digest %s, %s".format(report["bytes"])
        % (report["digest"],
           "equal to the file's" if whole else "NOT the file's (%s)" % expected))
    say("   software version now: %s (was %s)"
        % (harness.version_text(report["version"]), harness.version_text(DEVICE_VERSION)))
    return whole and report["version"] == IMAGE_VERSION


def on_desktop(session):
    say("== upgrader is open on your display %s" % session.xserver.display)
    say("   Click Load, wait for \"%s\", click Execute, then close the window." % harness.LOAD_COMPLETED)
    app = session.start_app(trace=True)
    seen = 0
    while app.proc.poll() is None:
        boxes = app.boxes()
        for box in boxes[seen:]:
            say("box %r: %s" % (box["title"], box["text"]))
        seen = len(boxes)
        time.sleep(0.2)
    for box in app.boxes()[seen:]:
        say("box %r: %s" % (box["title"], box["text"]))


def headless(session):
    say("== no desktop: upgrader runs under Xvfb (%s); this script clicks for you"
        % session.xserver.display)
    app = session.start_app()
    ready = app.wait_screen(state=3, what="the device ready and the image loaded")
    say("screen: %s" % describe_screen(ready))
    app.screenshot(os.path.join(session.folder, "1-ready.png"))

    say("click: Load")
    clicked = time.monotonic()
    app.load()
    box = app.answer_box()
    say("box %r: %s   (%.1f s after the click)" % (box["title"], box["text"], box["at"] - clicked))
    if box["text"] != harness.LOAD_COMPLETED:
        return False
    loaded = app.wait_screen(state=5)
    say("screen: %s" % describe_screen(loaded))
    app.screenshot(os.path.join(session.folder, "2-loaded.png"))

    say("click: Execute")
    app.execute()
    box, window = app.wait_box(after=len(app.closed_boxes))
    behind = app.screen_at(box["at"])
    app.screenshot(os.path.join(session.folder, "3-completed.png"), "root")
    app.close_box(window, box["title"])
    app.closed_boxes.append(box)
    say("box %r: %s" % (box["title"], box["text"]))
    say("screen: %s" % describe_screen(behind))

    app.close()
    app.wait_exit()
    say("== upgrader closed (exit code %d); screenshots in %s" % (app.proc.returncode, session.folder))
    return box["text"] == harness.VERSION_UP_COMPLETED


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, help="the road-programs.txt of a build")
    parser.add_argument("--folder", required=True, help="where the device tree and image go")
    parser.add_argument("--headless", action="store_true", help="run under Xvfb even with a display")
    args = parser.parse_args()
    upgrader, klsim = harness.programs(args.programs)

    ci = os.environ.get("CI", "").lower() not in ("", "0", "false", "no")
    display = os.environ.get("DISPLAY") if not args.headless and not ci else None

    session = harness.Session(upgrader, klsim, ["--version", DEVICE_VERSION], plugged=True,
                              image_version=IMAGE_VERSION, folder=args.folder, display=display)
    say("== simulated KL-RV2900 plugged in: %s (vendor 0xFF00, product 0x0101, software %s, upgrade mode)"
        % (os.path.join(session.folder, "tree", "dev", "hidraw0"), harness.version_text(DEVICE_VERSION)))
    say("== sample firmware image: %s ({:,} bytes, updater version %s at 0x%X)".format(harness.IMAGE_SIZE)
        % (session.image_path, harness.version_text(IMAGE_VERSION), harness.VERSION_OFFSET))
    ok = False
    try:
        if display:
            on_desktop(session)
            ok = True   # the device's report decides
        else:
            ok = headless(session)
    except harness.RoadError as e:
        say("FAILED: %s" % e)
        ok = False
    finally:
        report = {}
        if session.sim and session.sim.proc.poll() is None:
            # A whole upgrade ends with the execute phase's end of transmission.
            report = session.sim.report_when(eot=2) if ok else session.sim.settled_report()
        session.close()
    if report:
        ok = device_summary(report, session.image) and ok
    say("== %s" % ("the upgrade ran from end to end" if ok else "the upgrade did NOT complete"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
