"""Figures of the real upgrader against the out-of-process simulated device.
Prints figures; checks nothing.

    python3 road_bench.py --programs BUILD/road-programs.txt [--runs N]

- the load phase with no pace: from the screen entering "Now Loading..." to
  the "Load was completed." box, and that time per report (goal: < 20 us);
- the load phase with the device paced at 1 ms per report (a full-speed
  interrupt endpoint): total against the 18.08 s that 18,080 reports take
  (goal: within 2 %), in process (upgrader_load_bench), where each write waits
  its slot as a hidraw write does. Over klsim's pseudo-terminal a paced device
  cannot be measured: the terminal lets the writer run up to about 2,000
  reports ahead, so the end data's acknowledge comes long after its 100 ms;
- start-up of upgrader with no device to its first shown window, and its peak
  memory (VmHWM) once the window stands.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

REPORTS = 18080   # 1 select, 1 start, 18,077 intermediate, 1 end


def timed_loads(upgrader, klsim, pace_us, runs):
    """Load durations in seconds, from the loading screen to the box."""
    durations = []
    s = harness.Session(upgrader, klsim, ["--pace-us", pace_us])
    try:
        app = s.start_app()
        for _ in range(runs):
            app.load()
            loading = app.wait_screen(state=4)
            box = app.answer_box("Infomation", harness.LOAD_COMPLETED)
            durations.append(box["at"] - loading["at"])
            app.wait_screen(state=5)
        report = s.sim.report_when(eot=runs)
        if report["intermediate"] != 18077 * runs:
            raise harness.RoadError("unexpected traffic: %s" % report)
    finally:
        s.close()
    return durations


def start_ups(upgrader, klsim, runs):
    """(seconds to the first shown window, peak resident kB) per start."""
    figures = []
    s = harness.Session(upgrader, klsim, plugged=False, with_image=False)
    try:
        while len(figures) < runs:
            started = time.monotonic()
            app = harness.App(upgrader, s.xserver, s.sim.env(), cwd=s.folder, trace=False)
            s.app = app

            def shown():
                windows = app.find_windows(harness.WINDOW_TITLE)
                return windows or app.proc.poll() is not None
            harness.wait_until(shown, harness.WAIT, "the window", 0.005)
            if app.proc.poll() is not None:
                # Another instance holds JUCE's single-instance lock: try again.
                app.stop()
                time.sleep(1)
                continue
            seconds = time.monotonic() - started
            app.window = app.find_windows(harness.WINDOW_TITLE)[0]
            time.sleep(1.0)   # let it settle: first paint, fonts, timers
            with open("/proc/%d/status" % app.proc.pid) as f:
                peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
            app.close()
            app.wait_exit()
            app.stop()
            figures.append((seconds, peak))
    finally:
        s.close()
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--programs", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    upgrader, klsim = harness.programs(args.programs)
    bench = harness.programs(args.programs, "load_bench")

    print("upgrader: %s" % upgrader, flush=True)
    loads = timed_loads(upgrader, klsim, 0, args.runs)
    best, median = min(loads), statistics.median(loads)
    print("load, no pace, %d runs: median %.3f s, best %.3f s; per report: median %.1f us, best %.1f us "
          "(goal < 20 us)" % (len(loads), median, best, median / REPORTS * 1e6, best / REPORTS * 1e6), flush=True)

    if bench:
        subprocess.run([bench], check=False)

    starts = start_ups(upgrader, klsim, max(args.runs, 5))
    shown = [f[0] for f in starts]
    peaks = [f[1] for f in starts]
    print("start-up with no device to the first shown window, %d runs: median %.0f ms, best %.0f ms"
          % (len(shown), statistics.median(shown) * 1000, min(shown) * 1000))
    print("peak memory (VmHWM) with the window shown: median %.1f MB, most %.1f MB"
          % (statistics.median(peaks) / 1024, max(peaks) / 1024))
    return 0


if __name__ == "__main__":
    sys.exit(main())
