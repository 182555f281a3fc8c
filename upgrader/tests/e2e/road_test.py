"""End-to-end tests: the real upgrader against klsim, under a private Xvfb.

    python3 road_test.py --upgrader PATH --klsim PATH [--artifacts DIR] [TEST ...]

Each test starts its own X server, simulated device and program, drives the
program as a user would and checks what the device received, what the screen
showed and what the message boxes said.
"""

import argparse
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402
from harness import (DATA_INVALID, INFO_FAILED, LOAD_COMPLETED, LOAD_FAILED, NOT_CONNECTED,  # noqa: E402
                     NOT_READY, VERSION_UP_COMPLETED, VERSION_UP_NOT_COMPLETED)

UPGRADER = KLSIM = ARTIFACTS = None

# klsim's identity unless a test says otherwise: version 0x0100, unit 1.
OLD_IDENTITY = "ver. 0.100\nKL-RV2900\n2"
IMAGE_VERSION = 0x0203
NEW_IDENTITY = "ver. 0.203\nKL-RV2900\n2"
FILE_TEXT = harness.file_text(IMAGE_VERSION)


class RoadTest(unittest.TestCase):

    def session(self, sim_args=(), plugged=True):
        s = harness.Session(UPGRADER, KLSIM, [str(a) for a in sim_args], plugged, IMAGE_VERSION)
        self.addCleanup(self.finish, s)
        return s

    def finish(self, s):
        if ARTIFACTS and s.app is not None:
            os.makedirs(ARTIFACTS, exist_ok=True)
            name = self.id().split(".")[-1]
            if s.app.proc.poll() is None:
                s.app.screenshot(os.path.join(ARTIFACTS, name + ".png"), "root")
            with open(os.path.join(ARTIFACTS, name + ".trace"), "w") as f:
                for event in s.app.trace():
                    f.write(json.dumps(event) + "\n")
                for line in s.app.stderr:
                    f.write(line + "\n")
        s.close()

    def assert_image_received(self, report, image):
        self.assertEqual(report["bytes"], harness.IMAGE_SIZE)
        self.assertEqual(report["complete"], 1)
        self.assertEqual(report["digest"], "%016x" % harness.fnv1a64(image))

    def assert_stays(self, app, seconds, **fields):
        """Nothing on the screen changes and no box opens for a while."""
        screens = len(app.trace("screen"))
        boxes = len(app.boxes())
        time.sleep(seconds)
        for s in app.trace("screen")[max(screens - 1, 0):]:
            for k, v in fields.items():
                self.assertEqual(s.get(k), v, "screen changed: %s" % s)
        self.assertEqual(len(app.boxes()), boxes, "a box opened: %s" % app.boxes()[boxes:])

    # ---- the cases ----

    def test_whole_road(self):
        s = self.session()
        # The device takes a moment to apply the image, so the band shows.
        s.sim.fault("execute", "delay", 1, 600)
        app = s.start_app()

        ready = app.wait_screen(state=3)
        self.assertEqual((ready["device"], ready["file"], ready["load"], ready["execute"]),
                         (OLD_IDENTITY, FILE_TEXT, True, False))

        app.load()
        app.wait_screen(state=4, phase="Now Loading...", bar=True, load=False)
        app.answer_box("Infomation", LOAD_COMPLETED)
        loaded = app.wait_screen(state=5)
        self.assertEqual((loaded["phase"], loaded["progress"], loaded["bar"], loaded["load"], loaded["execute"]),
                         (LOAD_COMPLETED, 1.0, True, True, True))

        app.execute()
        app.wait_screen(state=6, phase="Executing...", band=True, bar=True, execute=False)
        box = app.answer_box("Infomation", VERSION_UP_COMPLETED)
        # The completed screen, with the new version, stood behind the box.
        behind = app.screen_at(box["at"])
        self.assertEqual((behind["state"], behind["device"], behind["band"]), (7, NEW_IDENTITY, False))
        done = app.wait_screen(state=7)
        self.assertEqual((done["phase"], done["load"], done["execute"]), (VERSION_UP_COMPLETED, True, False))

        report = s.sim.report_when(eot=2)
        self.assert_image_received(report, s.image)
        self.assertEqual(report["version"], IMAGE_VERSION)
        self.assertEqual((report["select"], report["start"], report["intermediate"], report["end"],
                          report["execute"], report["eot"]), (1, 1, 18077, 1, 1, 2))
        self.assertEqual(len(app.boxes()), 2)

    def test_plug_after_start_pull_during_load_plug_again(self):
        s = self.session(plugged=False)
        app = s.start_app()
        app.wait_screen(state=0, device=NOT_CONNECTED, file=FILE_TEXT, load=False)

        s.sim.plug()
        app.wait_screen(state=3, device=OLD_IDENTITY)
        # The plug comes out under the load's 3000th report.
        s.sim.command("pull 3000")
        app.load()

        gone = app.wait_screen(state=0)
        self.assertEqual((gone["device"], gone["bar"], gone["load"]), (NOT_CONNECTED, False, False))
        box, window = app.wait_box("Error", after=0)
        self.assertEqual(box["text"], LOAD_FAILED)
        # The screen let the device go before the stopped load said it failed.
        self.assertLessEqual(gone["at"], box["at"])
        self.assert_stays(app, 0.5, state=0)

        # Plugged in again while the box is open: its loop serves the arrival.
        s.sim.plug()
        app.wait_screen(state=3, device=OLD_IDENTITY)
        self.assertEqual(len(app.trace("boxClosed")), 0)
        app.close_box(window, "Error")
        app.closed_boxes.append(box)
        app.wait_screen(state=3, load=True)
        app.load()
        app.answer_box("Infomation", LOAD_COMPLETED)
        app.wait_screen(state=5)
        self.assert_image_received(s.sim.report_when(complete=1), s.image)

    def test_end_data_refused_once_restarts_the_data(self):
        s = self.session()
        s.sim.fault("end", "nak", 1)
        app = s.start_app()
        app.load()
        app.answer_box("Infomation", LOAD_COMPLETED)
        app.wait_screen(state=5)
        report = s.sim.report_when(eot=1)
        self.assert_image_received(report, s.image)
        self.assertEqual((report["select"], report["start"], report["intermediate"], report["end"], report["eot"]),
                         (1, 2, 2 * 18077, 2, 1))

    def test_end_data_refused_three_times_is_invalid_data(self):
        s = self.session()
        s.sim.fault("end", "nak", 3)
        app = s.start_app()
        app.load()
        app.answer_box("Error", DATA_INVALID)
        app.wait_screen(state=3, load=True, execute=False)
        report = s.sim.report_when(eot=1)
        self.assertEqual((report["select"], report["start"], report["end"], report["eot"], report["complete"]),
                         (1, 3, 3, 1, 0))

    def test_select_unanswered_three_times_fails_the_load(self):
        s = self.session()
        s.sim.fault("select", "noreply", 3)
        app = s.start_app()
        app.load()
        app.answer_box("Error", LOAD_FAILED)
        app.wait_screen(state=3, load=True)
        report = s.sim.report_when(eot=1)
        self.assertEqual((report["select"], report["start"], report["eot"]), (3, 0, 1))

    def test_arriving_device_that_does_not_answer_is_not_ready(self):
        s = self.session(plugged=False)
        s.sim.fault("poll", "noreply", 1)
        app = s.start_app()
        app.wait_screen(state=0)

        s.sim.plug()
        box = app.answer_box("Error", INFO_FAILED)
        # The box came last: the screen already showed the device as not ready.
        behind = app.screen_at(box["at"])
        self.assertEqual((behind["state"], behind["device"], behind["load"]), (1, NOT_READY, False))
        self.assert_stays(app, 0.5, state=1)

    def test_device_outside_the_table_changes_nothing(self):
        s = self.session(["--vid", "0x1234", "--pid", "0x0001"], plugged=False)
        app = s.start_app()
        app.wait_screen(state=0, device=NOT_CONNECTED)

        s.sim.plug()
        self.assert_stays(app, 2.0, state=0, device=NOT_CONNECTED)
        self.assertEqual(s.sim.settled_report()["reports"], 0)

    def test_execute_never_acknowledged_still_completes(self):
        s = self.session()
        s.sim.fault("execute", "noreply", 3)
        app = s.start_app()
        app.load()
        app.answer_box("Infomation", LOAD_COMPLETED)
        # Taken before the click: a slow machine can only lengthen what is measured.
        started = time.monotonic()
        app.execute()
        box = app.answer_box("Infomation", VERSION_UP_COMPLETED)
        # Three attempts of 3000 ms with two pauses of 1500 ms between them.
        self.assertGreater(box["at"] - started, 11.5)
        behind = app.screen_at(box["at"])
        # The state-7 poll shows what the device says: it kept its version.
        self.assertEqual((behind["state"], behind["device"]), (7, OLD_IDENTITY))
        report = s.sim.report_when(eot=2)
        self.assertEqual((report["execute"], report["eot"], report["version"]), (3, 2, 0x0100))

    def test_execute_refused_three_times_is_not_completed(self):
        s = self.session()
        s.sim.fault("execute", "nak", 3)
        app = s.start_app()
        app.load()
        app.answer_box("Infomation", LOAD_COMPLETED)
        app.execute()
        app.answer_box("Error", VERSION_UP_NOT_COMPLETED)
        # Load again, not Execute: the device holds its image but did not apply it.
        done = app.wait_screen(state=3)
        self.assertEqual((done["load"], done["execute"]), (True, False))
        report = s.sim.report_when(eot=2)
        self.assertEqual((report["execute"], report["eot"], report["version"]), (3, 2, 0x0100))

    def test_closing_the_window_during_a_load(self):
        s = self.session(["--pace-us", 200])
        app = s.start_app()
        app.load()
        app.wait_screen(state=4, where=lambda s: s["progress"] >= 0.1, what="the load to be under way")

        app.close()
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.boxes(), [])
        report = s.sim.report_when(eot=1)
        # The worker was stopped and sent end of transmission before the device went.
        self.assertEqual((report["end"], report["eot"], report["complete"]), (0, 1, 0))
        self.assertLess(report["intermediate"], 18077)


def main():
    global UPGRADER, KLSIM, ARTIFACTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--upgrader", required=True)
    parser.add_argument("--klsim", required=True)
    parser.add_argument("--artifacts")
    args, rest = parser.parse_known_args()
    UPGRADER, KLSIM, ARTIFACTS = args.upgrader, args.klsim, args.artifacts
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
