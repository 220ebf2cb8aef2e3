#!/usr/bin/env python3
"""Start-up time and memory of the program against two floors, in alternating
runs: the same window built from plain Qt controls (the 18 buttons, the check
box, the frame and the commands, in the same places, with the same font), and
a minimal Qt Widgets program showing one empty window of the same size. With
VEXAPHONE_BEFORE naming another build's program (an earlier commit's, say), it
runs in the same rotation, so a change's cost shows as two ratios to the same
floor.

Start-up: from starting the process to the window manager mapping its window,
seen as the MapNotify of the window's frame on the root window.
Memory: peak resident memory (VmHWM) once the window is up, and for the
program also while a clip plays; then the growth of resident memory while a
3 GiB clip plays against a one-second clip."""

import os
import re
import shutil
import subprocess
import sys
import threading
import time

from bench.benchlib import Bench, median, report
from tests.harness.desktop import wait_for

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 20
PLAIN = {k: v for k, v in os.environ.items()}


class MapWatcher:
    """Timestamps MapNotify events on the root window as xev reports them."""

    def __init__(self, env):
        self.maps = []
        self.process = subprocess.Popen(["xev", "-root", "-event", "substructure"], env=env,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            if line.startswith("MapNotify"):
                self.maps.append(time.monotonic())

    def stop(self):
        self.process.kill()


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(key + r":\s+(\d+)", f.read()).group(1))


def paired(name, ours, baseline):
    """The ratio of each run to the floor's run beside it: steadier than a
    ratio of medians when the machine's speed drifts."""
    ratios = sorted(a / b for a, b in zip(ours, baseline))
    print(f"{name}: median ratio {median(ratios):.2f} (quartiles {ratios[len(ratios) // 4]:.2f}"
          f"-{ratios[3 * len(ratios) // 4]:.2f}, n={len(ratios)})")


def sparse_clip(path, seconds_of_tone=5, size=3 << 30):
    import math
    import struct
    rate = 48000
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", size))
        f.write(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * n / rate)))
                         for n in range(seconds_of_tone * rate)))
        f.truncate(44 + size)


def main():
    bench = Bench()
    env = dict(bench.desktop.env)
    for k in ("QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
        env.pop(k, None)  # neither program pays for the screen reader here
    try:
        one_second = bench.clip("one.wav", 440, 1)
        long_clip = bench.clip("long.wav", 440, 30)
        huge = os.path.join(bench.base, "huge.wav")
        sparse_clip(huge)
        bench.settings([long_clip, one_second, huge])
        watcher = MapWatcher(env)
        time.sleep(0.5)
        programs = {"vexaphone": [os.path.join(bench.dir, "vexaphone")],
                    "controls": [bench.plain_controls], "minimal": [bench.minimal]}
        before = os.environ.get("VEXAPHONE_BEFORE")
        if before:
            # Beside ours, with the same settings files, so only the program differs.
            before_dir = os.path.join(bench.base, "before")
            os.makedirs(before_dir)
            for name in ("tinygong.wav", "Sounds.ini", "Buttons.ini"):
                shutil.copy2(os.path.join(bench.dir, name), before_dir)
            shutil.copy2(before, os.path.join(before_dir, "vexaphone"))
            programs["before"] = [os.path.join(before_dir, "vexaphone")]
        times = {name: [] for name in programs}
        peaks = {name: [] for name in programs}
        for _ in range(RUNS):
            for name, command in programs.items():
                seen = len(watcher.maps)
                t0 = time.monotonic()
                p = subprocess.Popen(command, env=env, cwd=bench.base,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wait_for(lambda: len(watcher.maps) > seen, 20, "the window to be mapped")
                times[name].append((watcher.maps[seen] - t0) * 1000)
                time.sleep(0.7)
                peaks[name].append(status(p.pid, "VmHWM") / 1024)
                p.terminate()
                p.wait()
        print(f"runs: {RUNS}, alternating, medians")
        report("start-up to mapped window (ours / plain controls)", times["vexaphone"], times["controls"])
        paired("start-up, ours / plain controls, run by run", times["vexaphone"], times["controls"])
        if before:
            report("start-up to mapped window (before / plain controls)", times["before"], times["controls"])
            paired("start-up, before / plain controls, run by run", times["before"], times["controls"])
        report("start-up to mapped window (ours / minimal)", times["vexaphone"], times["minimal"])
        report("peak resident memory after start-up (ours / plain controls)", peaks["vexaphone"],
               peaks["controls"], "MiB")
        if before:
            report("peak resident memory after start-up (before / plain controls)", peaks["before"],
                   peaks["controls"], "MiB")
        report("peak resident memory after start-up (ours / minimal)", peaks["vexaphone"], peaks["minimal"], "MiB")

        # While clips play: click by position from the layout (no screen reader here).
        def click_slot(board, wid, slot):
            x, y, _, _ = board.client_rect(wid)
            col, row = (slot - 1) % 3, (slot - 1) // 3
            bench.desktop.run("xdotool", "mousemove", "--sync", str(x + 8 + 104 * col + 48),
                              str(y + 8 + 40 * row + 16), "click", "1")

        board = bench.board()
        bench.desktop.env.update(env)
        bench.desktop.env.pop("QT_ACCESSIBILITY", None)
        bench.desktop.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        board.process = subprocess.Popen([os.path.join(bench.dir, "vexaphone")], env=bench.desktop.env,
                                         cwd=bench.base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wid = board.wait_window("Vexaphone")
        time.sleep(1)
        pid = board.process.pid
        click_slot(board, wid, 1)
        time.sleep(2)
        playing_peak = status(pid, "VmHWM") / 1024
        print(f"peak resident memory while a clip plays: {playing_peak:.1f} MiB, "
              f"ratio {playing_peak / median(peaks['minimal']):.2f} against the minimal program")
        growth = {}
        for slot, name in ((2, "one-second clip"), (3, "3 GiB clip")):
            click_slot(board, wid, 4)  # an empty slot: silence
            time.sleep(0.5)
            before = status(pid, "VmRSS")
            click_slot(board, wid, slot)
            time.sleep(0.9)
            growth[name] = (status(pid, "VmRSS") - before) / 1024
        for name, value in growth.items():
            print(f"resident memory growth while the {name} plays: {value:+.2f} MiB")
        board.kill()
        watcher.stop()
    finally:
        bench.close()


if __name__ == "__main__":
    main()
