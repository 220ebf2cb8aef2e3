"""A desktop of its own for one end-to-end test: an X server with a window
manager, a sound server whose null sink's monitor is recorded (PulseAudio, or
PipeWire with its pulse server when VEXAPHONE_SOUND_SERVER is "pipewire"), and
a session bus with the accessibility bus, so the program can be read as a
screen reader reads it. Everything runs as the current user and stops with
stop()."""

import math
import os
import re
import signal
import socket
import subprocess
import threading
import time

OPENBOX_RC = """<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <placement><policy>UnderMouse</policy><center>no</center></placement>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
</openbox_config>
"""

RATE = 48000

# What the desktop's programs keep of the caller's environment. Nothing of the
# caller's session (its display, its session bus, its sound server, its theme,
# its runtime directory, its locale) reaches them; the temporary directory is
# the run's own.
KEPT = ("PATH", "USER", "LOGNAME", "TERM", "TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
        "VEXAPHONE_SOUND_SERVER")
# Their locale: UTF-8, which every Debian has, whatever the caller's is (a
# minimal Debian and su - give POSIX, in which xdotool types nothing beyond
# ASCII and Wine reads file names as ASCII). A scenario may give its program
# another by the environment it starts it with.
LOCALE = {"LANG": "C.UTF-8"}


def signal_group(process, number):
    try:
        os.killpg(process.pid, number)
    except ProcessLookupError:
        pass


def accepts(path):
    """Whether a server listens on the Unix socket at path."""
    with socket.socket(socket.AF_UNIX) as client:
        try:
            client.connect(path)
            return True
        except OSError:
            return False


def forget_display(number):
    """Takes an X server's socket, and its lock where it made one, out of /tmp
    once the server is gone: one that was killed leaves them there (Xvfb
    started with -displayfd makes no lock, so its socket is all there is). The
    number may be another server's by now: a socket that is listened on, a
    lock naming a live server and a lock that cannot be read are left alone."""
    lock = f"/tmp/.X{number}-lock"
    try:
        with open(lock) as f:
            holder = int(f.read().strip())
    except FileNotFoundError:
        holder = None
    except (OSError, ValueError):
        return
    if holder and os.path.exists(f"/proc/{holder}"):
        return
    path = f"/tmp/.X11-unix/X{number}"
    for stale in ([path] if os.path.exists(path) and not accepts(path) else []) + [lock]:
        try:
            os.remove(stale)
        except FileNotFoundError:
            pass


def private_environment():
    return dict({k: v for k, v in os.environ.items() if k in KEPT}, **LOCALE)


# No devices to look for, and so no seat to ask logind about: a container or a
# chroot has no logind. WirePlumber 0.4 reads Lua files; 0.5 reads .conf
# fragments only, and warns about Lua files.
WIREPLUMBER_LUA_CONFIG = {
    "main.lua.d/51-vexaphone-no-devices.lua":
        "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n",
    "bluetooth.lua.d/51-vexaphone-no-bluetooth.lua": "bluez_monitor.enabled = false\n",
}
WIREPLUMBER_CONFIG = {
    "wireplumber.conf.d/51-vexaphone-no-devices.conf":
        "wireplumber.profiles = {\n  main = {\n    hardware.audio = disabled\n"
        "    hardware.bluetooth = disabled\n    hardware.video-capture = disabled\n  }\n}\n",
}


def wireplumber_config():
    """The configuration files, by name, in the form the installed WirePlumber reads."""
    version = subprocess.run(["wireplumber", "--version"], capture_output=True, text=True).stdout
    return WIREPLUMBER_LUA_CONFIG if "libwireplumber 0.4." in version else WIREPLUMBER_CONFIG


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


class Recorder:
    """Records the sink's monitor, timestamping blocks as they arrive."""

    def __init__(self, env):
        self.blocks = []  # (arrival time, samples)
        self.lock = threading.Lock()
        self.process = subprocess.Popen(
            ["parec", "-d", "test.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=5"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = b""
        while True:
            data = self.process.stdout.read1(65536)
            if not data:
                return
            pending += data
            whole = len(pending) // 2 * 2
            samples = memoryview(pending[:whole]).cast("h").tolist()
            pending = pending[whole:]
            with self.lock:
                self.blocks.append((time.monotonic(), samples))

    def flowing(self):
        with self.lock:
            return bool(self.blocks)

    def samples_since(self, t0):
        with self.lock:
            return [s for t, block in self.blocks if t >= t0 for s in block]

    @staticmethod
    def level(samples, frequency):
        """Amplitude (0 to 1) of a tone in the samples, by a Goertzel filter."""
        n = len(samples)
        if n == 0:
            return 0.0
        coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
        s1 = s2 = 0.0
        for x in samples:
            s1, s2 = x / 32768.0 + coefficient * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
        return 2 * math.sqrt(max(power, 0.0)) / n

    def loudest(self, t0, frequency, window=0.1):
        """The strongest the tone has been in any window since t0."""
        samples = self.samples_since(t0)
        step = int(window * RATE)
        return max((self.level(samples[i:i + step], frequency)
                    for i in range(0, max(len(samples) - step, 0) + 1, step // 2)), default=0.0)

    def heard(self, t0, frequency):
        """Whether the tone has been heard since t0, in its loudest short
        stretch (20 ms, or ten of a low tone's periods, which keep it apart
        from its neighbours): a server that plays in bursts on a loaded
        machine (PipeWire 1.4 does) would average a longer window down with
        its gaps."""
        return self.loudest(t0, frequency, window=max(0.02, 10 / frequency)) > 0.05

    def stop(self):
        self.process.kill()
        self.process.wait()


class Desktop:
    def __init__(self, workdir):
        self.workdir = workdir
        self.processes = []
        self.env = private_environment()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"  # until the desktop's own bus runs
        self.recorder = None
        self.displays = []  # the X servers' display numbers

    def _spawn(self, command, **kwargs):
        # Each helper's output goes to a log of its own, shown when a test fails.
        log = open(os.path.join(self.workdir, os.path.basename(command[0]) + ".log"), "ab")
        kwargs.setdefault("stdout", log)
        kwargs.setdefault("stderr", log)
        # A group of its own, so what it starts (the accessibility bus launcher's
        # bus, say) goes with it.
        process = subprocess.Popen(command, env=self.env, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def start(self, x=True):
        for sub in ("run", "home", "conf", "cache", "data"):
            os.makedirs(os.path.join(self.workdir, sub), mode=0o700, exist_ok=True)
        # Config, cache and data folders too: programs that look the home up
        # in the password entry (Mesa's shader cache, Qt's file dialog) and
        # not in HOME keep to them.
        self.env.update(XDG_RUNTIME_DIR=os.path.join(self.workdir, "run"),
                        HOME=os.path.join(self.workdir, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.workdir, "conf"),
                        XDG_CACHE_HOME=os.path.join(self.workdir, "cache"),
                        XDG_DATA_HOME=os.path.join(self.workdir, "data"))
        self._start_bus()
        if x:
            self._start_x()
        if os.environ.get("VEXAPHONE_SOUND_SERVER") == "pipewire":
            self._start_pipewire()
        else:
            self._start_pulse()
        self._start_recorder()
        self._start_accessibility()
        return self

    def _start_bus(self):
        # Its socket in the desktop's runtime directory, not in /tmp, where one
        # killed would leave it.
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                           "--address=unix:dir=" + self.env["XDG_RUNTIME_DIR"]], stdout=subprocess.PIPE, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def _start_x(self):
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets when its last client leaves, and a
        # client that connects just then (openbox, after xdpyinfo) is refused.
        self.x_server = self._spawn(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp"], pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            display = pipe.readline().strip()
        if not display:
            raise AssertionError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        self.displays.append(display)
        self.x_display = display
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0,
                 10, "the X server")
        rc = os.path.join(self.workdir, "openbox-rc.xml")
        with open(rc, "w") as f:
            f.write(OPENBOX_RC)
        # The pointer in a corner: a window that sets no position of its own lands there.
        self.run("xdotool", "mousemove", "0", "0")
        openbox = self._spawn(["openbox", "--sm-disable", "--config-file", rc])

        def managing():
            if openbox.poll() is not None:
                raise AssertionError(f"openbox ended with status {openbox.returncode}")
            return b"_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True).stdout
        wait_for(managing, 30, "the window manager")

    def _start_pulse(self):
        socket = os.path.join(self.workdir, "pulse.sock")
        self._spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                     "--use-pid-file=no",
                     f"--load=module-native-protocol-unix socket={socket} auth-anonymous=1",
                     "--load=module-null-sink sink_name=test rate=48000 channels=1",
                     "--load=module-always-sink"])
        self.env["PULSE_SERVER"] = "unix:" + socket
        wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0,
                 15, "the sound server")

    def _start_pipewire(self):
        """PipeWire, its session manager and its pulse server, as a desktop runs
        them, with the null sink made through the pulse protocol."""
        socket = os.path.join(self.workdir, "pulse.sock")
        conf = os.path.join(self.workdir, "conf", "pipewire", "pipewire-pulse.conf.d")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "socket.conf"), "w") as f:
            f.write(f'pulse.properties = {{ server.address = [ "unix:{socket}" ] }}\n')
        for name, text in wireplumber_config().items():
            path = os.path.join(self.env["XDG_CONFIG_HOME"], "wireplumber", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        self._spawn(["pipewire"])
        # The session manager wants the server up: its socket taking connections.
        wait_for(lambda: accepts(os.path.join(self.env["XDG_RUNTIME_DIR"], "pipewire-0")), 15, "PipeWire")
        self._spawn(["wireplumber"])
        self._spawn(["pipewire-pulse"])
        self.env["PULSE_SERVER"] = "unix:" + socket
        wait_for(lambda: "on PipeWire" in subprocess.run(["pactl", "info"], env=self.env, capture_output=True,
                                                         text=True).stdout, 15, "PipeWire's pulse server")
        self.run("pactl", "load-module", "module-null-sink", "sink_name=test", "rate=48000", "channels=1")
        wait_for(lambda: self.run("pactl", "set-default-sink", "test", check=False).returncode == 0, 10,
                 "the null sink")

    def _start_recorder(self):
        # PulseAudio's idle null sink clocks its monitor in 2 s blocks and
        # keeps to the one begun when a recorder joins: held suspended until
        # the recorder is on its monitor and then resumed, it starts anew at
        # the recorder's latency. PipeWire's graph clocks it in short cycles.
        pulseaudio = os.environ.get("VEXAPHONE_SOUND_SERVER") != "pipewire"
        if pulseaudio:
            self.run("pactl", "suspend-sink", "test", "1")
        self.recorder = Recorder(self.env)
        if pulseaudio:
            wait_for(lambda: self.run("pactl", "list", "short", "source-outputs").stdout.strip(), 10,
                     "the recorder on the monitor")
            self.run("pactl", "suspend-sink", "test", "0")
        wait_for(self.recorder.flowing, 10, "the monitor recording")

    def _start_accessibility(self):
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        self.env.update(QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        # pyatspi talks to the bus named in this process's environment.
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS") if k in self.env})

    def start_weston(self, xwayland=False):
        """A headless Wayland compositor, and with xwayland an X server inside it.
        Gives the environment of a client of that session: WAYLAND_DISPLAY, and
        DISPLAY only where XWayland runs."""
        name = "vexaphone-wayland"
        log = os.path.join(self.workdir, "weston.log")
        self.weston = self._spawn(["weston", "--backend=headless-backend.so", f"--socket={name}",
                                   "--idle-time=0", f"--log={log}"] + (["--xwayland"] if xwayland else []))
        wait_for(lambda: os.path.exists(os.path.join(self.env["XDG_RUNTIME_DIR"], name)), 15, "weston")
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
        env["WAYLAND_DISPLAY"] = name
        if "ASAN_OPTIONS" in env:
            # Under the sanitizers only: on Wayland, Qt brings up EGL, and mesa's
            # drivers, which the program never draws with, leak at exit and are
            # unloaded before LeakSanitizer can name them for a suppression. With
            # no EGL vendor to find, none is loaded.
            env["__EGL_VENDOR_LIBRARY_DIRS"] = os.path.join(self.workdir, "no-egl-vendors")
        if xwayland:
            def display():
                with open(log, errors="replace") as f:
                    found = re.search(r"xserver listening on display (:\d+)", f.read())
                return found and found.group(1)
            env["DISPLAY"] = wait_for(display, 15, "XWayland")
            self.displays.append(env["DISPLAY"][1:])
        return env

    def add_panel(self, height):
        """A dock along the bottom edge that reserves its height, as a desktop's
        panel does: the screen's available area is then smaller than the screen."""
        from Xlib import X, Xatom, display
        self.panel_display = display.Display(self.env["DISPLAY"])
        screen = self.panel_display.screen()
        width, full = screen.width_in_pixels, screen.height_in_pixels
        window = screen.root.create_window(0, full - height, width, height, 0, screen.root_depth,
                                           X.InputOutput, X.CopyFromParent)
        atom = self.panel_display.intern_atom
        window.change_property(atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [atom("_NET_WM_WINDOW_TYPE_DOCK")])
        window.change_property(atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, [0, 0, 0, height])
        window.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                               [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1])
        window.map()
        self.panel_display.sync()

        def reserved():
            out = self.run("xprop", "-root", "_NET_WORKAREA", check=False).stdout
            return "=" in out and int(out.split("=")[1].split(",")[3]) == full - height
        wait_for(reserved, 10, "the window manager to reserve the panel's strip")

    def withhold_frame_answers(self):
        """Takes _NET_REQUEST_FRAME_EXTENTS out of what the window manager says
        it supports, as window managers that cannot tell a frame before mapping
        a window do."""
        from Xlib import Xatom, display
        d = display.Display(self.env["DISPLAY"])
        root = d.screen().root
        supported = d.intern_atom("_NET_SUPPORTED")
        request = d.intern_atom("_NET_REQUEST_FRAME_EXTENTS")
        atoms = [a for a in root.get_full_property(supported, Xatom.ATOM).value if a != request]
        root.change_property(supported, Xatom.ATOM, 32, atoms)
        d.close()

    def logs(self):
        out = []
        for name in sorted(os.listdir(self.workdir)):
            if name.endswith(".log"):
                with open(os.path.join(self.workdir, name), errors="replace") as f:
                    out.append(f"--- {name}\n{f.read()[-3000:]}")
        return "\n".join(out)

    def run(self, *command, check=True):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, check=check)

    def screenshot(self, path):
        self.run("import", "-window", "root", path)

    def settled_screenshot(self, path, ready=lambda path: True, timeout=30, what="the screen to settle"):
        """A screenshot of the screen once it is drawn: the same pixels as the
        shot before it, and ready(path) true of it."""
        previous = [None]

        def settled():
            self.screenshot(path)
            pixels = self.run("identify", "-format", "%#", path).stdout
            same, previous[0] = pixels == previous[0], pixels
            return same and ready(path)
        wait_for(settled, timeout, what)
        return path

    def stop(self):
        if self.recorder:
            self.recorder.stop()
        for process in reversed(self.processes):
            signal_group(process, signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                signal_group(process, signal.SIGKILL)
                process.wait()
            signal_group(process, signal.SIGKILL)  # whatever it left behind in its group
        self._end_daemons()
        for display in self.displays:
            forget_display(display)

    def kill_x_server(self):
        """Kills the X server, as a crash does, and takes away the socket it
        leaves at once: a compositor beside it that looks for a free display
        for XWayland stops at a socket no server listens on, and starts no X
        server at all (weston does)."""
        self.x_server.kill()
        self.x_server.wait()
        forget_display(self.x_display)

    def _end_daemons(self):
        """Ends what the desktop's programs started as daemons, in sessions of
        their own and so out of every group ended above: speech-dispatcher,
        which the screen reader's speech library starts and which ends itself
        only after some seconds without clients, after the suite's check for
        what the tests left. Each carries this desktop's runtime directory."""
        if "XDG_RUNTIME_DIR" not in self.env:
            return  # it never got as far as its runtime directory
        mark = ("XDG_RUNTIME_DIR=" + self.env["XDG_RUNTIME_DIR"]).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            if int(pid) == os.getpid():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        os.kill(int(pid), signal.SIGKILL)
            except OSError:  # gone already, or another user's
                pass
