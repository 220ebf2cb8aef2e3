#!/usr/bin/env python3
"""Makes (make) or removes (remove) the unprivileged user that the end-to-end
scenarios run as when the suite runs as root. CTest runs these once before and
once after all scenarios, so the machine is left without the user.

Every scenario ends what it started, so the removal kills nothing: a process of
the user that outlives the scenarios is a fault of the suite and is reported.
Processes of the same uid that live under another root (a chroot's suite whose
user got the same number) are not ours and do not count."""

import os
import pwd
import subprocess
import sys
import time

from tests.e2e.e2e import USER, USER_LOCK, ensure_user


def ours(uid):
    """The user's processes under this process's own root directory."""
    here = os.stat("/")
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.stat(f"/proc/{pid}").st_uid != uid:
                continue
            root = os.stat(f"/proc/{pid}/root/")
            if (root.st_dev, root.st_ino) == (here.st_dev, here.st_ino):
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")
                found.append(f"{pid} {command}")
        except OSError:
            pass  # gone meanwhile
    return found


def forget_lock():
    if os.path.exists(USER_LOCK):
        os.remove(USER_LOCK)


if os.geteuid() != 0:
    print("not root: the scenarios run as the current user")
    sys.exit(0)
if sys.argv[1] == "make":
    # The X and ICE socket folders, as the system makes them at boot: else the
    # first of the user's servers makes one, owned by a user about to go.
    for shared in ("/tmp/.X11-unix", "/tmp/.ICE-unix"):
        if not os.path.isdir(shared):
            os.makedirs(shared, exist_ok=True)
            os.chmod(shared, 0o1777)
    ensure_user()
    sys.exit(0)
try:
    uid = pwd.getpwnam(USER).pw_uid
except KeyError:
    forget_lock()
    sys.exit(0)
# A scenario's last processes may still be on their way out: wait for them.
deadline = time.monotonic() + 30
while ours(uid) and time.monotonic() < deadline:
    time.sleep(0.1)
left = ours(uid)
# -f: userdel refuses while any process has the uid, also one under another root.
subprocess.run(["userdel", "-f", USER], capture_output=True, check=True)
forget_lock()
if left:
    sys.exit(f"the scenarios left processes of {USER} running:\n" + "\n".join(left))
