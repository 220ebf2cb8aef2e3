#!/usr/bin/env python3
"""Click-to-sound against the players a Qt developer would pick instead: a
tiny Qt window playing the clip with QSoundEffect (Qt Multimedia), and one
with libcanberra (the clip in the server's sample cache), beside the program,
on PulseAudio and on PipeWire; and against the floor, a window that writes the
clip from memory to a stream open and ready (FloorWindow.cpp). Every click is a real X click injected from this
process through XTest, and the sound is timed on the monitor by its sample
position. Run from the repository root: python3 -m bench.peers [RUNS]."""

import json
import os
import subprocess
import sys
import time

from Xlib import X, display
from Xlib.ext import xtest

from bench.benchlib import Bench, build_dir, median
from tests.harness.board import Role
from tests.harness.desktop import RATE, wait_for

RUNS = int(sys.argv[-1]) if len(sys.argv) > 1 and sys.argv[-1].isdigit() else 20
TIMEOUT = 1.0  # a click not heard within a second is a click missed


def sound_onset(recorder, t0, threshold=0.02):
    """When the first sound after t0 reached the monitor: the arrival of the
    block that holds it, and that less the samples that follow it in the block,
    which is finer than the blocks (about 5 ms) the recording comes in. The
    finer figure may come before t0 on PulseAudio, whose sink rewinds what it
    had rendered ahead for a new sound, and the monitor's block with it: it is
    kept as it is (not raised to t0), so that differences between players hold
    there too; ratios are taken of the arrivals, which never come early."""
    deadline = t0 + TIMEOUT
    seen = 0
    while time.monotonic() < deadline:
        with recorder.lock:
            blocks = [(t, b) for t, b in recorder.blocks if t >= t0]
        for arrival, block in blocks[seen:]:
            for i, sample in enumerate(block):
                if abs(sample) > threshold * 32768:
                    return arrival, arrival - (len(block) - i) / RATE
        seen = len(blocks)
        time.sleep(0.001)
    return None


class Clicker:
    """Real X clicks, injected from this process: no helper process in the figure."""

    def __init__(self, env):
        self.display = display.Display(env["DISPLAY"])

    def click(self, x, y):
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        self.display.sync()
        time.sleep(0.05)
        xtest.fake_input(self.display, X.ButtonPress, 1)
        self.display.sync()
        time.sleep(0.03)
        t0 = time.monotonic()
        xtest.fake_input(self.display, X.ButtonRelease, 1)  # a button acts on release
        self.display.sync()
        return t0


def window_centre(bench, pid, place):
    """Moves the peer's window to a place of its own, clear of the others, and
    gives its centre."""
    wid = wait_for(lambda: bench.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(pid),
                                             check=False).stdout.split(), 20, "the peer's window")[0]
    bench.desktop.run("xdotool", "windowmove", "--sync", wid, str(place[0]), str(place[1]), check=False)
    info = bench.desktop.run("xwininfo", "-id", wid).stdout
    get = lambda key: int(info.split(key + ":")[1].split()[0])
    return (get("Absolute upper-left X") + get("Width") // 2, get("Absolute upper-left Y") + get("Height") // 2)


def measure(server):
    os.environ["VEXAPHONE_SOUND_SERVER"] = server
    bench = Bench()
    players = []
    try:
        clip = bench.clip("short.wav", 1000, 0.3)
        bench.settings([clip])
        board = bench.board().start()
        node = board.find(Role.PUSH_BUTTON, "Sound 1")
        x, y, w, h = board.extents(node)
        players.append(("Vexaphone", (x + w // 2, y + h // 2)))
        # Left of the program's centred window, one above the other.
        for name, program, place in (("libcanberra", "vexaphone_peer_canberra", (20, 100)),
                                     ("floor", "vexaphone_floor_window", (20, 450)),
                                     ("QSoundEffect", "vexaphone_peer_soundeffect", (20, 800))):
            process = subprocess.Popen([os.path.join(build_dir(), "bench", program), clip],
                                       env=bench.desktop.env, stdout=subprocess.PIPE, text=True)
            bench.peers.append(process)
            if process.stdout.readline().strip() != "ready":
                raise AssertionError(f"{name} did not get ready")
            players.append((name, window_centre(bench, process.pid, place)))
        clicker = Clicker(bench.desktop.env)
        times = {name: [] for name, _ in players}
        for _ in range(RUNS):
            for name, (cx, cy) in players:  # alternating, so drift hits all alike
                time.sleep(0.7)  # the last clip is over, the monitor quiet
                t0 = clicker.click(cx, cy)
                onset = sound_onset(bench.desktop.recorder, t0)
                times[name].append(None if onset is None else [(t - t0) * 1000 for t in onset])
        board.click(board.find(Role.PUSH_BUTTON, "Quit"))
        board.wait_exit()
        return times
    finally:
        bench.close()


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--server":
        print(json.dumps(measure(sys.argv[2])))
        return
    # One process a server: the screen reader's bus connection lasts a process.
    results = {}
    for server in ("pulseaudio", "pipewire"):
        out = subprocess.run([sys.executable, "-m", "bench.peers", "--server", server, str(RUNS)],
                             capture_output=True, text=True, check=True).stdout
        results[server] = json.loads(out.strip().splitlines()[-1])
    print(f"runs: {RUNS} clicks a player, alternating; click (XTest, in-process) to the first sample")
    print("arrival: of the monitor's block that holds it; in block: less the samples after it")
    for server, times in results.items():
        heard = {name: [t for t in values if t is not None] for name, values in times.items()}
        arrival = {n: median([t[0] for t in v]) if v else float("nan") for n, v in heard.items()}
        inblock = {n: median([t[1] for t in v]) if v else float("nan") for n, v in heard.items()}
        best = min((arrival[n] for n, v in heard.items() if n not in ("Vexaphone", "floor") and v),
                   default=None)
        print(f"\n{server}:")
        print(f"  {'player':14} {'arrival ms':>10} {'in block ms':>12} {'heard':>8} {'/ best peer':>12}")
        for name, values in heard.items():
            ratio = f"{arrival[name] / best:.2f}" if best and values else "-"
            print(f"  {name:14} {arrival[name]:10.2f} {inblock[name]:12.2f} "
                  f"{len(values):4}/{len(times[name]):<3} {ratio:>12}")
        print(f"  ours / libcanberra {arrival['Vexaphone'] / arrival['libcanberra']:.2f}; "
              f"ours - floor {inblock['Vexaphone'] - inblock['floor']:+.2f} ms in block, "
              f"{arrival['Vexaphone'] - arrival['floor']:+.2f} ms by arrival")


if __name__ == "__main__":
    main()
