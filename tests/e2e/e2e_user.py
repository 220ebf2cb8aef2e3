#!/usr/bin/env python3
"""Makes (make) or removes (remove) the unprivileged user that the end-to-end
scenarios run as when the suite runs as root. CTest runs these once before and
once after all scenarios, so the machine is left without the user."""

import os
import pwd
import subprocess
import sys
import time

from tests.e2e.e2e import USER, USER_LOCK, ensure_user

if os.geteuid() != 0:
    print("not root: the scenarios run as the current user")
    sys.exit(0)
if sys.argv[1] == "make":
    ensure_user()
else:
    try:
        pwd.getpwnam(USER)
    except KeyError:
        if os.path.exists(USER_LOCK):
            os.remove(USER_LOCK)
        sys.exit(0)
    # Every scenario has ended: whatever of its desktop lingers goes with the user.
    for attempt in range(20):
        subprocess.run(["pkill", "-KILL", "-u", USER], capture_output=True)
        if subprocess.run(["userdel", USER], capture_output=True).returncode == 0:
            if os.path.exists(USER_LOCK):
                os.remove(USER_LOCK)
            sys.exit(0)
        time.sleep(0.25)
    sys.exit(f"could not remove the user {USER}")
