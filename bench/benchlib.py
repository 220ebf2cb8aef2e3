"""Shared by the benchmarks: a desktop, a program directory, and statistics."""

import os
import shutil
import statistics
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
from tests.harness.board import Board, settings_bytes
from tests.harness.clips import write_tone
from tests.harness.desktop import Desktop


def build_dir():
    return os.environ.get("VEXAPHONE_BUILD", os.path.join(ROOT, "build"))


class Bench:
    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="vexaphone-bench-")
        self.desktop = Desktop(os.path.join(self.base, "desktop"))
        os.makedirs(self.desktop.workdir)
        self.desktop.start()
        self.dir = os.path.join(self.base, "program")
        os.makedirs(self.dir)
        shutil.copy2(os.path.join(build_dir(), "bin", "vexaphone"), self.dir)
        shutil.copy2(os.path.join(build_dir(), "bin", "tinygong.wav"), self.dir)
        module = os.path.join(build_dir(), "bin", "vexaphone-player.so")  # the player, beside the program
        if os.path.exists(module):
            shutil.copy2(module, self.dir)
        self.minimal = os.path.join(build_dir(), "bench", "vexaphone_minimal_window")
        self.plain_controls = os.path.join(build_dir(), "bench", "vexaphone_plain_controls_window")
        self.peers = []  # other programs a benchmark started, ended with it

    def clip(self, name, frequency, seconds):
        path = os.path.join(self.base, name)
        if not os.path.exists(path):
            write_tone(path, frequency, seconds)
        return path

    def settings(self, sounds):
        with open(os.path.join(self.dir, "Sounds.ini"), "wb") as f:
            f.write(settings_bytes(sounds + [""] * (18 - len(sounds))))
        with open(os.path.join(self.dir, "Buttons.ini"), "wb") as f:
            f.write(settings_bytes([f"Sound {i}" for i in range(1, 19)]))

    def board(self):
        return Board(self.desktop, self.dir)

    def close(self):
        for peer in self.peers:
            peer.kill()
            peer.wait()
        self.desktop.stop()
        shutil.rmtree(self.base, ignore_errors=True)


def onset(recorder, t0, threshold=0.02, timeout=5.0, frequency=None):
    """Arrival time of the first block after t0 holding sound (or the given tone)."""
    deadline = time.monotonic() + timeout
    seen = 0
    while time.monotonic() < deadline:
        with recorder.lock:
            blocks = [(t, b) for t, b in recorder.blocks if t >= t0]
        for t, block in blocks[seen:]:
            if frequency is None:
                if block and max(abs(s) for s in block) > threshold * 32768:
                    return t
            # The tones are at 0.37 of full scale; 0.1 stays clear of the
            # leakage of another tone into a short window.
            elif len(block) >= 96 and recorder.level(block[-240:], frequency) > 0.1:
                return t
        seen = len(blocks)
        time.sleep(0.001)
    raise AssertionError("no sound arrived")


def median(values):
    return statistics.median(values)


def report(name, ours, baseline, unit="ms"):
    ratio = median(ours) / median(baseline)
    print(f"{name}: median {median(ours):.1f} {unit} against {median(baseline):.1f} {unit} "
          f"(n={len(ours)}), ratio {ratio:.2f}")
    return ratio
