#!/usr/bin/env python3
"""Runs a command (a leg's tests) and fails, naming them, on the processes and
the shared files it leaves behind, then ends and removes them.

    leftovers.py COMMAND [ARG...]

Processes: this process is the reaper of everything the command starts, so a
daemon that detached itself (a sound server, a bus, Wine's server), whatever
its environment or user, is reparented here, not to init; anything still here
once the command has ended is left over. Shared files: what servers make
outside the temporary directory, where a server that was killed leaves it (an
X server's socket and lock, a session manager's socket, POSIX shared memory).
One is left over if it appeared while the command ran and no process uses it
any more. Other programs on the machine may make such files meanwhile: one
seen held only by processes that are not the command's is theirs, and a live
one is still in use; both are left alone.

The user's home and runtime folder: every test gives its programs folders of
their own, yet a program that looks the home up in the password entry, or a
folder up by the user's id, may write there. An entry there that was not
before the command (a few levels down; the clone and the project's cache
aside) is left over, unless another program on the machine holds it. Those
are named, not removed: they are in the user's own folders."""

import ctypes
import glob
import os
import pwd
import signal
import socket
import subprocess
import sys
import threading
import time

PR_SET_CHILD_SUBREAPER = 36
SHARED = ("/tmp/.X11-unix/*", "/tmp/.X*-lock", "/tmp/.ICE-unix/*", "/dev/shm/*")


def shared_files():
    return {path for pattern in SHARED for path in glob.glob(pattern)}


def watched_folders():
    """The user's home (as the password entry and HOME give it) and runtime
    folder, each with how many levels down to look: deep enough for
    ~/.dbus/session-bus/FILE, ~/.config/pulse/cookie and
    $XDG_RUNTIME_DIR/wine/server-*."""
    uid = os.getuid()
    homes = {pwd.getpwuid(uid).pw_dir, os.environ.get("HOME") or "/"} - {"/"}
    runtimes = {os.environ.get("XDG_RUNTIME_DIR") or "/", f"/run/user/{uid}"} - {"/"}
    return [(home, 3) for home in homes] + [(runtime, 2) for runtime in runtimes]


def not_watched():
    """The clone, the project's cache and the temporary directory: the tests'
    own, however deep in the home they are."""
    home = os.environ.get("HOME") or pwd.getpwuid(os.getuid()).pw_dir
    cache = os.environ.get("VEXAPHONE_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.join(home, ".cache"), "vexaphone")
    return {os.path.realpath(p) for p in (os.getcwd(), cache, os.environ.get("TMPDIR") or "/tmp")}


def home_entries():
    """The entries of the watched folders, by path."""
    skipped = not_watched()
    found = set()

    def walk(folder, depth):
        try:
            entries = list(os.scandir(folder))
        except OSError:
            return  # gone, or not ours to read
        for entry in entries:
            if os.path.realpath(entry.path) in skipped:
                continue
            found.add(entry.path)
            if depth > 1 and entry.is_dir(follow_symlinks=False):
                walk(entry.path, depth - 1)

    for folder, depth in watched_folders():
        if os.path.realpath(folder) not in skipped:
            walk(folder, depth)
    return found


def alive(pid):
    """Whether the process runs: one that has ended but is not yet reaped does not."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2:].split()[0] != "Z"


def lock_holder(display):
    """The pid in an X server's lock file, or None."""
    try:
        with open(f"/tmp/.X{display}-lock") as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def listening(path):
    with socket.socket(socket.AF_UNIX) as client:
        client.settimeout(2)
        try:
            client.connect(path)
            return True
        except OSError:
            return False


def in_use_paths():
    """The files that readable processes hold open or mapped."""
    used = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                used.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
            with open(f"/proc/{pid}/maps") as maps:
                used.update(line.split(None, 5)[5].strip() for line in maps if line.count(" ") >= 5 and "/" in line)
        except (OSError, IndexError):
            pass  # gone meanwhile, or not ours to read
    return used


def stale(path, used):
    # Without root, others' processes cannot be read, and their files are not ours.
    if os.geteuid() != 0 and os.lstat(path).st_uid != os.geteuid():
        return False
    name = os.path.basename(path)
    if path.startswith("/tmp/.X11-unix/X"):
        holder = lock_holder(name[1:])
        return not (holder and alive(holder)) and not listening(path)
    if path.startswith("/tmp/.X") and path.endswith("-lock"):
        holder = lock_holder(name[2:-5])
        return not (holder and alive(holder))
    if path.startswith("/tmp/.ICE-unix/"):
        return name.isdigit() and not alive(int(name)) and not listening(path)
    return path not in used


def children():
    """This process's children, and what was reparented to it, as (pid, line)."""
    me = str(os.getpid())
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            # The command's name is in parentheses and may hold spaces.
            state, parent = stat[stat.rindex(")") + 2:].split()[:2]
            if parent != me or state == "Z":
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            found.append((int(pid), f"{pid} uid {os.stat(f'/proc/{pid}').st_uid}: {command}"))
        except (OSError, ValueError):
            pass
    return found


def ours(pid):
    """Whether a process descends from this one (orphans are reparented here)."""
    me = os.getpid()
    try:
        while pid > 1:
            if pid == me:
                return True
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            pid = int(stat[stat.rindex(")") + 2:].split()[1])
    except (OSError, ValueError):
        pass
    return False


def holders(paths):
    """The processes that hold each path: open, mapped, listening on it, or
    named in it (an X server's lock)."""
    inodes = {}
    try:
        with open("/proc/net/unix") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 8 and fields[7] in paths:
                    inodes[f"socket:[{fields[6]}]"] = fields[7]
    except OSError:
        pass
    found = {path: set() for path in paths}
    for path in paths:
        if path.endswith("-lock"):
            holder = lock_holder(os.path.basename(path)[2:-5])
            if holder:
                found[path].add(holder)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                target = inodes.get(target, target)
                if target in found:
                    found[target].add(int(pid))
        except OSError:
            pass
    return found


class Watcher(threading.Thread):
    """Tells, while the tests run, the shared files that appear as theirs or
    another program's, by the processes that hold them."""

    def __init__(self, before):
        super().__init__(daemon=True)
        self.before, self.ours, self.theirs = before, set(), set()
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(0.25):
            new = shared_files() - self.before - self.ours - self.theirs
            if new:
                for path, pids in holders(new).items():
                    if any(ours(pid) for pid in pids):
                        self.ours.add(path)
                    elif pids:
                        self.theirs.add(path)


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_leftovers():
    """Ends what is left, and what that leaves in turn, until nothing is."""
    reported = []
    deadline = time.monotonic() + 30
    while (left := children()) and time.monotonic() < deadline:
        reported += [line for _, line in left if line not in reported]
        for pid, _ in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass  # gone, or not ours to end: still reported
        time.sleep(0.1)
        reap()
    return reported


def held_by_others(paths):
    """Those of the paths (or of what is in them) that a process which is not
    the command's has open, maps or listens on: another program's."""
    inside = {}
    for path in paths:
        inside[path] = path
        for folder, _, names in os.walk(path):
            for name in names[:100]:
                inside[os.path.join(folder, name)] = path
    return {inside[path] for path, pids in holders(set(inside)).items()
            if any(not ours(pid) for pid in pids)}


def main():
    before = shared_files()
    home_before = home_entries()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"cannot become the reaper of the tests' processes: {os.strerror(ctypes.get_errno())}")
    watcher = Watcher(before)
    watcher.start()
    command = subprocess.Popen(sys.argv[1:])
    while True:
        pid, status = os.wait()  # the command, or an orphan of it that ended
        if pid == command.pid:
            code = os.waitstatus_to_exitcode(status)
            break
    command.returncode = code  # reaped here, not by Popen
    # A server told to go may take a moment to: give it that before counting.
    deadline = time.monotonic() + 5
    while children() and time.monotonic() < deadline:
        time.sleep(0.1)
        reap()
    left = end_leftovers()
    reap()
    if left:
        print("the tests left running:", *left, sep="\n  ")
        code = code or 1
    watcher.done.set()
    watcher.join()
    used = in_use_paths()
    # Another program's, seen held by it alone, is not the tests' to count.
    litter = sorted(path for path in shared_files() - before - watcher.theirs
                    if os.path.lexists(path) and stale(path, used))
    if litter:
        # A neighbour's X server in the middle of its start or its end looks
        # stale for a moment: what it holds a moment later, or takes away, is
        # not the tests' to count, nor to remove.
        time.sleep(2)
        used = in_use_paths()
        litter = [path for path in litter if os.path.lexists(path) and stale(path, used)]
    if litter:
        print("the tests left outside the temporary directory:", *litter, sep="\n  ")
        for path in litter:
            subprocess.run(["rm", "-rf", "--", path])
        code = code or 1
    new = home_entries() - home_before
    # The topmost new entries: a folder left, not each file in it.
    new = {path for path in new if os.path.dirname(path) not in new}
    left_home = sorted(new - held_by_others(new))
    if left_home:
        print("the tests left in the user's home or runtime folder (not removed):", *left_home, sep="\n  ")
        code = code or 1
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
