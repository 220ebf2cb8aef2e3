#!/usr/bin/env python3
"""The Windows zip's program under Wine, on a desktop of its own (Xvfb,
openbox, a private PulseAudio with a null sink), driven from outside with real
clicks and keys as the Linux scenarios are. Qt for Windows shows no accessible
tree to AT-SPI, so the controls are found in a screenshot at their places in
the layout.

    python3 -m tests.e2e.wine ZIP SHOTS HOLD_OPEN_EXE [SCENARIO...]
    python3 -m tests.e2e.wine --list
    python3 -m tests.e2e.wine --forget-server PREFIX
"""

import functools
import glob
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
from tests.harness.clips import write_tone
from tests.harness.desktop import Desktop, wait_for

CODE_PAGE_LABEL = b"Caf\xe9 \x80 \x9f"  # Windows-1252: e acute, the euro, Y diaeresis
# Liberation Sans, which Qt for Windows finds only when pointed at it: in
# liberation2/ on Debian 12, liberation/ on Debian 13.
FONT_DIR = next((d for d in ("/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation")
                 if os.path.exists(os.path.join(d, "LiberationSans-Regular.ttf"))), None)


class WineBoard:
    def __init__(self, desktop, base, program_dir=None):
        self.desktop = desktop
        self.dir = program_dir
        self.board = Board(desktop, program_dir)  # for its pixels and clicks
        self.prefix = os.path.join(base, "wineprefix")
        self.env = dict(desktop.env, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        # No Mono or Gecko installer at the prefix's first start.
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=",
                        # With Wine's default buffer the clip loses 0.3 s after its start.
                        PULSE_LATENCY_MSEC="60",
                        WINEQT_QPA_FONTDIR="Z:" + FONT_DIR)
        # Wine runs without TMPDIR: Debian 13's Wine 10 aborts at its start
        # whenever it is set. Its server's folder then goes to /tmp, and stop()
        # removes it.
        self.env.pop("TMPDIR", None)
        self.booted = False
        self.process = None

    def boot(self):
        """Makes the Wine prefix, once: a fresh Windows with its user's profile."""
        if not self.booted:
            boot = subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, text=True,
                                  errors="replace", timeout=180)
            assert boot.returncode == 0, f"wineboot ended with status {boot.returncode}: {boot.stdout}{boot.stderr}"
            self.booted = True

    def user_folder(self, *parts):
        """A path in the profile of the prefix's user, C:\\users\\NAME."""
        self.boot()
        users = os.path.join(self.prefix, "drive_c", "users")
        name = next(n for n in sorted(os.listdir(users)) if n != "Public")
        return os.path.join(users, name, *parts)

    def windows_path(self, path):
        """The path as Windows programs in the prefix name it: C: for its
        drive_c, Z: for the Linux root."""
        drive_c = os.path.join(self.prefix, "drive_c")
        if path.startswith(drive_c + os.sep):
            return "C:" + path[len(drive_c):].replace("/", "\\")
        return "Z:" + path.replace("/", "\\")

    def start(self):
        """Starts the program by its Windows path, as a double-click in
        Explorer does, and gives its first window."""
        self.boot()
        # Its output to a file: a pipe would also be held by the Wine services
        # that a first program starts, and read to its end only when they end.
        self.log = os.path.join(self.desktop.workdir, "vexaphone.exe.log")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(["wine", self.windows_path(os.path.join(self.dir, "vexaphone.exe"))],
                                            env=self.env, cwd=self.desktop.env["HOME"], stdout=log,
                                            stderr=subprocess.STDOUT)
        return self.window()

    def window(self, title="Vexaphone", timeout=60):
        def found():
            out = self.desktop.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$",
                                   check=False).stdout.split()
            if out:
                return out[-1]
            if self.process.poll() is not None:  # no window will come
                self.wait_exit()
                raise AssertionError(f"the program ended before the window {title!r} showed: {self.ending()}")
            return None
        return wait_for(found, timeout, f"the window {title!r}")

    def wait_exit(self, timeout=30):
        try:
            self.code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("the program did not end")
        with open(self.log, errors="replace") as log:
            self.output = log.read()
        return self.code

    def ending(self):
        """How the program ended, for a failure's message: its status and output."""
        return f"status {self.code}, output {self.output!r}"

    def key(self, wid, key):
        self.desktop.run("xdotool", "windowactivate", "--sync", wid, check=False)
        self.desktop.run("xdotool", "key", "--clearmodifiers", key)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True)
        forget_server(self.prefix)


def forget_server(prefix):
    """Removes the folder of the prefix's Wine server (server-DEV-INODE,
    named after the prefix), which Wine leaves when the server ends: in the
    user's runtime folder where the system made one (/run/user/UID/wine, a
    desktop login), else, run without TMPDIR, in a /tmp/wine-XXXXXX of that
    server's own, which goes with it. The runtime folder's wine/ is shared by
    every server of the user, and another test's may be making its folder
    there at any moment: one whose wine/ is taken away between its two steps
    does not start. That folder goes only after the last server
    (forget_shared_folder). Another prefix's is left."""
    try:
        st = os.stat(prefix)
    except FileNotFoundError:
        return
    name = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for top in glob.glob("/tmp/wine-*"):
        if os.path.isdir(os.path.join(top, name)):
            shutil.rmtree(os.path.join(top, name), ignore_errors=True)
            try:
                os.rmdir(top)
            except OSError:
                pass
    shutil.rmtree(os.path.join(shared_folder(), name), ignore_errors=True)


def shared_folder():
    return f"/run/user/{os.getuid()}/wine"


def forget_shared_folder():
    """Removes the runtime folder's wine/ once empty: run when no server of the
    tests runs any more, it holds only the user's own."""
    try:
        os.rmdir(shared_folder())
    except OSError:
        pass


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
        wait_for(lambda: desktop.recorder.heard(t0, GONG_FUNDAMENTAL), 15, "the gong")

        # Alt+Q saves and ends the run.
        wine.key(wid, "alt+q")
        assert wine.wait_exit() == 0, wine.ending()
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
        assert wine.wait_exit() == 1, wine.ending()
    finally:
        wine.stop()
    assert not os.path.exists(os.path.join(program, "Buttons.ini"))
    with open(os.path.join(program, "Sounds.ini"), "rb") as f:
        assert f.read() == sounds
    assert sorted(os.listdir(program)) == sorted(
        ["vexaphone.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "libstdc++-6.dll",
         "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "platforms", "styles", "Sounds.ini",
         "tinygong.wav"]), os.listdir(program)


HOLD_OPEN = None  # the helper program that holds a file open (argv[3])
MAIN_SIZE = (478, 252)


def code_page_locale(base, language):
    """The environment that gives Wine the ANSI code page of a language's
    Windows (ru_RU: 1251, ja_JP: 932). Wine takes the code page from the
    locale's language, and reads Linux file names in the locale's character
    set, so the locale is the language's UTF-8 one, compiled into the run's own
    directory: the system may have none."""
    if language is None:
        return {}
    where = os.path.join(base, "locales")
    os.makedirs(where, exist_ok=True)
    subprocess.run(["localedef", "--no-warnings=ascii", "-i", language, "-f", "UTF-8",
                    os.path.join(where, language + ".UTF-8")], check=True, capture_output=True)
    return {"LOCPATH": where, "LC_ALL": language + ".UTF-8"}


def ready(wine):
    """Starts the program and gives its window and client area, once drawn."""
    wid = wine.start()
    x, y, w, h = wine.board.client_rect(wid)
    assert (w, h) == MAIN_SIZE, (w, h)
    shot = os.path.join(wine.desktop.workdir, "shot.png")
    wine.desktop.settled_screenshot(shot, lambda shot: not controls_drawn(wine.board, shot, (x, y))[1],
                                    what="the main window drawn")
    os.remove(shot)
    return wid, x, y


def click_control(wine, x, y, control):
    if control == "check box":  # on its box, left of its caption
        left, top, _, h = CHECK_BOX_RECT
        wine.board.click_at(x + left + 10, y + top + h // 2)
    else:
        left, top, w, h = MAIN_CONTROLS[control]
        wine.board.click_at(x + left + w // 2, y + top + h // 2)


def heard(wine, x, y, slot, frequency):
    t0 = time.monotonic()
    click_control(wine, x, y, (Role.PUSH_BUTTON, f"Sound {slot}"))
    wait_for(lambda: wine.desktop.recorder.heard(t0, frequency), 15, f"button {slot}'s clip")


def program_windows(wine):
    out = wine.desktop.run("xdotool", "search", "--onlyvisible", "--classname", "vexaphone.exe",
                           check=False).stdout.split()
    return set(out)


def keys_for(desktop, texts):
    """Gives each character of the texts beyond ASCII a key of its own, as a
    user's keyboard layout or input method does. xdotool otherwise binds one
    key for a moment per character, faster than Wine rereads the layout."""
    free = [int(line.split()[1]) for line in desktop.run("xmodmap", "-pke").stdout.splitlines()
            if line.strip().endswith("=") and int(line.split()[1]) > 8]
    wanted = sorted({c for text in texts for c in text if ord(c) > 127})
    assert len(wanted) <= len(free), "more characters than free keys"
    if wanted:
        desktop.run("xmodmap", *[a for key, c in zip(free, wanted) for a in ("-e", f"keycode {key} = U{ord(c):04X}")])


def pick_by_keyboard(wine, wid, x, y, slot, path):
    """Ticks "Change button sounds", clicks the button and, in the open-file
    dialog, types the clip's full path and Enter, as a user may; then clears
    the check box again, once the dialog is gone. The program takes its input
    in order, so each click acts on what the one before it left."""
    click_control(wine, x, y, "check box")
    click_control(wine, x, y, (Role.PUSH_BUTTON, f"Sound {slot}"))
    dialog = wait_for(lambda: next(iter(program_windows(wine) - {wid}), None), 30, "the open-file dialog")
    wine.desktop.run("xdotool", "windowactivate", "--sync", dialog, check=False)
    wine.desktop.run("xdotool", "type", "--delay", "20", wine.windows_path(path))
    wine.desktop.run("xdotool", "key", "Return")
    wait_for(lambda: dialog not in program_windows(wine), 30, "the dialog closed")
    click_control(wine, x, y, "check box")


def quit_saved(wine, wid):
    wine.key(wid, "alt+q")
    assert wine.wait_exit() == 0, wine.ending()


def short_path(line, long_path):
    """Asserts that a stored line is the short (8.3) form of a long path:
    plain ASCII, backslashes, as many parts, each of them 8.3, and not the
    long path itself."""
    assert line.isascii() and b"?" not in line and b"/" not in line, line
    assert line[:3] == long_path[:3].encode() and line.count(b"\\") == long_path.count("\\"), (line, long_path)
    for part in line[3:].split(b"\\"):
        stem, _, extension = part.rpartition(b".") if b"." in part else (part, b"", b"")
        assert 1 <= len(stem) <= 8 and len(extension) <= 3, line
    assert line.decode() != long_path, line


# Two clips for each code page: one whose name the page holds, one whose name
# it does not; with their tones.
CODE_PAGE_CLIPS = {
    "cp1252": (None, [("Caf\u00e9 ring.wav", 440.0), ("\u65e5\u672c song.wav", 660.0)]),
    "cp1251": ("ru_RU", [("\u0417\u0432\u043e\u043d.wav", 440.0), ("\u65e5\u672c song.wav", 660.0)]),
    # Shift-JIS: the second byte of each of the first name's characters 0x5C,
    # the backslash's.
    "cp932": ("ja_JP", [("\u8868\u793a\u30bd.wav", 440.0), ("M\u00fasica.wav", 660.0)]),
}


def pick_in_code_page(code_page, desktop, base, zip_path, shots):
    """The zip unpacked into "Música Board" in the user's Documents, under
    Windows with the code page as its ANSI code page. Two clips in the user's
    Music, picked by keyboard in the dialog, played, saved, and played again
    after a restart. Each line holds its path with backslashes: in the code
    page where the page holds it, else its short name, plain ASCII, which
    names the same file. The gong's line too: the folder's name may be one
    the page cannot hold."""
    language, clips = CODE_PAGE_CLIPS[code_page]
    wine = WineBoard(desktop, base)
    wine.env.update(code_page_locale(base, language))
    try:
        wine.dir = unpack(zip_path, wine.user_folder("Documents", "M\u00fasica Board"))
        paths = [wine.user_folder("Music", name) for name, _ in clips]
        for path, (_, tone) in zip(paths, clips):
            write_tone(path, tone, 1.0)
        keys_for(desktop, [wine.windows_path(path) for path in paths])
        wid, x, y = ready(wine)
        for slot, path in enumerate(paths, 2):
            pick_by_keyboard(wine, wid, x, y, slot, path)
            heard(wine, x, y, slot, clips[slot - 2][1])
        quit_saved(wine, wid)
        saved = crlf_lines(os.path.join(wine.dir, "Sounds.ini"))
        gong = os.path.join(wine.dir, "tinygong.wav")
        for line, path in zip(saved, [gong] + paths):
            long_path = wine.windows_path(path)
            try:
                assert line == long_path.encode(code_page), (line, long_path)
            except UnicodeEncodeError:  # not in the code page
                short_path(line, long_path)
                print(f"wine {code_page}: {long_path} stored as {line.decode()}")
        assert saved[3:] == saved[:1] * 15, saved[3:5]

        wid, x, y = ready(wine)
        for slot, (_, tone) in enumerate(clips, 2):
            heard(wine, x, y, slot, tone)
        heard(wine, x, y, 1, GONG_FUNDAMENTAL)
        quit_saved(wine, wid)
        assert crlf_lines(os.path.join(wine.dir, "Sounds.ini")) == saved
    finally:
        wine.stop()


UTF8_LABELS = ["Caf\u00e9", "\u03a9 \u2603"] + [f"Label {i}" for i in range(3, 19)]
ANSI_LABELS = ["Caf\u00e9 \u20ac \u0178", "\u00bd"] + [f"Label {i}" for i in range(3, 19)]
BOM = b"\xef\xbb\xbf"
# Notepad's encodings: the mark it writes and the codec of what follows.
NOTEPAD_ENCODINGS = {"ANSI": (b"", "cp1252"), "UTF-8": (b"", "utf-8"), "UTF-8 with BOM": (BOM, "utf-8"),
                     "UTF-16 LE": (b"\xff\xfe", "utf-16-le"), "UTF-16 BE": (b"\xfe\xff", "utf-16-be")}


def notepad_file(encoding, values, end="\r\n"):
    mark, codec = NOTEPAD_ENCODINGS[encoding]
    return mark + "".join(v + end for v in values).encode(codec)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def notepad_files(desktop, base, zip_path, shots):
    """Both files saved by Notepad in each encoding it offers, in a folder
    whose name is more than ASCII: the gong's bare name still counts, a clip
    named outside the code page plays, and the save writes each file in the
    encoding it was read in: the lines the run did not change byte for byte
    (the clip's long name too, which it played by its short one), the gong's
    full path in the file's own encoding. Code-page bytes that also read as
    UTF-8 ("\u00c3\u00a9" under Windows-1252, "\uff83\uff7d" under 932) are kept as
    they were; a UTF-16 file cut off inside a character is refused with its
    box, which names the file and why, and both files are left untouched."""
    wine = WineBoard(desktop, base)
    try:
        wine.dir = unpack(zip_path, wine.user_folder("Documents", "M\u00fasica Board"))
        clips = {"cp1252": wine.user_folder("Music", "Caf\u00e9.wav"),
                 "unicode": wine.user_folder("Music", "Caf\u00e9 \u266a.wav")}
        for clip in clips.values():
            write_tone(clip, 440.0, 1.0)
        gong = wine.windows_path(os.path.join(wine.dir, "tinygong.wav"))
        sounds_file, buttons_file = (os.path.join(wine.dir, n) for n in ("Sounds.ini", "Buttons.ini"))
        for encoding, (_, codec) in NOTEPAD_ENCODINGS.items():
            ansi = codec == "cp1252"
            clip = wine.windows_path(clips["cp1252" if ansi else "unicode"])
            labels = notepad_file(encoding, ANSI_LABELS if ansi else UTF8_LABELS)
            with open(sounds_file, "wb") as f:
                f.write(notepad_file(encoding, ["tinygong.wav", clip] + ["tinygong.wav"] * 16))
            with open(buttons_file, "wb") as f:
                f.write(labels)
            wid, x, y = ready(wine)
            heard(wine, x, y, 1, GONG_FUNDAMENTAL)
            heard(wine, x, y, 2, 440.0)
            quit_saved(wine, wid)
            assert read_bytes(buttons_file) == labels, (encoding, read_bytes(buttons_file)[:80])
            saved = read_bytes(sounds_file)
            assert saved == notepad_file(encoding, [gong, clip] + [gong] * 16), (encoding, saved[:200])
            print(f"wine notepad: {encoding} saved as read, the gong's line as {gong!r}")

        # Valid UTF-8, so read as UTF-8 ("\u00e9"), and kept as they were.
        ambiguous = b"\xc3\xa9\r\n" + notepad_file("ANSI", [f"Label {i}" for i in range(2, 19)])
        with open(buttons_file, "wb") as f:
            f.write(ambiguous)
        wid, x, y = ready(wine)
        quit_saved(wine, wid)
        assert read_bytes(buttons_file) == ambiguous, read_bytes(buttons_file)[:40]

        cut_off = notepad_file("UTF-16 LE", UTF8_LABELS) + b"x"
        with open(buttons_file, "wb") as f:
            f.write(cut_off)
        before = {n: read_bytes(os.path.join(wine.dir, n)) for n in ("Sounds.ini", "Buttons.ini")}
        box = wine.start()
        assert wine.board.client_rect(box)[2:] != MAIN_SIZE, "the main window showed"
        said = box_says(wine, box, "odd number of bytes")
        assert "Buttons.ini" in said, said
        desktop.screenshot(os.path.join(shots, "wine-notepad-cut-off-utf16.png"))
        wine.key(box, "Return")
        assert wine.wait_exit() == 1, wine.ending()
        assert {n: read_bytes(os.path.join(wine.dir, n)) for n in before} == before
    finally:
        wine.stop()

    # Half-width katakana under 932, whose bytes are also UTF-8 ("\u00fd").
    os.makedirs(os.path.join(base, "cp932"))
    japanese = WineBoard(desktop, os.path.join(base, "cp932"))
    japanese.env.update(code_page_locale(base, "ja_JP"))
    try:
        japanese.dir = unpack(zip_path, japanese.user_folder("Documents", "Board"))
        katakana = "\uff83\uff7d".encode("cp932")
        assert katakana == b"\xc3\xbd", katakana
        labels = katakana + b"\r\n" + notepad_file("ANSI", [f"Label {i}" for i in range(2, 19)])
        buttons_file = os.path.join(japanese.dir, "Buttons.ini")
        with open(buttons_file, "wb") as f:
            f.write(labels)
        wid, x, y = ready(japanese)
        quit_saved(japanese, wid)
        assert read_bytes(buttons_file) == labels, read_bytes(buttons_file)[:40]
    finally:
        japanese.stop()


def error_box(wine, wid):
    """The box the save's failure shows, once the main window is gone."""
    def box():
        w = wine.window(timeout=30)
        return w if w != wid and wine.board.client_rect(w)[2:] != MAIN_SIZE else None
    return wait_for(box, 30, "the error box")


def clipboard_text(desktop):
    """The text on the clipboard, asked of its owner as any X program asks."""
    from Xlib import X, display
    d = display.Display(desktop.env["DISPLAY"])
    try:
        window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        into = d.intern_atom("VEXAPHONE_CLIPBOARD")
        window.convert_selection(d.intern_atom("CLIPBOARD"), d.intern_atom("UTF8_STRING"), into, X.CurrentTime)
        d.flush()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            while d.pending_events():
                event = d.next_event()
                if event.type == X.SelectionNotify:
                    if event.property == X.NONE:
                        return None
                    value = window.get_full_property(into, X.AnyPropertyType).value
                    return value.decode() if isinstance(value, bytes) else str(value)
            time.sleep(0.05)
        return None
    finally:
        d.close()


def box_says(wine, box, words):
    """What the box says, copied by Ctrl+C as a user copies it, holds the words."""
    def copied():
        wine.key(box, "ctrl+c")
        text = clipboard_text(wine.desktop)
        return text if text and words in text else None
    return wait_for(copied, 30, f"the box saying {words!r}")


class Opens:
    """Tells when a file is opened, by any process: inotify, through libc."""

    IN_OPEN = 0x20

    def __init__(self, path):
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def happened(self):
        try:
            return bool(os.read(self.fd, 4096))
        except BlockingIOError:
            return False

    def close(self):
        os.close(self.fd)


def hold_open(wine, path):
    """Our helper program, holding the file open until its input ends."""
    holder = subprocess.Popen(["wine", wine.windows_path(HOLD_OPEN), wine.windows_path(path)], env=wine.env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline().strip() == "held"
    return holder


def file_held_open(desktop, base, zip_path, shots):
    """"Sounds.ini" held open by another program, sharing reading alone, as an
    editor does. Held throughout, the save says that another program has the
    file open, with its box, and Cancel ends the run with status 1; both files
    stay as they were and nothing is left beside them. Let go while the save
    waits, the save is made: the program looks at the held file (it opens it,
    to tell the case apart) only once its first attempt has failed, and the
    helper lets go then. Let go while the box is up, Retry saves."""
    wine = WineBoard(desktop, base)
    holder = opens = None
    try:
        wine.dir = unpack(zip_path, wine.user_folder("Documents", "Held"))
        sounds = os.path.join(wine.dir, "Sounds.ini")
        before = {n: open(os.path.join(wine.dir, n), "rb").read() for n in ("Sounds.ini", "Buttons.ini")}
        listing = sorted(os.listdir(wine.dir))
        wid, x, y = ready(wine)
        holder = hold_open(wine, sounds)
        wine.key(wid, "alt+q")
        box = error_box(wine, wid)
        text = box_says(wine, box, "Another program has the file open")
        desktop.screenshot(os.path.join(shots, "wine-file-held-open.png"))
        wine.key(box, "Escape")  # Cancel: the run ends with its failure
        assert wine.wait_exit() == 1, wine.ending()
        print(f"wine held open: the box says {text!r}")
        for name, data in before.items():
            assert open(os.path.join(wine.dir, name), "rb").read() == data, name
        assert sorted(os.listdir(wine.dir)) == listing, os.listdir(wine.dir)
        holder.stdin.close()
        assert holder.wait(30) == 0

        wid, x, y = ready(wine)
        holder = hold_open(wine, sounds)
        opens = Opens(sounds)
        wine.key(wid, "alt+q")
        wait_for(opens.happened, 30, "the save's look at the held file")
        holder.stdin.close()
        assert holder.wait(30) == 0
        assert wine.wait_exit() == 0, wine.ending()
        gong = wine.windows_path(os.path.join(wine.dir, "tinygong.wav")).encode("cp1252")
        assert crlf_lines(sounds) == [gong] * 18
        assert sorted(os.listdir(wine.dir)) == listing, os.listdir(wine.dir)
        os.remove(sounds)
        with open(sounds, "wb") as f:
            f.write(before["Sounds.ini"])

        # Held when the box comes, let go, and Retry (the box's default): saved.
        wid, x, y = ready(wine)
        holder = hold_open(wine, sounds)
        wine.key(wid, "alt+q")
        box = error_box(wine, wid)
        box_says(wine, box, "Another program has the file open")
        holder.stdin.close()
        assert holder.wait(30) == 0
        wine.key(box, "Return")
        assert wine.wait_exit() == 0, wine.ending()
        assert crlf_lines(sounds) == [gong] * 18
        assert sorted(os.listdir(wine.dir)) == listing, os.listdir(wine.dir)
    finally:
        if opens:
            opens.close()
        if holder and holder.poll() is None:
            holder.kill()
            holder.wait()
        wine.stop()


# Mounts need root: as an ordinary user, through sudo.
SUDO = [] if os.geteuid() == 0 else ["sudo", "-n"]


def unmount(where):
    if subprocess.run(SUDO + ["umount", where]).returncode != 0:
        subprocess.run(SUDO + ["umount", "-l", where])


class LockedFolder:
    """The program folder made to refuse new files while its two settings
    files stay writable, as a folder whose rights let a user change files but
    not make them. As root, whom permission bits do not stop, the folder is a
    read-only bind mount, with each file a writable bind mount of a copy kept
    in another folder (with sudo for an ordinary user, the same). Wine lets go
    of the files before they are unmounted."""

    NAMES = ("Sounds.ini", "Buttons.ini")

    def __init__(self, wine, writable):
        self.wine, self.program, self.writable = wine, wine.dir, writable
        self.mounts = []

    def mount(self, *args):
        subprocess.run(SUDO + ["mount", *args], check=True)
        self.mounts.insert(0, args[-1])

    def __enter__(self):
        for name in self.NAMES:
            shutil.copy(os.path.join(self.program, name), self.writable)
        self.mount("--bind", self.program, self.program)
        subprocess.run(SUDO + ["mount", "-o", "remount,bind,ro", self.program], check=True)
        for name in self.NAMES:
            self.mount("--bind", os.path.join(self.writable, name), os.path.join(self.program, name))
        return self

    def __exit__(self, *_):
        self.wine.stop()
        for where in self.mounts:
            unmount(where)
        self.mounts = []


def small_file_system(where):
    """A small tmpfs of its own at where."""
    os.makedirs(where)
    subprocess.run(SUDO + ["mount", "-t", "tmpfs", "-o", "size=256k,mode=1777", "tmpfs", where], check=True)


def fill(where):
    """Fills the file system at where to its last byte, with a file of its
    own: no file there can grow past the pages it has."""
    fd = os.open(os.path.join(where, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)


# A folder name a user might give, cut so that the gong's full path is 240
# characters long: its 18 lines, written at the save, take more than the one
# 4 KiB page of the bare names the zip has.
LONG_FOLDER = ("Sound boards for the school play in the spring term, with the choir's own recordings, "
               "the drama club's effects, the bell that ends each act and the applause we recorded at the last "
               "rehearsal")


def long_folder(wine, zip_path):
    with zipfile.ZipFile(zip_path) as z:
        top = z.namelist()[0].split("/")[0]
    parent = wine.windows_path(wine.user_folder("Documents"))
    length = 240 - len(parent + "\\" + "\\" + top + "\\tinygong.wav")
    assert 0 < length <= len(LONG_FOLDER), length
    return wine.user_folder("Documents", LONG_FOLDER[:length].rstrip())


def folder_refusing_new_files(desktop, base, zip_path, shots):
    """A program folder that takes no new file while its two settings files
    are writable. The save writes each file in place, whole, the same files,
    and leaves nothing beside them. Then a save whose write fails part-way
    (the file's own file system full, as a disk may be): "Sounds.ini" holds its
    old text again, "Buttons.ini" is untouched, the box tells the failure and
    the status is 1, and nothing is left beside them either."""
    wine = WineBoard(desktop, base)
    gong = b"tinygong.wav"
    try:
        wine.dir = unpack(zip_path, wine.user_folder("Documents", "Locked"))
        labels = crlf_lines(os.path.join(wine.dir, "Buttons.ini"))
        labels[4] = CODE_PAGE_LABEL
        with open(os.path.join(wine.dir, "Buttons.ini"), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in labels))
        writable = os.path.join(base, "writable")
        os.makedirs(writable)
        with LockedFolder(wine, writable) as locked:
            assert crlf_lines(os.path.join(wine.dir, "Sounds.ini")) == [gong] * 18
            inodes = {n: os.stat(os.path.join(wine.dir, n)).st_ino for n in locked.NAMES}
            listing = sorted(os.listdir(wine.dir))
            wid, x, y = ready(wine)
            quit_saved(wine, wid)
            gong_path = wine.windows_path(os.path.join(wine.dir, "tinygong.wav")).encode("cp1252")
            assert crlf_lines(os.path.join(wine.dir, "Sounds.ini")) == [gong_path] * 18
            assert crlf_lines(os.path.join(wine.dir, "Buttons.ini")) == labels
            assert {n: os.stat(os.path.join(wine.dir, n)).st_ino for n in locked.NAMES} == inodes
            assert sorted(os.listdir(wine.dir)) == listing, os.listdir(wine.dir)

        wine.dir = unpack(zip_path, long_folder(wine, zip_path))
        before = {n: open(os.path.join(wine.dir, n), "rb").read() for n in LockedFolder.NAMES}
        gong_path = wine.windows_path(os.path.join(wine.dir, "tinygong.wav"))
        assert len(before["Sounds.ini"]) <= 4096 < 18 * (len(gong_path) + 2), gong_path
        full = os.path.join(base, "full")
        small_file_system(full)
        try:
            with LockedFolder(wine, full):
                fill(full)
                listing = sorted(os.listdir(wine.dir))
                wid, x, y = ready(wine)
                wine.key(wid, "alt+q")
                box = error_box(wine, wid)
                box_says(wine, box, "Sounds.ini")
                desktop.screenshot(os.path.join(shots, "wine-save-write-error.png"))
                wine.key(box, "Escape")  # Cancel: the run ends with its failure
                assert wine.wait_exit() == 1, wine.ending()
                # Read through the mounts: the files the program wrote.
                for name, data in before.items():
                    assert open(os.path.join(wine.dir, name), "rb").read() == data, name
                assert sorted(os.listdir(wine.dir)) == listing, os.listdir(wine.dir)
        finally:
            unmount(full)
    finally:
        wine.stop()


SCENARIOS = {"typical_run": typical_run, "missing_buttons": missing_buttons,
             **{f"pick_{page}": functools.partial(pick_in_code_page, page) for page in CODE_PAGE_CLIPS},
             "notepad_files": notepad_files, "file_held_open": file_held_open,
             "folder_refusing_new_files": folder_refusing_new_files}


def main():
    global HOLD_OPEN
    if sys.argv[1:] == ["--list"]:
        print("\n".join(SCENARIOS))
        return 0
    if sys.argv[1:2] == ["--forget-server"]:  # the tests' shared prefix, after every Wine test
        forget_server(sys.argv[2])
        forget_shared_folder()
        return 0
    zip_path, shots = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    HOLD_OPEN = os.path.abspath(sys.argv[3])
    only = sys.argv[4:]
    os.makedirs(shots, exist_ok=True)
    failed = 0
    ran = [name for name in SCENARIOS if not only or name in only]
    for name in ran:
        base = tempfile.mkdtemp(prefix="vexaphone-wine-")
        desktop = Desktop(os.path.join(base, "desktop"))
        os.makedirs(desktop.workdir)
        try:
            desktop.start()
            SCENARIOS[name](desktop, base, zip_path, shots)
            print(f"wine {name}: passed")
        except Exception:
            failed += 1
            traceback.print_exc()
            print(desktop.logs())
            print(f"wine {name}: FAILED")
        finally:
            desktop.stop()
            shutil.rmtree(base, ignore_errors=True)
    print(f"{len(ran) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
