"""The real program under test, seen and driven from outside: its windows
through the X server and the window manager, its controls through the
accessibility bus, and real input events through XTest."""

import os
import re
import subprocess
import threading

from tests.harness.desktop import wait_for

SOUNDS, BUTTONS, GONG = "Sounds.ini", "Buttons.ini", "tinygong.wav"
PLAYER_MODULE = "vexaphone-player.so"  # the player on Linux, loaded from beside the program


class Role:
    """The roles the scenarios look for, as pyatspi's constants are named.
    Nodes are matched by at-spi's role itself, not by its name for the role,
    which changes between releases (a push button is "button" from
    at-spi2-core 2.56 on)."""
    PUSH_BUTTON = "ROLE_PUSH_BUTTON"
    CHECK_BOX = "ROLE_CHECK_BOX"
    TEXT = "ROLE_TEXT"
    LABEL = "ROLE_LABEL"
    DIALOG = "ROLE_DIALOG"
    FRAME = "ROLE_FRAME"


def settings_bytes(values):
    return b"".join(v.encode() + b"\r\n" for v in values)


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data.endswith(b"\r\n"), data[-20:]
    return [line.decode() for line in data[:-2].split(b"\r\n")]


def lock_out(program_dir):
    """Neither the program folder nor its settings files take a write from
    now on: no way to save is left."""
    for name in (SOUNDS, BUTTONS):
        os.chmod(os.path.join(program_dir, name), 0o444)
    os.chmod(program_dir, 0o555)


def let_in(program_dir):
    """The program folder and its settings files take writes again."""
    os.chmod(program_dir, 0o755)
    for name in (SOUNDS, BUTTONS):
        os.chmod(os.path.join(program_dir, name), 0o644)


class Board:
    def __init__(self, desktop, program_dir):
        self.desktop = desktop
        self.dir = program_dir
        self.process = None
        self.output = ""
        self.reader = None

    # --- the process -------------------------------------------------------
    def start(self, wait_for_window=True, env=None, output_closed=False):
        # Started from another directory: the program must find its files by itself.
        # With output_closed, its output goes to a pipe that nobody reads any
        # more, as from a terminal that was closed.
        output, self.output, self.reader = subprocess.PIPE, "", None
        if output_closed:
            reader, output = os.pipe()
            os.close(reader)
        self.process = subprocess.Popen([os.path.join(self.dir, "vexaphone")],
                                        cwd=self.desktop.env["HOME"], env=env or self.desktop.env,
                                        stdout=output, stderr=subprocess.STDOUT, text=True)
        if output_closed:
            os.close(output)
        else:
            # Read as a terminal would, all along: a pipe left full blocks the
            # program's next message, and with it its event loop (Qt's
            # accessibility bridge warns about every object a screen reader
            # asks for after its window has gone).
            self.reader = threading.Thread(target=self._read, args=(self.process.stdout,), daemon=True)
            self.reader.start()
        if wait_for_window:
            self.wait_window("Vexaphone")
            wait_for(lambda: self.find(Role.PUSH_BUTTON, "About..."), 20, "the main window's controls")
        return self

    # --- input without an input device, as on Wayland ----------------------
    @staticmethod
    def press(node):
        """Presses a button through its accessible action, as a screen reader can."""
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)

    @staticmethod
    def set_text(node, text):
        node.queryEditableText().setTextContents(text)

    def wait_exit(self, timeout=20):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("the program did not end")
        if self.reader:
            self.reader.join(10)
        return code

    def _read(self, pipe):
        for text in iter(lambda: pipe.read(4096), ""):
            self.output += text

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    # --- windows, as the X server and the window manager see them ----------
    def window_ids(self, title):
        result = self.desktop.run("xdotool", "search", "--all", "--onlyvisible", "--pid",
                                  str(self.process.pid), "--name", "^" + re.escape(title) + "$",
                                  check=False)
        return result.stdout.split()

    def wait_window(self, title, timeout=20):
        return wait_for(lambda: self.window_ids(title), timeout, f"the window {title!r}")[0]

    def wait_no_window(self, title, timeout=10):
        wait_for(lambda: not self.window_ids(title), timeout, f"the window {title!r} to go")

    def client_rect(self, wid):
        info = self.desktop.run("xwininfo", "-id", wid).stdout
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
        return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")

    def frame_extents(self, wid):
        def extents():
            out = self.desktop.run("xprop", "-id", wid, "_NET_FRAME_EXTENTS").stdout
            return "=" in out and out
        out = wait_for(extents, 10, "the window's frame")
        left, right, top, bottom = (int(v) for v in out.split("=")[1].split(","))
        return left, right, top, bottom

    # --- controls, as a screen reader sees them ----------------------------
    def app(self):
        import pyatspi
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    app.clear_cache()
                    return app
            except Exception:
                continue
        return None

    def nodes(self):
        import pyatspi
        app = self.app()
        if app is None:
            return []
        found = []

        def walk(node):
            for child in node:
                if child is None:
                    continue
                found.append(child)
                walk(child)
        try:
            walk(app)
            return [n for n in found if n.getState().contains(pyatspi.STATE_SHOWING)]
        except Exception:  # a window went away while it was read: read again next time
            return []

    def find(self, role, name=None, contains=None):
        try:
            for node in self.nodes():
                if not self.has_role(node, role):
                    continue
                if name is not None and node.name != name:
                    continue
                if contains is not None and contains not in (node.name or "") + " " + (node.description or ""):
                    continue
                return node
        except RuntimeError:  # an object gone while it was read ("not initialized"): read again next time
            pass
        return None

    def wait_find(self, role, name=None, contains=None, timeout=15):
        return wait_for(lambda: self.find(role, name, contains), timeout, f"{role} {name or contains!r}")

    def window_names(self, role):
        """The names of the program's top-level windows of a role, as a screen reader lists them."""
        app = self.app()
        if app is None:
            return []
        return [w.name for w in app if w is not None and self.has_role(w, role)]

    @staticmethod
    def has_role(node, role):
        import pyatspi
        return node.getRole() == getattr(pyatspi, role)

    def pixels(self, shot, x, y, w, h):
        """The RGB pixels of a rectangle of a screenshot, as rows of (r, g, b)."""
        raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        return [[tuple(raw[(r * w + c) * 3:(r * w + c) * 3 + 3]) for c in range(w)] for r in range(h)]

    def texts(self):
        """Every text the program shows, labels and box texts included."""
        out = []
        for node in self.nodes():
            out.append(node.name or "")
            try:
                t = node.queryText()
                out.append(t.getText(0, t.characterCount))
            except Exception:
                pass
        return out

    @staticmethod
    def extents(node):
        import pyatspi
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def focused(self, node):
        import pyatspi
        return node.getState().contains(pyatspi.STATE_FOCUSED)

    def checked(self, node):
        import pyatspi
        return node.getState().contains(pyatspi.STATE_CHECKED)

    # --- input -------------------------------------------------------------
    def click(self, node):
        x, y, w, h = self.extents(node)
        self.click_at(x + w // 2, y + h // 2)

    def click_at(self, x, y):
        # `mousemove --sync` waits for the pointer to move, and waits long when it
        # is already there.
        here = self.desktop.run("xdotool", "getmouselocation", "--shell").stdout
        if f"X={x}\n" in here and f"Y={y}\n" in here:
            self.desktop.run("xdotool", "click", "1")
        else:
            self.desktop.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text):
        self.desktop.run("xdotool", "type", "--delay", "5", "--", text)

    def activate(self, title):
        wid = self.wait_window(title)
        self.desktop.run("xdotool", "windowactivate", "--sync", wid, check=False)
        wait_for(lambda: self.desktop.run("xdotool", "getactivewindow", check=False).stdout.strip() == wid,
                 10, f"{title!r} to be active")
