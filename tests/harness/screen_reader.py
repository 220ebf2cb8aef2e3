"""Orca, the desktop's real screen reader, on a test's desktop, and what it
says, read as it says it.

Orca writes its debug log through a buffer, but a file that is a terminal
gets each line as it is written: the log goes to a pseudo-terminal of ours,
read by a thread, so a scenario waits for each phrase instead of guessing how
long Orca takes."""

import os
import re
import signal
import subprocess
import threading
import time
import tty

from tests.harness.desktop import wait_for

SPEECH = re.compile(r"SPEECH OUTPUT: '(.*?)'(?=\s|\{|$)")
# The registry's events for which a Qt program sends its focus changes, in the
# registry's form ("Focus::", "Object:StateChanged:Focused") or a listener's
# ("focus:", "object:state-changed:focused").
FOCUS_EVENTS = re.compile(r"focus:|object:(:?$|state-?changed)", re.IGNORECASE)


class ScreenReader:
    def __init__(self, desktop):
        self.desktop = desktop
        workdir = desktop.workdir  # where a failed test's logs are shown from
        self.log = os.path.join(workdir, "orca-debug.log")
        self.spoken = []
        self.bus = None  # the accessibility bus's address
        self.changed = threading.Condition()
        master, self.terminal = os.openpty()
        tty.setraw(self.terminal)  # lines as Orca writes them, no carriage returns added
        # Not --replace: that ends every other Orca of this user on the
        # machine, a user's own screen reader included.
        with open(os.path.join(workdir, "orca.log"), "ab") as output:
            self.process = subprocess.Popen(["orca", f"--debug-file={os.ttyname(self.terminal)}"],
                                            env=desktop.env, start_new_session=True,
                                            stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        self.reader = threading.Thread(target=self._read, args=(master,), daemon=True)
        self.reader.start()

    def _read(self, master):
        pending = b""
        with open(self.log, "wb") as log:
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:  # EIO: the terminal's last writer has closed it
                    break
                if not data:
                    break
                log.write(data)
                pending += data
                *lines, pending = pending.split(b"\n")
                said = [m.group(1) for m in (SPEECH.search(line.decode(errors="replace")) for line in lines) if m]
                if said:
                    with self.changed:
                        self.spoken += said
                        self.changed.notify_all()
        os.close(master)

    def wait_listening(self, timeout=90):
        """Waits until Orca has asked the accessibility registry for focus
        changes. A program sends none before it has heard of such a listener
        (Orca 48 names the focused control before it asks), and a key pressed
        before then moves the focus unspoken."""
        answer = ""

        def registered():
            nonlocal answer
            if self.process.poll() is not None:
                raise AssertionError(f"Orca ended with status {self.process.returncode}")
            # --bus, not --address: only a bus client says Hello first.
            reply = self.desktop.run("dbus-send", f"--bus={self._bus()}", "--print-reply",
                                     "--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                     "org.a11y.atspi.Registry.GetRegisteredEvents", check=False)
            answer = reply.stdout + reply.stderr
            return any(FOCUS_EVENTS.match(name) for name in re.findall(r'string "([^"]*)"', answer))
        try:
            wait_for(registered, timeout, "Orca to listen for focus changes")
        except AssertionError as e:
            raise AssertionError(f"{e}; the registry's last answer: {answer}") from None

    def _bus(self):
        if self.bus is None:
            reply = self.desktop.run("dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                     "/org/a11y/bus", "org.a11y.Bus.GetAddress").stdout
            self.bus = reply.strip()
        return self.bus

    def mark(self):
        """Where what Orca says from now on begins."""
        with self.changed:
            return len(self.spoken)

    def wait_said(self, since, patterns, timeout=60, what=None):
        """Waits until Orca, after utterance `since`, has said something matching
        each pattern (regular expressions, searched in order, each in an
        utterance of its own or a later part of the same one); gives the
        utterance just after the last match."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                at = _find_in_order(self.spoken, since, patterns)
                if at is not None:
                    return at
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise AssertionError(
                        f"Orca did not say {what or patterns} within {timeout} s"
                        + (f" (Orca ended with status {self.process.returncode})"
                           if self.process.poll() is not None else "")
                        + f"; it said since: {self.spoken[since:]}\nbefore: {self.spoken[max(0, since - 5):since]}")
                self.changed.wait(min(left, 1))

    def press(self, key, *patterns, timeout=60, what=None):
        """Presses a key and waits until Orca has said what it must say of it."""
        since = self.mark()
        self.desktop.run("xdotool", "key", key)
        return self.wait_said(since, patterns, timeout, what=what or f"{patterns} after {key}")

    def stop(self):
        """Stops Orca; gives every utterance, in order."""
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # what it left in its group
        except ProcessLookupError:
            pass
        os.close(self.terminal)
        self.reader.join(10)
        with self.changed:
            return list(self.spoken)


def _find_in_order(spoken, since, patterns):
    """The index after the utterance that completes the patterns in order, or None."""
    at, offset = since, 0
    for pattern in patterns:
        while at < len(spoken):
            found = re.search(pattern, spoken[at][offset:])
            if found:
                offset += found.end()
                break
            at, offset = at + 1, 0
        else:
            return None
    return at + 1
