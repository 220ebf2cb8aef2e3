#!/usr/bin/env python3
"""Twenty clicks a second on sound buttons for five seconds while a long clip
plays. Each button has a tone of its own; every click must bring its tone to
the monitor, and the time from each click to its tone shows how the window
keeps up."""

import subprocess
import time

from bench.benchlib import Bench, median
from tests.harness.board import Role

SECONDS = 5
RATE_PER_SECOND = 20


def main():
    bench = Bench()
    try:
        tones = {slot: 400.0 + 150 * slot for slot in range(1, 10)}  # buttons 1..9
        clips = [bench.clip(f"t{slot}.wav", f, 2) for slot, f in tones.items()]
        long_clip = bench.clip("long.wav", 250, 30)
        bench.settings(clips + [long_clip])
        board = bench.board().start()
        recorder = bench.desktop.recorder
        centre = {}
        for slot in range(1, 11):
            x, y, w, h = board.extents(board.find(Role.PUSH_BUTTON, f"Sound {slot}"))
            centre[slot] = (x + w // 2, y + h // 2)
        board.click(board.find(Role.PUSH_BUTTON, "Sound 10"))
        time.sleep(1)

        clicks = []
        start = time.monotonic()
        for n in range(SECONDS * RATE_PER_SECOND):
            slot = n % 9 + 1
            target = start + n / RATE_PER_SECOND
            while time.monotonic() < target:
                time.sleep(0.0005)
            x, y = centre[slot]
            t = time.monotonic()
            subprocess.Popen(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=bench.desktop.env)
            clicks.append((t, slot))
        time.sleep(1)

        heard, latencies = 0, []
        for i, (t, slot) in enumerate(clicks):
            end = clicks[i + 1][0] + 0.05 if i + 1 < len(clicks) else t + 0.5
            with recorder.lock:
                blocks = [(bt, b) for bt, b in recorder.blocks if t <= bt <= end]
            for bt, block in blocks:
                if len(block) >= 96 and recorder.level(block[-240:], tones[slot]) > 0.1:
                    heard += 1
                    latencies.append((bt - t) * 1000)
                    break
        print(f"clicks: {len(clicks)} at {RATE_PER_SECOND} a second, heard: {heard}")
        if latencies:
            latencies.sort()
            print(f"click to its tone: median {median(latencies):.1f} ms, "
                  f"95th percentile {latencies[int(len(latencies) * 0.95) - 1]:.1f} ms, max {latencies[-1]:.1f} ms")
        board.click(board.find(Role.PUSH_BUTTON, "Quit"))
        board.wait_exit()
    finally:
        bench.close()


if __name__ == "__main__":
    main()
