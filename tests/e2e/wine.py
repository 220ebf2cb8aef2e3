#!/usr/bin/env python3
"""The Windows zip's program under Wine, on a desktop of its own (Xvfb,
openbox, a private PulseAudio with a null sink), driven from outside with real
clicks and keys as the Linux scenarios are. Qt for Windows shows no accessible
tree to AT-SPI, so the controls are found in a screenshot at their places in
the layout.

    python3 -m tests.e2e.wine ZIP
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile

from tests.e2e.scenarios import CHECK_BOX_RECT, GONG_FUNDAMENTAL, MAIN_CONTROLS
from tests.harness.board import Board, Role
from tests.harness.desktop import Desktop, wait_for

CODE_PAGE_LABEL = b"Caf\xe9 \x80 \x9f"  # Windows-1252: e acute, the euro, Y diaeresis
# Liberation Sans, which Qt for Windows finds only when pointed at it: in
# liberation2/ on Debian 12, liberation/ on Debian 13.
FONT_DIR = next((d for d in ("/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation")
                 if os.path.exists(os.path.join(d, "LiberationSans-Regular.ttf"))), None)


class WineBoard:
    def __init__(self, desktop, base, program_dir):
        self.desktop = desktop
        self.dir = program_dir
        self.board = Board(desktop, program_dir)  # for its pixels and clicks
        self.env = dict(desktop.env, WINEPREFIX=os.path.join(base, "wineprefix"), WINEDEBUG="-all",
                        # No Mono or Gecko installer at the prefix's first start.
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=",
                        # With Wine's default buffer the clip loses 0.3 s after its start.
                        PULSE_LATENCY_MSEC="60",
                        WINEQT_QPA_FONTDIR="Z:" + FONT_DIR)
        self.process = None

    def start(self):
        """Makes the Wine prefix, starts the program and gives its first window."""
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, capture_output=True, timeout=180)
        self.process = subprocess.Popen(["wine", os.path.join(self.dir, "vexaphone.exe")], env=self.env,
                                        cwd=self.desktop.env["HOME"], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        return self.window()

    def window(self, title="Vexaphone", timeout=60):
        def found():
            out = self.desktop.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$",
                                   check=False).stdout.split()
            return out and out[-1]
        return wait_for(found, timeout, f"the window {title!r}")

    def wait_exit(self, timeout=30):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("the program did not end")
        self.output = self.process.stdout.read()
        return code

    def key(self, wid, key):
        self.desktop.run("xdotool", "windowactivate", "--sync", wid, check=False)
        self.desktop.run("xdotool", "key", "--clearmodifiers", key)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


def unpack(zip_path, where):
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(where)
        top = z.namelist()[0].split("/")[0]
    return os.path.join(where, top)


def crlf_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data.endswith(b"\r\n") and data.count(b"\r\n") == 18 and data.count(b"\n") == 18, data[:200]
    return data[:-2].split(b"\r\n")


def controls_drawn(board, shot, origin):
    """Each of the 22 controls, and the frame around two of them, shows at its
    place: something is drawn on its rectangle, unlike the window's plain ground."""
    rects = list(MAIN_CONTROLS.values()) + [CHECK_BOX_RECT]
    rects.append((5160 // 15, 240 // 15, 1935 // 15, 1455 // 15))  # the frame
    ground = board.pixels(shot, origin[0] + 2, origin[1] + 2, 1, 1)[0][0]
    missing = []
    for left, top, w, h in rects:
        rows = board.pixels(shot, origin[0] + left, origin[1] + top, w, h)
        edge = rows[0] + rows[-1] + [row[0] for row in rows] + [row[-1] for row in rows]
        inside = [p for row in rows for p in row]
        if all(p == ground for p in edge) and all(p == ground for p in inside):
            missing.append((left, top, w, h))
    return len(rects), missing


def typical_run(desktop, base, zip_path, shots):
    program = unpack(zip_path, os.path.join(base, "Program Files"))
    with open(os.path.join(program, "Buttons.ini"), "rb") as f:
        labels = f.read()[:-2].split(b"\r\n")
    labels[4] = CODE_PAGE_LABEL
    labels_bytes = b"".join(line + b"\r\n" for line in labels)
    with open(os.path.join(program, "Buttons.ini"), "wb") as f:
        f.write(labels_bytes)

    wine = WineBoard(desktop, base, program)
    try:
        wid = wine.start()
        x, y, w, h = wine.board.client_rect(wid)
        assert (w, h) == (478, 252), (w, h)
        shot = os.path.join(base, "wine-main.png")
        try:
            desktop.settled_screenshot(shot, lambda shot: not controls_drawn(wine.board, shot, (x, y))[1],
                                       what="the first paint")
        finally:
            shutil.copy(shot, os.path.join(shots, "wine-main-window.png"))
        count, missing = controls_drawn(wine.board, shot, (x, y))
        assert count == 22 + 1 and not missing, f"controls not drawn: {missing}"

        # A click on the first sound button plays the gong, through winmm.
        left, top, bw, bh = MAIN_CONTROLS[(Role.PUSH_BUTTON, "Sound 1")]
        t0 = time.monotonic()
        wine.board.click_at(x + left + bw // 2, y + top + bh // 2)
        wait_for(lambda: desktop.recorder.loudest(t0, GONG_FUNDAMENTAL) > 0.05, 15, "the gong")

        # Alt+Q saves and ends the run.
        wine.key(wid, "alt+q")
        assert wine.wait_exit() == 0, wine.output
    finally:
        wine.stop()
    sounds = crlf_lines(os.path.join(program, "Sounds.ini"))
    gong = b"Z:" + os.path.join(program, "tinygong.wav").replace("/", "\\").encode()
    assert sounds == [gong] * 18, sounds[:2]
    with open(os.path.join(program, "Buttons.ini"), "rb") as f:
        assert f.read() == labels_bytes
    crlf_lines(os.path.join(program, "Buttons.ini"))


def missing_buttons(desktop, base, zip_path, shots):
    program = unpack(zip_path, os.path.join(base, "Elsewhere"))
    os.remove(os.path.join(program, "Buttons.ini"))
    with open(os.path.join(program, "Sounds.ini"), "rb") as f:
        sounds = f.read()
    wine = WineBoard(desktop, base, program)
    try:
        wid = wine.start()
        # The error box, not the main window, takes the title.
        _, _, w, h = wine.board.client_rect(wid)
        assert (w, h) != (478, 252), "the main window showed"
        shot = os.path.join(shots, "wine-missing-buttons.png")
        desktop.screenshot(shot)
        wine.key(wid, "Return")
        assert wine.wait_exit() == 1, wine.output
    finally:
        wine.stop()
    assert not os.path.exists(os.path.join(program, "Buttons.ini"))
    with open(os.path.join(program, "Sounds.ini"), "rb") as f:
        assert f.read() == sounds
    assert sorted(os.listdir(program)) == sorted(
        ["vexaphone.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "libstdc++-6.dll",
         "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "platforms", "styles", "Sounds.ini",
         "tinygong.wav"]), os.listdir(program)


SCENARIOS = {"typical_run": typical_run, "missing_buttons": missing_buttons}


def main():
    zip_path, shots = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(shots, exist_ok=True)
    failed = 0
    for name, scenario in SCENARIOS.items():
        base = tempfile.mkdtemp(prefix="vexaphone-wine-")
        desktop = Desktop(os.path.join(base, "desktop"))
        os.makedirs(desktop.workdir)
        try:
            desktop.start()
            scenario(desktop, base, zip_path, shots)
            print(f"wine {name}: passed")
        except Exception:
            failed += 1
            traceback.print_exc()
            print(desktop.logs())
            print(f"wine {name}: FAILED")
        finally:
            desktop.stop()
            shutil.rmtree(base, ignore_errors=True)
    print(f"{len(SCENARIOS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
