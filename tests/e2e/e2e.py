#!/usr/bin/env python3
"""Runs one end-to-end scenario on a desktop of its own.

As root (as in CI) it first makes an unprivileged user and runs the scenario as
that user, with its own copies of the program and of these scripts, since real
users do not run the program as root."""

import argparse
import fcntl
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))  # holds the package "tests"
# Each build's suite has a user of its own (CMake names it after the build), so
# two suites on one machine, or one in a chroot that shares the process list,
# never make, use or remove each other's user.
USER = os.environ.get("VEXAPHONE_E2E_USER", "vexaphone-e2e")
USER_LOCK = f"/tmp/{USER}-user.lock"
# Set in a scenario that already runs at the root of its own file system.
AT_ROOT = "VEXAPHONE_E2E_AT_FILE_SYSTEM_ROOT"

# Mounts a tmpfs of the given size, owned by the user, at the given directory,
# binds every other top-level directory of the machine into it, and runs the
# command there as the user, with that file system as "/". All of it happens
# in a mount namespace of its own, so the mounts go with its last process and
# the machine's own mounts stay as they were.
AT_ROOT_SCRIPT = r"""
root=$1 uid=$2 gid=$3 size=$4
shift 4
mount -t tmpfs -o "size=$size,mode=0755,uid=$uid,gid=$gid" vexaphone-root "$root"
for entry in /*; do
    name=${entry#/}
    if [ -L "$entry" ]; then
        ln -s "$(readlink "$entry")" "$root/$name"
    elif [ -d "$entry" ]; then
        mkdir "$root/$name"
        mount --rbind "$entry" "$root/$name"
    fi
done
exec chroot --userspec="$uid:$gid" "$root" "$@"
"""


def free_uid():
    """A system uid that no user here and no process on the machine has. A
    suite in a chroot shares the machine's process list, and what looks for
    processes by uid (Orca for another Orca of its user) must not meet another
    suite's. The search starts where this user's name points, so two suites
    making their users at once seldom pick the same."""
    used = {entry.pw_uid for entry in pwd.getpwall()}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            used.add(os.stat(f"/proc/{pid}").st_uid)
        except OSError:
            pass  # gone meanwhile
    start = int.from_bytes(USER.encode(), "big") % 800
    return next(uid for n in range(800) if (uid := 100 + (start + n) % 800) not in used)


def ensure_user():
    with open(USER_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            pwd.getpwnam(USER)
        except KeyError:
            subprocess.run(["useradd", "--system", "--uid", str(free_uid()), "--no-create-home", "--shell",
                            "/usr/sbin/nologin", USER], check=True)


def install(build, prefix):
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)


def at_file_system_root(scenario):
    from tests.e2e.scenarios import AT_FILE_SYSTEM_ROOT
    return scenario in AT_FILE_SYSTEM_ROOT and not os.environ.get(AT_ROOT)


def run_at_file_system_root(args, user, cwd, command, env):
    """Runs the scenario's command as `user`, at the root of a small file
    system of its own (see AT_ROOT_SCRIPT), through sudo when not root. It
    cannot be had otherwise, so without root or sudo the scenario fails."""
    from tests.harness.board import PLAYER_MODULE
    from tests.harness.desktop import KEPT, LOCALE
    entry = pwd.getpwnam(user)
    kept = {k: v for k, v in env.items() if k.startswith("VEXAPHONE_") or k in KEPT}
    kept.update(LOCALE)
    kept.update({AT_ROOT: "1", "HOME": entry.pw_dir, "USER": user, "LOGNAME": user})
    # The program, its player's module, the gong and the settings files, with room to spare.
    module = os.path.join(os.path.dirname(args.program), PLAYER_MODULE)
    size = os.path.getsize(args.program) + os.path.getsize(module) + os.path.getsize(args.gong) + (1 << 20)
    mount_point = tempfile.mkdtemp(prefix="vexaphone-e2e-root-")
    try:
        privileged = [] if os.geteuid() == 0 else ["sudo", "-n"]
        return subprocess.call(
            privileged + ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-ec",
                          AT_ROOT_SCRIPT, "sh", mount_point, str(entry.pw_uid), str(entry.pw_gid),
                          str(size), "/usr/bin/env", "-i", "-C", cwd]
            + [f"{k}={v}" for k, v in kept.items()] + command)
    except FileNotFoundError as error:
        print(f"{args.scenario}: mounting a file system of its own needs root or sudo: {error}",
              file=sys.stderr)
        return 1
    finally:
        os.rmdir(mount_point)


def scenario_command(args, program, gong, shots, session_manager):
    return [sys.executable, "-m", "tests.e2e.e2e", args.scenario, "--program", program, "--gong", gong,
            "--shots", shots, "--session-manager", session_manager]


def run_launcher(args, runner):
    """Installs, runs the first part, installs again over it, runs the second."""
    code = 0
    for part in ("launcher_first", "launcher_again"):
        args.scenario = part
        code = code or runner(args, install_first=True)
    return code


def run_as_user(args, install_first=False):
    from tests.harness.board import PLAYER_MODULE
    ensure_user()
    base = tempfile.mkdtemp(prefix="vexaphone-e2e-")
    os.chmod(base, 0o755)
    # The user gets its own copy of the packages: the harness and the scenarios.
    harness = os.path.join(base, "harness")
    for package in ("e2e", "harness"):
        shutil.copytree(os.path.join(ROOT, "tests", package), os.path.join(harness, "tests", package),
                        ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy2(os.path.join(ROOT, "tests", "__init__.py"), os.path.join(harness, "tests"))
    inputs = os.path.join(base, "inputs")
    os.makedirs(inputs)
    shutil.copy2(args.program, os.path.join(inputs, "vexaphone"))
    shutil.copy2(os.path.join(os.path.dirname(args.program), PLAYER_MODULE), inputs)
    shutil.copy2(args.gong, os.path.join(inputs, "tinygong.wav"))
    shutil.copy2(args.session_manager, os.path.join(inputs, "session-manager"))
    env = dict(os.environ, VEXAPHONE_E2E_AS_USER="1")
    # Sanitizer suppressions must be readable by the user too.
    for var in ("LSAN_OPTIONS",):
        if var in env and "suppressions=" in env[var]:
            parts = []
            for part in env[var].split(":"):
                if part.startswith("suppressions="):
                    copy = os.path.join(inputs, "lsan.supp")
                    shutil.copy2(part.split("=", 1)[1], copy)
                    part = "suppressions=" + copy
                parts.append(part)
            env[var] = ":".join(parts)
    shots = os.path.join(base, "shots")
    extra = []
    if install_first:
        # The installation lives on from one part to the next, as a user's does.
        args.prefix = args.prefix or tempfile.mkdtemp(prefix="vexaphone-e2e-prefix-")
        os.chmod(args.prefix, 0o755)
        install(args.build_dir, os.path.join(args.prefix, "home", ".local"))
        subprocess.run(["chown", "-R", f"{USER}:", args.prefix], check=True)
        extra = ["--prefix", os.path.join(args.prefix, "home", ".local")]
    subprocess.run(["chown", "-R", f"{USER}:", base], check=True)
    command = scenario_command(args, os.path.join(inputs, "vexaphone"), os.path.join(inputs, "tinygong.wav"),
                               shots, os.path.join(inputs, "session-manager")) + extra
    if at_file_system_root(args.scenario):
        code = run_at_file_system_root(args, USER, harness, command, env)
    else:
        code = subprocess.call(["runuser", "-u", USER, "--"] + command, env=env, cwd=harness)
    if os.path.isdir(shots):
        os.makedirs(args.shots, exist_ok=True)
        for name in os.listdir(shots):
            shutil.copy(os.path.join(shots, name), args.shots)
    shutil.rmtree(base, ignore_errors=True)
    return code


def run_here(args, install_first=False):
    if install_first:
        args.prefix = args.prefix or tempfile.mkdtemp(prefix="vexaphone-e2e-prefix-")
        install(args.build_dir, os.path.join(args.prefix, "home", ".local"))
        prefix = os.path.join(args.prefix, "home", ".local")
    else:
        prefix = args.prefix
    if at_file_system_root(args.scenario):
        user = pwd.getpwuid(os.getuid()).pw_name
        command = scenario_command(args, args.program, args.gong, args.shots, args.session_manager)
        return run_at_file_system_root(args, user, ROOT, command, os.environ)
    from tests.e2e.scenarios import SCENARIOS, Context
    from tests.harness.desktop import Desktop

    base = tempfile.mkdtemp(prefix="vexaphone-e2e-run-")
    desktop = Desktop(os.path.join(base, "desktop"))
    os.makedirs(desktop.workdir)
    context = None
    try:
        desktop.start()
        context = Context(desktop, base, args.program, args.gong, args.shots, args.scenario)
        context.prefix = prefix
        context.session_manager = args.session_manager
        SCENARIOS[args.scenario](context)
        print(f"{args.scenario}: 1 passed, 0 failed")
        return 0
    except Exception:
        traceback.print_exc()
        print(desktop.logs(), file=sys.stderr)
        if context:
            try:
                context.shot("failure")
            except Exception:
                pass
            for board in context.boards:
                if board.output:
                    print("program output:", board.output, file=sys.stderr)
        print(f"{args.scenario}: 0 passed, 1 failed")
        return 1
    finally:
        if context:
            context.cleanup()
        desktop.stop()
        shutil.rmtree(base, ignore_errors=True)


def run_here_apart(args, install_first=False):
    """run_here in a process of its own: pyatspi keeps the first accessibility
    bus it met, so a second desktop in the same process is not seen."""
    args.prefix = args.prefix or tempfile.mkdtemp(prefix="vexaphone-e2e-prefix-")
    command = [sys.executable, "-m", "tests.e2e.e2e", args.scenario, "--program", args.program,
               "--gong", args.gong, "--shots", args.shots, "--session-manager", args.session_manager,
               "--prefix", args.prefix]
    if args.build_dir:
        command += ["--build-dir", args.build_dir]
    if install_first:
        command.append("--install-first")
    return subprocess.call(command, cwd=ROOT)


def main():
    if sys.argv[1:] == ["--list"]:
        # The scenarios CTest runs, one a line; "sound" marks those that play
        # sound, which run again on PipeWire, "unsanitized" those that the
        # sanitizers' own runtime cannot run.
        from tests.e2e.scenarios import PLAYS_SOUND, SCENARIOS
        from tests.e2e.scenarios_end import NOT_UNDER_SANITIZERS
        for name in SCENARIOS:
            if not name.startswith("launcher_"):
                print(name + (" sound" if name in PLAYS_SOUND else "")
                      + (" unsanitized" if name in NOT_UNDER_SANITIZERS else ""))
        print("launcher")
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario")
    parser.add_argument("--program", required=True)
    parser.add_argument("--gong", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--build-dir", help="the build to install, for the launcher scenario")
    parser.add_argument("--prefix", help="an installation made before this part")
    parser.add_argument("--session-manager", required=True, help="the test's XSMP session manager")
    parser.add_argument("--install-first", action="store_true", help="install the build into the prefix first")
    args = parser.parse_args()
    as_root = os.geteuid() == 0 and not os.environ.get("VEXAPHONE_E2E_AS_USER")
    # run_launcher renames the scenario to its parts as it runs them.
    launcher = args.scenario == "launcher"
    try:
        if launcher:
            return run_launcher(args, run_as_user if as_root else run_here_apart)
        return (run_as_user if as_root else run_here)(args, install_first=args.install_first)
    finally:
        if launcher and args.prefix:
            shutil.rmtree(args.prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
