"""The scenarios: each uses the real program on a real desktop as a person would."""

import os
import re
import shutil
import signal
import subprocess
import threading
import time

from tests.harness.board import BUTTONS, GONG, PLAYER_MODULE, SOUNDS, Board, Role, read_lines, settings_bytes
from tests.harness.clips import write_tone
from tests.harness.desktop import signal_group, wait_for
from tests.harness.maps import MapWatcher
from tests.harness.screen_reader import ScreenReader

SCREEN = (1280, 1024)
GONG_FUNDAMENTAL = 196.0

# Layout tables in twips, 15 to the pixel.
def twips(left, top, width, height):
    return (left // 15, top // 15, width // 15, height // 15)

MAIN_CONTROLS = {(Role.PUSH_BUTTON, f"Sound {i}"): twips(120 + 1560 * ((i - 1) % 3), 120 + 600 * ((i - 1) // 3), 1455, 495)
                 for i in range(1, 19)}
MAIN_CONTROLS.update({
    (Role.PUSH_BUTTON, "Quit"): twips(6240, 3360, 855, 375),
    (Role.PUSH_BUTTON, "About..."): twips(6240, 2880, 855, 375),
    (Role.PUSH_BUTTON, "Edit button labels..."): twips(5160 + 120, 240 + 840, 1695, 495),
})
CHECK_BOX_RECT = twips(5280, 360, 1455, 495)
EDITOR_CONTROLS = {(Role.TEXT, f"Label of button {i}"): twips(120 + 2160 * ((i - 1) % 3), 120 + 360 * ((i - 1) // 3), 2055, 285)
                   for i in range(1, 19)}
EDITOR_CONTROLS[(Role.PUSH_BUTTON, "Done")] = twips(2760, 2400, 975, 495)
EDITOR_TITLE = "Enter button label text:"


def choose_file(board, path):
    """Types a path into the open-file dialog and accepts it: only once its
    file name box has the focus, and only once the box holds the whole path,
    since keys typed while the dialog is still settling can go astray."""
    board.wait_find(Role.DIALOG)

    def name_box():
        return next((n for n in board.nodes() if board.has_role(n, Role.TEXT) and board.focused(n)), None)

    def holds_path():
        box = name_box()
        return box is not None and box.queryText().getText(0, -1) == path

    wait_for(name_box, 15, "the focus in the dialog's file name box")
    for attempt in range(3):
        board.key("ctrl+a")
        board.type(path)
        try:
            wait_for(holds_path, 5, "the typed path in the file name box")
            break
        except AssertionError:
            if attempt == 2:
                raise
    board.key("Return")
    wait_for(lambda: board.find(Role.DIALOG) is None, 15, "the dialog to close")


class Context:
    def __init__(self, desktop, base, program, gong, shots, name):
        self.desktop, self.base, self.shots, self.name = desktop, base, shots, name
        self.program, self.gong = program, gong
        self.dir = os.path.join(base, "program")
        self.boards = []
        self.prefix = None

    def program_dir(self, sounds=None, buttons=None):
        os.makedirs(self.dir, exist_ok=True)
        shutil.copy2(self.program, os.path.join(self.dir, "vexaphone"))
        shutil.copy2(self.module(), os.path.join(self.dir, PLAYER_MODULE))
        shutil.copy2(self.gong, os.path.join(self.dir, GONG))
        for name, values in ((SOUNDS, sounds), (BUTTONS, buttons)):
            if values is None:
                values = [GONG] * 18 if name == SOUNDS else [f"Sound {i}" for i in range(1, 19)]
            if values is not False:
                with open(os.path.join(self.dir, name), "wb") as f:
                    f.write(settings_bytes(values))
        return self.dir

    def module(self):
        """The player's module, which the program loads from beside itself."""
        return os.path.join(os.path.dirname(self.program), PLAYER_MODULE)

    def board(self):
        board = Board(self.desktop, self.dir)
        self.boards.append(board)
        return board

    def file(self, name):
        return os.path.join(self.dir, name)

    def shot(self, what):
        os.makedirs(self.shots, exist_ok=True)
        self.desktop.screenshot(os.path.join(self.shots, f"{self.name}-{what}.png"))

    def heard(self, t0, frequency, timeout=15):
        # As long as a new stream may take on PipeWire on two loaded cores.
        recorder = self.desktop.recorder
        wait_for(lambda: recorder.heard(t0, frequency), timeout, f"a tone of {frequency} Hz")

    def cleanup(self):
        for board in self.boards:
            board.kill()


def quit_by_button(board):
    board.click(board.wait_find(Role.PUSH_BUTTON, "Quit"))
    return board.wait_exit()


# The typical run.
def typical_run(c):
    c.program_dir()
    clip = os.path.join(c.base, "clips", "chosen clip.wav")
    os.makedirs(os.path.dirname(clip))
    write_tone(clip, 1000)
    board = c.board().start()
    c.shot("main-window")
    check = board.wait_find(Role.CHECK_BOX, "Change button sounds")
    board.click(check)
    wait_for(lambda: board.checked(board.find(Role.CHECK_BOX, "Change button sounds")), 5, "the tick")
    t0 = time.monotonic()
    board.click(board.find(Role.PUSH_BUTTON, "Sound 7"))
    board.wait_find(Role.DIALOG)
    c.shot("open-file-dialog")
    choose_file(board, clip)
    assert c.desktop.recorder.loudest(t0, 1000) < 0.005, "choosing must not play"
    board.click(board.find(Role.CHECK_BOX, "Change button sounds"))
    wait_for(lambda: not board.checked(board.find(Role.CHECK_BOX, "Change button sounds")), 5, "the untick")
    t0 = time.monotonic()
    board.click(board.find(Role.PUSH_BUTTON, "Sound 7"))
    c.heard(t0, 1000)
    assert quit_by_button(board) == 0, board.output
    lines = read_lines(c.file(SOUNDS))
    assert lines[6] == clip, lines
    assert lines[0] == c.file(GONG), lines

    board = c.board().start()
    t0 = time.monotonic()
    board.click(board.find(Role.PUSH_BUTTON, "Sound 7"))
    c.heard(t0, 1000)
    assert quit_by_button(board) == 0, board.output


# The default gong.
def default_gong(c):
    c.program_dir()
    board = c.board().start()
    t0 = time.monotonic()
    board.click(board.find(Role.PUSH_BUTTON, "Sound 1"))
    c.heard(t0, GONG_FUNDAMENTAL)
    assert quit_by_button(board) == 0, board.output
    assert read_lines(c.file(SOUNDS)) == [c.file(GONG)] * 18


def retype(board, box_name, text):
    box = board.wait_find(Role.TEXT, box_name)
    board.click(box)
    board.key("ctrl+a")
    board.type(text)
    wait_for(lambda: board.find(Role.TEXT, box_name).queryText().getText(0, -1) == text, 5, "the typed text")


# Labels.
def labels(c):
    c.program_dir()
    board = c.board().start()
    board.click(board.wait_find(Role.PUSH_BUTTON, "Edit button labels..."))
    board.wait_window(EDITOR_TITLE)
    board.wait_no_window("Vexaphone")
    retype(board, "Label of button 7", "Drums")
    c.shot("label-editor")
    board.click(board.find(Role.PUSH_BUTTON, "Done"))
    board.wait_no_window(EDITOR_TITLE)
    main = board.wait_window("Vexaphone")
    drums = board.wait_find(Role.PUSH_BUTTON, "Drums")
    x, y, _, _ = board.client_rect(main)
    left, top, w, h = MAIN_CONTROLS[(Role.PUSH_BUTTON, "Sound 7")]
    assert board.extents(drums) == (x + left, y + top, w, h), board.extents(drums)
    assert read_lines(c.file(BUTTONS))[6] == "Sound 7", "labels reach the file only at the end"
    assert quit_by_button(board) == 0, board.output
    assert read_lines(c.file(BUTTONS)) == [f"Sound {i}" if i != 7 else "Drums" for i in range(1, 19)]

    board = c.board().start()
    board.click(board.wait_find(Role.PUSH_BUTTON, "Edit button labels..."))
    board.wait_window(EDITOR_TITLE)
    box = board.wait_find(Role.TEXT, "Label of button 7")
    assert box.queryText().getText(0, -1) == "Drums"
    retype(board, "Label of button 7", "Bells")
    c.desktop.run("wmctrl", "-c", EDITOR_TITLE)
    board.wait_no_window(EDITOR_TITLE)
    board.wait_window("Vexaphone")
    board.wait_find(Role.PUSH_BUTTON, "Drums")
    assert board.find(Role.PUSH_BUTTON, "Bells") is None
    assert quit_by_button(board) == 0, board.output
    assert read_lines(c.file(BUTTONS))[6] == "Drums"


# The ways out.
def ways_out(c, how):
    c.program_dir()
    os.utime(c.file(BUTTONS), (946684800, 946684800))  # far in the past: a rewrite shows
    board = c.board().start()
    if how == "quit-button":
        board.click(board.find(Role.PUSH_BUTTON, "Quit"))
    elif how == "alt+q":
        board.activate("Vexaphone")
        board.key("alt+q")
    elif how == "close-box":
        c.desktop.run("wmctrl", "-c", "Vexaphone")
    elif how == "alt+f4":
        board.activate("Vexaphone")
        board.key("alt+F4")
    elif how == "after-editor":
        board.click(board.wait_find(Role.PUSH_BUTTON, "Edit button labels..."))
        board.click(board.wait_find(Role.PUSH_BUTTON, "Done"))
        board.wait_window("Vexaphone")
        c.desktop.run("wmctrl", "-c", "Vexaphone")
    assert board.wait_exit() == 0, board.output
    assert read_lines(c.file(SOUNDS)) == [c.file(GONG)] * 18
    assert os.path.getmtime(c.file(BUTTONS)) > time.time() - 120, "Buttons.ini was not written"
    left = subprocess.run(["pgrep", "-f", c.file("vexaphone")], capture_output=True, text=True).stdout
    assert not left.strip(), "a process is left running: " + left


def files_snapshot(c):
    snap = {}
    for name in (SOUNDS, BUTTONS):
        path = c.file(name)
        snap[name] = open(path, "rb").read() if os.path.exists(path) else None
    return snap


# A broken start.
def broken_start(c, how):
    if how == "short-sounds":
        c.program_dir(sounds=[GONG] * 17)
        failing = SOUNDS
    else:
        c.program_dir(buttons=False)
        failing = BUTTONS
    before = files_snapshot(c)
    board = c.board().start(wait_for_window=False)
    box = board.wait_find(Role.LABEL, contains=c.file(failing), timeout=20)
    assert board.find(Role.PUSH_BUTTON, "About...") is None, "the main window must not appear"
    c.shot("error-box")
    board.click(board.find(Role.PUSH_BUTTON, "OK"))
    assert board.wait_exit() == 1, board.output
    assert files_snapshot(c) == before
    del box


# A platform the toolkit cannot start inside a working X session: a plugin that
# does not exist, or Wayland where there is no compositor. The toolkit's own
# reason is passed on (the plugin named, the plugins it has), not a missing
# display, and the run ends with status 1 and nothing written.
def unstartable_platform(c, platform):
    c.program_dir()
    before = files_snapshot(c)
    board = c.board().start(wait_for_window=False, env=dict(c.desktop.env, QT_QPA_PLATFORM=platform))
    assert board.wait_exit() == 1, board.output
    assert f'"{platform}"' in board.output and "xcb" in board.output, board.output
    assert "could not open a display" not in board.output, board.output
    assert files_snapshot(c) == before


# A failed save.
def failed_save(c, ended_by="ok"):
    c.program_dir()
    before = files_snapshot(c)
    board = c.board().start()
    # Neither the directory nor the files take a write: no way to save is left.
    for name in (SOUNDS, BUTTONS):
        os.chmod(c.file(name), 0o444)
    os.chmod(c.dir, 0o555)
    try:
        board.click(board.find(Role.PUSH_BUTTON, "Quit"))
        board.wait_find(Role.LABEL, contains=c.file(SOUNDS), timeout=20)
        c.shot("save-error")
        if ended_by == "ok":
            board.click(board.find(Role.PUSH_BUTTON, "Cancel"))
        else:
            # The failure is reported already: a signal ends the run at once.
            os.kill(board.process.pid, signal.SIGTERM)
        assert board.wait_exit(10) == 1, board.output
    finally:
        os.chmod(c.dir, 0o755)
    assert files_snapshot(c) == before


def assert_centred(board, wid, client_size, maps=None):
    """The window is centred by its frame; with maps, it stood there already
    when it was mapped, and did not jump there once framed."""
    x, y, w, h = board.client_rect(wid)
    left, right, top, bottom = board.frame_extents(wid)
    assert (w, h) == client_size, (w, h)
    outer = (x - left, y - top, w + left + right, h + top + bottom)
    margins = (outer[0], SCREEN[0] - outer[0] - outer[2], outer[1], SCREEN[1] - outer[1] - outer[3])
    assert abs(margins[0] - margins[1]) <= 1 and abs(margins[2] - margins[3]) <= 1, margins
    if maps:
        mapped = maps.rect_when_mapped(wid)
        assert mapped == outer, f"mapped at {mapped}, then moved to {outer}"
    return x, y


def assert_controls(board, origin, table):
    for (role, name), (left, top, w, h) in table.items():
        node = board.wait_find(role, name)
        assert board.extents(node) == (origin[0] + left, origin[1] + top, w, h), (name, board.extents(node))


# Geometry as the window manager shows it.
def geometry(c):
    c.program_dir()
    # A panel makes the available area smaller than the screen; the windows are
    # centred on the whole screen all the same.
    c.desktop.add_panel(40)
    maps = MapWatcher(c.desktop.env)
    board = c.board().start()
    origin = assert_centred(board, board.wait_window("Vexaphone"), (478, 252), maps)
    assert_controls(board, origin, MAIN_CONTROLS)
    assert not [t for t in board.texts() if re.fullmatch(r"Button \d+", t)], "a creation caption shows"
    # The check box reports its click area; it lies within its rectangle.
    cx, cy, cw, ch = board.extents(board.find(Role.CHECK_BOX, "Change button sounds"))
    left, top, w, h = CHECK_BOX_RECT
    assert origin[0] + left <= cx and cx + cw <= origin[0] + left + w, (cx, cw)
    assert origin[1] + top <= cy and cy + ch <= origin[1] + top + h, (cy, ch)
    assert board.focused(board.find(Role.PUSH_BUTTON, "Sound 1"))

    # A screen reader hears an application window, named by its title; the
    # frame around the check box is no window.
    wait_for(lambda: "Vexaphone" in board.window_names(Role.FRAME), 10, "the main window as a frame")
    assert [n for n in board.nodes() if board.has_role(n, Role.FRAME) and n.name != "Vexaphone"] == [], \
        "a control reported as a window"

    # The check box's caption is whole: no glyph touches its top or bottom
    # row, which is where a caption too tall for the box is cut.
    shot = os.path.join(c.base, "geometry.png")
    c.desktop.screenshot(shot)
    rows = board.pixels(shot, origin[0] + left, origin[1] + top, w, h)
    ground = max(set(rows[0]), key=rows[0].count)
    indicator = 20  # the tick square at the left
    for edge in (0, h - 1):
        marked = [x for x, p in enumerate(rows[edge][indicator:]) if p != ground]
        assert not marked, f"the caption is cut at row {edge}: pixels {marked[:10]}"
    assert any(p != ground for row in rows for p in row[indicator:]), "no caption drawn"

    board.click(board.find(Role.PUSH_BUTTON, "Edit button labels..."))
    editor = board.wait_window(EDITOR_TITLE)
    origin = assert_centred(board, editor, (441, 202), maps)
    assert_controls(board, origin, EDITOR_CONTROLS)
    assert not [t for t in board.texts() if re.fullmatch(r"Button \d+", t)], "a creation text shows"
    wait_for(lambda: board.focused(board.find(Role.TEXT, "Label of button 1")), 5, "the focus in box 1")
    wait_for(lambda: EDITOR_TITLE in board.window_names(Role.FRAME), 10, "the editor as a frame")
    c.shot("label-editor")

    # Moved, left by "Done" and opened again: the editor is where the user put it,
    # and the main window comes back where it was.
    c.desktop.run("xdotool", "windowmove", "--sync", editor, "100", "150", check=False)
    moved = wait_for(lambda: board.client_rect(editor)[:2] != origin and board.client_rect(editor), 5,
                     "the editor to move")
    board.click(board.find(Role.PUSH_BUTTON, "Done"))
    main = board.wait_window("Vexaphone")
    assert_centred(board, main, (478, 252), maps)
    board.click(board.wait_find(Role.PUSH_BUTTON, "Edit button labels..."))
    editor = board.wait_window(EDITOR_TITLE)
    assert board.client_rect(editor) == moved, (board.client_rect(editor), moved)

    # Closed and opened again: centred anew.
    c.desktop.run("wmctrl", "-c", EDITOR_TITLE)
    board.wait_no_window(EDITOR_TITLE)
    board.click(board.wait_find(Role.PUSH_BUTTON, "Edit button labels..."))
    assert_centred(board, board.wait_window(EDITOR_TITLE), (441, 202), maps)
    board.click(board.wait_find(Role.PUSH_BUTTON, "Done"))
    main = board.wait_window("Vexaphone")

    # Resized by the user: the window stays where it is, nothing re-centres it.
    before = board.client_rect(main)
    c.desktop.run("xdotool", "windowsize", "--sync", main, "700", "500", check=False)
    wait_for(lambda: board.client_rect(main)[2:] == (700, 500), 5, "the window to grow")
    # Once the program has taken in its new size, whatever it does about it is done.
    frame = board.wait_find(Role.FRAME, "Vexaphone")
    wait_for(lambda: board.extents(frame)[2:] == (700, 500), 10, "the program to see its new size")
    assert board.client_rect(main)[:2] == before[:2], (board.client_rect(main), before)
    assert quit_by_button(board) == 0, board.output


# The About box, opened while a sound plays: the sound plays on, and the box
# changes nothing.
def about_while_playing(c):
    clip = os.path.join(c.base, "long.wav")
    write_tone(clip, 880, seconds=8)
    c.program_dir(sounds=[clip] + [GONG] * 17)
    board = c.board().start()
    t0 = time.monotonic()
    board.click(board.find(Role.PUSH_BUTTON, "Sound 1"))
    c.heard(t0, 880)
    board.click(board.find(Role.PUSH_BUTTON, "About..."))
    wait_for(lambda: board.window_ids("About:"), 10, "the About box")
    credit = board.wait_find(Role.LABEL, contains="December 2026")
    assert "\n" not in credit.name, credit.name
    c.shot("about-box")
    t0 = time.monotonic()
    c.heard(t0, 880)  # still playing while the box is open
    board.click(board.find(Role.PUSH_BUTTON, "OK"))
    board.wait_no_window("About:")
    assert not board.checked(board.find(Role.CHECK_BOX, "Change button sounds"))
    assert quit_by_button(board) == 0, board.output
    assert read_lines(c.file(SOUNDS)) == [clip] + [c.file(GONG)] * 17


def edit_label(board, box_name, text):
    board.click(board.wait_find(Role.PUSH_BUTTON, "Edit button labels..."))
    board.wait_window(EDITOR_TITLE)
    retype(board, box_name, text)
    board.click(board.find(Role.PUSH_BUTTON, "Done"))
    board.wait_window("Vexaphone")
    board.wait_find(Role.PUSH_BUTTON, text)


# Ended by a signal (a service manager, `kill`, the terminal closing, Ctrl+C)
# after a label was changed with "Done": the run ends as by the close box, with
# the settings saved. A second signal right after the first changes nothing.
def ended_by_signal(c, number):
    c.program_dir()
    board = c.board().start()
    edit_label(board, "Label of button 7", "Drums")
    os.kill(board.process.pid, number)
    os.kill(board.process.pid, number)
    assert board.wait_exit(10) == 0, board.output
    assert read_lines(c.file(BUTTONS)) == [f"Sound {i}" if i != 7 else "Drums" for i in range(1, 19)]
    assert read_lines(c.file(SOUNDS)) == [c.file(GONG)] * 18
    assert sorted(os.listdir(c.dir)) == sorted(["vexaphone", PLAYER_MODULE, GONG, SOUNDS, BUTTONS]), os.listdir(c.dir)


# A signal while the label editor holds an uncommitted edit: what "Done"
# committed is saved, the edit in the boxes is not.
def signal_with_editor_open(c):
    c.program_dir()
    board = c.board().start()
    edit_label(board, "Label of button 7", "Drums")
    board.click(board.wait_find(Role.PUSH_BUTTON, "Edit button labels..."))
    board.wait_window(EDITOR_TITLE)
    retype(board, "Label of button 8", "Bells")
    os.kill(board.process.pid, signal.SIGTERM)
    assert board.wait_exit(10) == 0, board.output
    labels = read_lines(c.file(BUTTONS))
    assert labels[6] == "Drums" and labels[7] == "Sound 8", labels


# A signal while the open-file dialog is open still ends the run and saves.
def signal_with_dialog_open(c):
    c.program_dir()
    board = c.board().start()
    edit_label(board, "Label of button 2", "Snare")
    board.click(board.wait_find(Role.CHECK_BOX, "Change button sounds"))
    board.click(board.find(Role.PUSH_BUTTON, "Sound 4"))
    board.wait_find(Role.DIALOG)
    os.kill(board.process.pid, signal.SIGTERM)
    assert board.wait_exit(10) == 0, board.output
    assert read_lines(c.file(BUTTONS))[1] == "Snare"
    assert read_lines(c.file(SOUNDS)) == [c.file(GONG)] * 18


# The X server goes away under the program: the toolkit ends the process with
# status 1 and a message, and the settings changed in the run are still saved.
def x_server_gone(c, output_closed=False):
    c.program_dir()
    board = c.board().start(output_closed=output_closed)
    edit_label(board, "Label of button 7", "Drums")
    c.desktop.kill_x_server()
    # With its output closed, Qt's message raises SIGPIPE, which must not end the run.
    assert board.wait_exit(10) == 1, board.output
    assert output_closed or "X11 connection broke" in board.output, board.output
    assert read_lines(c.file(BUTTONS))[6] == "Drums"
    assert sorted(os.listdir(c.dir)) == sorted(["vexaphone", PLAYER_MODULE, GONG, SOUNDS, BUTTONS]), os.listdir(c.dir)


# The program folder is the root of a small file system of its own, as a
# drive's root may be on Windows: each file there is "/" and its name, with one
# separator, so the gong's line becomes "/tinygong.wav" at the save. The
# scenario runs with that file system as "/" (e2e.py mounts it).
def program_at_root(c):
    with open("/proc/self/mountinfo") as f:
        root = [line.split(" - ")[1].split() for line in f if line.split()[4] == "/"][-1]
    assert root[:2] == ["tmpfs", "vexaphone-root"], root
    c.dir = "/"
    c.program_dir()
    board = c.board().start()
    t0 = time.monotonic()
    board.click(board.find(Role.PUSH_BUTTON, "Sound 1"))
    c.heard(t0, GONG_FUNDAMENTAL)
    edit_label(board, "Label of button 7", "Drums")
    assert quit_by_button(board) == 0, board.output
    assert read_lines("/" + SOUNDS) == ["/" + GONG] * 18
    assert read_lines("/" + BUTTONS) == [f"Sound {i}" if i != 7 else "Drums" for i in range(1, 19)]
    ours = [name for name in os.listdir("/") if not os.path.ismount("/" + name) and not os.path.islink("/" + name)]
    assert sorted(ours) == sorted(["vexaphone", PLAYER_MODULE, GONG, SOUNDS, BUTTONS]), ours


# The Wayland compositor goes away under the program: Qt ends the process
# from its event thread with a message and a failure status of its choosing
# (1 under Qt 6.4, 255 under 6.8), not a crash, and the settings changed in
# the run are still saved, both files whole.
def compositor_gone(c):
    c.program_dir()
    env = c.desktop.start_weston()
    board = c.board().start(wait_for_window=False, env=env)
    board.wait_find(Role.PUSH_BUTTON, "About...", timeout=20)
    edit_label_by_actions(board, "Label of button 7", "Drums")
    signal_group(c.desktop.weston, signal.SIGKILL)
    status = board.wait_exit(10)
    assert status > 0, (status, board.output)
    assert "Wayland connection" in board.output, board.output
    assert read_lines(c.file(BUTTONS)) == [f"Sound {i}" if i != 7 else "Drums" for i in range(1, 19)]
    assert read_lines(c.file(SOUNDS)) == [c.file(GONG)] * 18
    assert sorted(os.listdir(c.dir)) == sorted(["vexaphone", PLAYER_MODULE, GONG, SOUNDS, BUTTONS]), os.listdir(c.dir)


# Under a Wayland compositor with no X display, the program runs on Wayland
# itself and is driven through its accessible actions, as there is no XTest:
# a sound button is heard, a label edited with "Done" and Quit are saved.
def wayland(c):
    c.program_dir()
    env = c.desktop.start_weston()
    board = c.board().start(wait_for_window=False, env=env)
    wayland_run(c, board)


# With XWayland in the same session the program prefers X11, where it can
# centre its windows; QT_QPA_PLATFORM=wayland still puts it on Wayland.
def wayland_xwayland(c):
    c.program_dir()
    env = c.desktop.start_weston(xwayland=True)
    board = c.board().start(wait_for_window=False, env=env)
    wait_for(lambda: '"Vexaphone"' in subprocess.run(["xwininfo", "-root", "-tree"], env=env,
                                                      capture_output=True, text=True).stdout,
             20, "the main window on XWayland")
    wayland_run(c, board)

    board = c.board().start(wait_for_window=False, env=dict(env, QT_QPA_PLATFORM="wayland"))
    board.wait_find(Role.PUSH_BUTTON, "About...", timeout=20)
    assert '"Vexaphone"' not in subprocess.run(["xwininfo", "-root", "-tree"], env=env,
                                               capture_output=True, text=True).stdout
    board.press(board.find(Role.PUSH_BUTTON, "Quit"))
    assert board.wait_exit() == 0, board.output


def edit_label_by_actions(board, box_name, text):
    """edit_label without an input device, as on Wayland."""
    board.press(board.find(Role.PUSH_BUTTON, "Edit button labels..."))
    board.set_text(board.wait_find(Role.TEXT, box_name), text)
    wait_for(lambda: board.find(Role.TEXT, box_name).queryText().getText(0, -1) == text, 5, "the new text")
    board.press(board.find(Role.PUSH_BUTTON, "Done"))
    board.wait_find(Role.PUSH_BUTTON, text)


def wayland_run(c, board):
    board.wait_find(Role.PUSH_BUTTON, "About...", timeout=20)
    t0 = time.monotonic()
    board.press(board.find(Role.PUSH_BUTTON, "Sound 1"))
    c.heard(t0, GONG_FUNDAMENTAL)
    edit_label_by_actions(board, "Label of button 7", "Drums")
    board.press(board.find(Role.PUSH_BUTTON, "Quit"))
    assert board.wait_exit() == 0, board.output
    assert read_lines(c.file(BUTTONS))[6] == "Drums"


class SessionManager:
    """The test's own XSMP session manager, driven through its stdin."""

    def __init__(self, c):
        self.process = subprocess.Popen([c.session_manager], env=c.desktop.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        first = self.process.stdout.readline().strip()
        assert first.startswith("SESSION_MANAGER="), first
        c.desktop.env["SESSION_MANAGER"] = first.split("=", 1)[1]
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def wait_line(self, prefix, timeout=15):
        return wait_for(lambda: next((l for l in self.lines if l.startswith(prefix)), None), timeout,
                        f"the session manager to report {prefix!r}")

    def stop(self):
        # Ended by the end of its input, it takes its socket away with it.
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the session manager did not end with its input")


# Under a session manager: a checkpoint, which asks only for what a restart
# needs, writes nothing; the logout's save request writes the settings with no
# box and the program goes on (the logout may still be cancelled); a later
# change is saved when the session then ends, and the program ends with 0. It
# asks not to be started again at the next login.
def session_end(c):
    c.program_dir()
    manager = SessionManager(c)
    try:
        board = c.board().start()
        manager.wait_line("registered")
        edit_label(board, "Label of button 7", "Drums")
        before = files_snapshot(c)
        manager.send("checkpoint")
        manager.wait_line("save-done 1")
        assert files_snapshot(c) == before, "a checkpoint must not write the settings"
        manager.lines.clear()
        manager.send("save")
        manager.wait_line("save-done 1")
        assert read_lines(c.file(BUTTONS))[6] == "Drums", "the save request must write the labels"
        assert board.process.poll() is None, "a save request must not end the program"
        assert board.find(Role.LABEL, contains="Vexaphone") is None, "no box at a save request"
        assert manager.wait_line("restart-hint") == "restart-hint 3", manager.lines  # SmRestartNever
        edit_label(board, "Label of button 8", "Bells")
        manager.send("die")
        assert board.wait_exit(10) == 0, board.output
        labels = read_lines(c.file(BUTTONS))
        assert labels[6] == "Drums" and labels[7] == "Bells", labels
    finally:
        manager.stop()


# A window manager that cannot tell a window's frame before mapping it: both
# windows are still centred by their frames, once framed.
def geometry_told_no_frame(c):
    c.program_dir()
    c.desktop.withhold_frame_answers()
    board = c.board().start()
    assert_centred(board, board.wait_window("Vexaphone"), (478, 252))
    board.click(board.wait_find(Role.PUSH_BUTTON, "Edit button labels..."))
    assert_centred(board, board.wait_window(EDITOR_TITLE), (441, 202))
    board.click(board.find(Role.PUSH_BUTTON, "Done"))
    assert quit_by_button(board) == 0, board.output


def launcher_program(c):
    """The program as the installed launcher starts it."""
    launcher = os.path.join(c.prefix, "share", "applications", "vexaphone.desktop")
    with open(launcher) as f:
        entry = dict(line.strip().split("=", 1) for line in f if "=" in line)
    program = entry["Exec"].strip('"')
    assert os.path.isfile(program), program
    c.dir = os.path.dirname(program)
    return program


# Installed: started from its launcher, a sound and a label changed; then,
# after installing again, both are still there.
def launcher_first(c):
    launcher_program(c)
    clip = os.path.join(os.path.dirname(c.prefix), "clips", "snare.wav")
    os.makedirs(os.path.dirname(clip), exist_ok=True)
    write_tone(clip, 1200)
    board = c.board().start()
    board.click(board.wait_find(Role.CHECK_BOX, "Change button sounds"))
    board.click(board.find(Role.PUSH_BUTTON, "Sound 3"))
    choose_file(board, clip)
    board.click(board.find(Role.CHECK_BOX, "Change button sounds"))
    board.click(board.find(Role.PUSH_BUTTON, "Edit button labels..."))
    retype(board, "Label of button 3", "Snare")
    board.click(board.find(Role.PUSH_BUTTON, "Done"))
    board.wait_find(Role.PUSH_BUTTON, "Snare")
    assert quit_by_button(board) == 0, board.output
    assert read_lines(c.file(SOUNDS))[2] == clip
    assert read_lines(c.file(BUTTONS))[2] == "Snare"


def launcher_again(c):
    launcher_program(c)
    board = c.board().start()
    t0 = time.monotonic()
    board.click(board.wait_find(Role.PUSH_BUTTON, "Snare"))
    c.heard(t0, 1200)
    assert quit_by_button(board) == 0, board.output


def without_key_event_leak(c):
    """The desktop's environment, and under LeakSanitizer one more suppression:
    Qt's accessibility bridge holds each key event until the screen reader has
    answered, and drops without freeing one whose window has closed meanwhile
    (the Return that closes the About box). Its frames have no symbols, so the
    suppression names Qt Gui, for this scenario alone."""
    env = dict(c.desktop.env)
    options = env.get("LSAN_OPTIONS", "")
    found = re.search(r"suppressions=([^:]+)", options)
    if found:
        combined = os.path.join(c.base, "lsan-screen-reader.supp")
        with open(found.group(1)) as f, open(combined, "w") as out:
            out.write(f.read() + "leak:libQt6Gui.so\n")
        env["LSAN_OPTIONS"] = options.replace(found.group(0), "suppressions=" + combined)
    return env


def said(caption):
    """A caption as Orca says it: whole, not part of a longer one."""
    return rf"(?<!\w){re.escape(caption)}(?!\w)"


# The words of each role, as any release of Orca says them ("push button",
# "button"): a phrase holding the word.
SAID_BUTTON, SAID_CHECK_BOX = r"\bbutton\b", r"\bcheck ?box\b"
SAID_SELECTED = r"\bselected\b"


# A blind user works through both windows with the keyboard and Orca: the main
# window's tab chain, each control by its caption and role, the check box's
# tick, the About box's title and text, the label editor's title and every
# box's text whole ("&Drums", not "&Drum"). Each key waits until Orca has said
# what it must.
def screen_reader(c):
    labels = [f"Sound {i}" for i in range(1, 19)]
    labels[0], labels[1] = "&Drums", "Clip 2"
    c.program_dir(buttons=labels)
    board = c.board().start(env=without_key_event_leak(c))
    reader = ScreenReader(c.desktop)
    main = ["Drums", "Clip 2", "Sound 3", "Quit", "Change button sounds"] + [f"Sound {i}" for i in range(4, 13)]
    main += ["Edit button labels..."] + [f"Sound {i}" for i in range(13, 19)] + ["About..."]
    try:
        # Orca names the focused control once it has started.
        reader.wait_said(0, [said("Drums"), SAID_BUTTON], timeout=90, what="the focused button, once started")
        reader.wait_listening()
        for caption in main[1:4]:
            reader.press("Tab", said(caption), SAID_BUTTON)
        reader.press("Tab", said("Change button sounds"), SAID_CHECK_BOX, r"\bnot checked\b")
        reader.press("space", r"(?<!not )\bchecked\b")
        for caption in main[5:]:
            reader.press("Tab", said(caption), SAID_BUTTON)
        reader.press("space", said("About:"), said("Vexaphone, by the Vexaphone developers, December 2026."))
        reader.press("Return", said("About..."), SAID_BUTTON)
        for caption in reversed(main[-8:-1]):  # back to "Edit button labels..."
            reader.press("shift+Tab", said(caption), SAID_BUTTON)
        reader.press("space", said(EDITOR_TITLE), said("Label of button 1"), said("&Drums"))
        for label in labels[1:5]:
            reader.press("Tab", said(label), SAID_SELECTED)
        reader.press("Tab", said("Done"), SAID_BUTTON)
        for label in labels[5:] + labels[:1]:
            reader.press("Tab", said(label), SAID_SELECTED)
        # Ended while Orca still answers the program's key events, which Qt's
        # bridge holds until it has.
        board.click(board.find(Role.PUSH_BUTTON, "Done"))
        status = quit_by_button(board)
    finally:
        reader.stop()
    assert status == 0, board.output


def text_rows(board, shot, rect, ground_is_dark=True):
    """The rows of a rectangle of a screenshot that hold text: light pixels on
    a dark theme."""
    x, y, w, h = rect
    rows = board.pixels(shot, x, y, w, h)
    return [r for r, row in enumerate(rows) if any(sum(p) / 3 > 170 for p in row)], rows


def tallest_line(rows):
    """The height of the tallest run of consecutive text rows."""
    best = run = 0
    for i, r in enumerate(rows):
        run = run + 1 if i and r == rows[i - 1] + 1 else 1
        best = max(best, run)
    return best


def shown_line_height(c, board, label, shot, what):
    """The height of a label's tallest line as it is on screen, once drawn."""
    rows = lambda shot: text_rows(board, shot, board.extents(label))[0]
    c.desktop.settled_screenshot(shot, rows, what=f"the {what}'s text drawn")
    c.shot(what)
    return tallest_line(rows(shot))


def dark_ground(board, shot, origin):
    """Whether a window's ground is the dark theme's: its palette has arrived."""
    return sum(board.pixels(shot, origin[0] + 2, origin[1] + 2, 1, 1)[0][0]) / 3 < 128


def assert_caption_whole(board, shot, rect, name, left_edge=True):
    """No text pixel lies on the two outer rows or columns of the control, where
    a caption too large for it is cut."""
    _, rows = text_rows(board, shot, rect)
    h, w = len(rows), len(rows[0])
    light = lambda p: sum(p) / 3 > 170
    edges = [(r, col) for r in range(h) for col in range(w)
             if (r < 2 or r >= h - 2 or (left_edge and col < 2) or col >= w - 2) and light(rows[r][col])]
    assert not edges, f"{name}: the caption is cut at {edges[:5]}"
    assert any(light(p) for row in rows for p in row), f"{name}: no caption drawn"


# A theme tool restyles the program: qt6ct with its default settings (no font
# of its own chosen) and a dark Fusion palette. The windows keep the font their
# fixed layouts were drawn for, so every caption stays whole; the About box
# and the file dialog, which have no fixed layout, take the desktop's larger
# font: their text stands taller than the same text in a label box of the
# editor, in the windows' font (whatever size each qt6ct release gives it).
def themed(c):
    conf = os.path.join(c.base, "conf", "qt6ct")
    os.makedirs(conf)
    # A steady text cursor, so that a window once drawn stays the same.
    with open(os.path.join(conf, "qt6ct.conf"), "w") as f:
        f.write("[Appearance]\nstyle=Fusion\ncustom_palette=true\n"
                "color_scheme_path=/usr/share/qt6ct/colors/darker.conf\n[Interface]\ncursor_flash_time=0\n")
    env = dict(c.desktop.env, XDG_CONFIG_HOME=os.path.join(c.base, "conf"), QT_QPA_PLATFORMTHEME="qt6ct")
    c.program_dir()
    board = c.board().start(env=env)
    origin = board.client_rect(board.wait_window("Vexaphone"))[:2]
    # The theme's font and palette arrive after start-up, together.
    shot = os.path.join(c.base, "themed-main.png")
    c.desktop.settled_screenshot(shot, lambda shot: dark_ground(board, shot, origin), what="the theme's palette")
    c.shot("main")
    for (role, name), (left, top, w, h) in MAIN_CONTROLS.items():
        assert_caption_whole(board, shot, (origin[0] + left, origin[1] + top, w, h), name)
    left, top, w, h = CHECK_BOX_RECT
    # Beside the tick square, where the caption starts.
    assert_caption_whole(board, shot, (origin[0] + left + 16, origin[1] + top, w - 16, h), "the check box",
                         left_edge=False)

    board.click(board.find(Role.PUSH_BUTTON, "About..."))
    credit = board.wait_find(Role.LABEL, contains="Vexaphone, by")
    shown = {credit.name: shown_line_height(c, board, credit, shot, "about")}
    board.click(board.find(Role.PUSH_BUTTON, "OK"))

    board.click(board.wait_find(Role.CHECK_BOX, "Change button sounds"))
    board.click(board.find(Role.PUSH_BUTTON, "Sound 4"))
    shown["File name:"] = shown_line_height(c, board, board.wait_find(Role.LABEL, "File name:"), shot, "dialog")
    board.click(board.find(Role.PUSH_BUTTON, "Cancel"))

    board.click(board.find(Role.CHECK_BOX, "Change button sounds"))
    board.click(board.find(Role.PUSH_BUTTON, "Edit button labels..."))
    editor = board.wait_window(EDITOR_TITLE)
    origin = board.client_rect(editor)[:2]

    def box(shot, i):
        left, top, w, h = EDITOR_CONTROLS[(Role.TEXT, f"Label of button {i}")]
        return text_rows(board, shot, (origin[0] + left, origin[1] + top, w, h))

    c.desktop.settled_screenshot(shot, lambda shot: dark_ground(board, shot, origin) and box(shot, 18)[0],
                                 what="the editor drawn")
    c.shot("editor")
    left, top, w, h = EDITOR_CONTROLS[(Role.PUSH_BUTTON, "Done")]
    assert_caption_whole(board, shot, (origin[0] + left, origin[1] + top, w, h), "Done")
    for i in range(1, 19):
        left, top, w, h = EDITOR_CONTROLS[(Role.TEXT, f"Label of button {i}")]
        assert_caption_whole(board, shot, (origin[0] + left, origin[1] + top, w, h), f"box {i}")
    # The same texts in the windows' font.
    before = {i: box(shot, i)[1] for i in range(1, len(shown) + 1)}
    for i, text in enumerate(shown, 1):
        retype(board, f"Label of button {i}", text)
    board.click(board.find(Role.TEXT, "Label of button 18"))  # the text cursor away from the measured boxes
    wait_for(lambda: board.focused(board.find(Role.TEXT, "Label of button 18")), 5, "the focus in box 18")
    c.desktop.settled_screenshot(shot, lambda shot: all(box(shot, i)[1] != rows for i, rows in before.items()),
                                 what="the typed texts drawn")
    for i, (text, height) in enumerate(shown.items(), 1):
        own = tallest_line(box(shot, i)[0])
        assert height > own, f"{text!r} is {height} rows tall where it is shown, {own} in the windows' font"
    board.click(board.find(Role.PUSH_BUTTON, "Done"))
    assert quit_by_button(board) == 0, board.output


# The scenarios that play sound: CTest runs them on PipeWire too.
PLAYS_SOUND = {"typical_run", "default_gong", "about_while_playing", "wayland"}
# Scenarios that e2e.py runs with a small file system of their own as "/".
AT_FILE_SYSTEM_ROOT = {"program_at_root"}

SCENARIOS = {
    "launcher_first": launcher_first,
    "launcher_again": launcher_again,
    "typical_run": typical_run,
    "default_gong": default_gong,
    "labels": labels,
    "quit_button": lambda c: ways_out(c, "quit-button"),
    "alt_q": lambda c: ways_out(c, "alt+q"),
    "close_box": lambda c: ways_out(c, "close-box"),
    "alt_f4": lambda c: ways_out(c, "alt+f4"),
    "close_after_editor": lambda c: ways_out(c, "after-editor"),
    "short_sounds": lambda c: broken_start(c, "short-sounds"),
    "missing_buttons": lambda c: broken_start(c, "missing-buttons"),
    "unknown_platform": lambda c: unstartable_platform(c, "bogus"),
    "wayland_without_compositor": lambda c: unstartable_platform(c, "wayland"),
    "failed_save": failed_save,
    "signal_after_failed_save": lambda c: failed_save(c, "signal"),
    "geometry": geometry,
    "geometry_told_no_frame": geometry_told_no_frame,
    "about_while_playing": about_while_playing,
    "sigterm": lambda c: ended_by_signal(c, signal.SIGTERM),
    "sighup": lambda c: ended_by_signal(c, signal.SIGHUP),
    "sigint": lambda c: ended_by_signal(c, signal.SIGINT),
    "signal_with_editor_open": signal_with_editor_open,
    "signal_with_dialog_open": signal_with_dialog_open,
    "session_end": session_end,
    "program_at_root": program_at_root,
    "x_server_gone": x_server_gone,
    "x_server_gone_output_closed": lambda c: x_server_gone(c, output_closed=True),
    "wayland": wayland,
    "compositor_gone": compositor_gone,
    "wayland_xwayland": wayland_xwayland,
    "screen_reader": screen_reader,
    "themed": themed,
}
from tests.e2e import scenarios_process; SCENARIOS.update(scenarios_process.SCENARIOS); PLAYS_SOUND |= scenarios_process.PLAYS_SOUND  # noqa: E402,E702
from tests.e2e import scenarios_end; SCENARIOS.update(scenarios_end.SCENARIOS); PLAYS_SOUND |= scenarios_end.PLAYS_SOUND  # noqa: E402,E702
from tests.e2e import scenarios_startup; SCENARIOS.update(scenarios_startup.SCENARIOS); PLAYS_SOUND |= scenarios_startup.PLAYS_SOUND  # noqa: E402,E702
