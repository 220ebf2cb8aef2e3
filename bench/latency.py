#!/usr/bin/env python3
"""Click-to-sound latency: a real click on a sound button until its clip's
first sound reaches the null sink's monitor, against `paplay` of the same clip
started the same way, in alternating runs. Then the re-trigger latency: a click
on a second button while a long clip plays, until the second tone is heard."""

import subprocess
import sys
import time

from bench.benchlib import Bench, median, onset, report
from tests.harness.board import Role

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 20


def silence(recorder):
    # Let the monitor go quiet between runs.
    time.sleep(0.6)


def main():
    bench = Bench()
    try:
        short = bench.clip("short.wav", 1000, 0.3)
        long_a = bench.clip("long-a.wav", 600, 30)
        long_b = bench.clip("long-b.wav", 1500, 30)
        bench.settings([short, long_a, long_b])
        board = bench.board().start()
        recorder = bench.desktop.recorder
        run = bench.desktop.run
        buttons = {i: board.find(Role.PUSH_BUTTON, f"Sound {i}") for i in (1, 2, 3, 4)}
        centres = {i: (lambda e: (e[0] + e[2] // 2, e[1] + e[3] // 2))(board.extents(b)) for i, b in buttons.items()}

        ours, baseline, retrigger, first_click, injection = [], [], [], [], []
        for _ in range(RUNS):
            # The program: pointer already over the button, then a real click.
            x, y = centres[1]
            run("xdotool", "mousemove", "--sync", str(x), str(y))
            silence(recorder)
            t0 = time.monotonic()
            run("xdotool", "click", "1")
            injection.append((time.monotonic() - t0) * 1000)
            ours.append((onset(recorder, t0) - t0) * 1000)
            silence(recorder)
            # paplay of the same clip, started at the same kind of moment.
            t0 = time.monotonic()
            player = subprocess.Popen(["paplay", short], env=bench.desktop.env)
            baseline.append((onset(recorder, t0) - t0) * 1000)
            player.wait()
            silence(recorder)
            # Re-trigger: a long clip plays, then another button's clip replaces it.
            x, y = centres[2]
            run("xdotool", "mousemove", "--sync", str(x), str(y))
            time.sleep(0.3)  # the pointer rests on the button, as a user's does
            t0 = time.monotonic()
            run("xdotool", "click", "1")
            first_click.append((onset(recorder, t0, frequency=600) - t0) * 1000)
            time.sleep(0.3)
            x, y = centres[3]
            run("xdotool", "mousemove", "--sync", str(x), str(y))
            time.sleep(0.3)
            t0 = time.monotonic()
            run("xdotool", "click", "1")
            retrigger.append((onset(recorder, t0, frequency=1500) - t0) * 1000)
            # An empty slot: its click stops the long clip.
            x, y = centres[4]
            run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
        print(f"runs: {RUNS}, alternating, medians")
        report("click to sound (ours / paplay)", ours, baseline)
        report("re-trigger (second click / first click)", retrigger, first_click)
        print(f"of which xdotool's own run, start to exit: median {median(injection):.1f} ms")
        board.click(board.find(Role.PUSH_BUTTON, "Quit"))
        board.wait_exit()
    finally:
        bench.close()


if __name__ == "__main__":
    main()
