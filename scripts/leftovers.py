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
one is still in use; both are left alone."""

import ctypes
import glob
import os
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


def main():
    before = shared_files()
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
        print("the tests left outside the temporary directory:", *litter, sep="\n  ")
        for path in litter:
            subprocess.run(["rm", "-rf", "--", path])
        code = code or 1
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
