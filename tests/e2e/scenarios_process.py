"""The scenarios of the process and what it is given: descriptors closed at
its start, signals its launcher ignored, limits on file size and threads, no
locale, and signals that come close together or by the thousand."""

import errno
import os
import select
import signal
import time

from tests.e2e.scenarios import GONG_FUNDAMENTAL, edit_label, edit_label_by_actions, files_snapshot, quit_by_button
from tests.harness.board import BUTTONS, GONG, PLAYER_MODULE, SOUNDS, Role, let_in, lock_out, read_lines

EDITED = [f"Sound {i}" if i != 7 else "Drums" for i in range(1, 19)]


def launched(c, shell, **start):
    """The program started by a launcher of its own: a shell that runs the
    line `shell` (which may end in a command that runs the program, as
    "$VEXAPHONE_PROGRAM") and then becomes the program, whose process it
    stays. The program finds its folder as ever."""
    launchers = os.path.join(c.base, "launchers")
    folder = os.path.join(launchers, str(len(c.boards)))
    os.makedirs(folder)
    script = os.path.join(folder, "vexaphone")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\n{shell}\nexec "$VEXAPHONE_PROGRAM"\n')
    os.chmod(script, 0o755)
    board = c.board()
    board.dir = folder
    env = dict(start.pop("env", None) or c.desktop.env, VEXAPHONE_PROGRAM=c.file("vexaphone"))
    return board.start(env=env, **start)


def assert_only_the_files(c):
    assert sorted(os.listdir(c.dir)) == sorted(["vexaphone", PLAYER_MODULE, GONG, SOUNDS, BUTTONS]), os.listdir(c.dir)


def open_runtime_folder(c, env):
    """A runtime folder open to others, which Qt warns about at its start.
    Qt then makes a runtime folder of its own in the temporary directory:
    the scenario's own, which goes with it."""
    folder = os.path.join(c.base, "runtime-0755")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    env["XDG_RUNTIME_DIR"] = folder
    env["TMPDIR"] = os.path.join(c.base, "tmp")
    os.makedirs(env["TMPDIR"], exist_ok=True)


# Started with its error output closed, as some launchers start programs, and
# with a runtime folder that Qt warns about: the warning must not reach the
# display's connection. The window appears, and a real way out saves.
def closed_error_output(c, wayland=False):
    c.program_dir()
    if wayland:
        env = c.desktop.start_weston()
        # The compositor's socket by its full path, as the runtime folder is another.
        env["WAYLAND_DISPLAY"] = os.path.join(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"])
    else:
        env = dict(c.desktop.env)
    open_runtime_folder(c, env)
    board = launched(c, "exec 2>&-", env=env, wait_for_window=False)
    if wayland:
        board.wait_find(Role.PUSH_BUTTON, "About...", timeout=30)
        edit_label_by_actions(board, "Label of button 7", "Drums")
        os.kill(board.process.pid, signal.SIGTERM)
        assert board.wait_exit(15) == 0, board.output
    else:
        board.wait_window("Vexaphone", timeout=30)
        board.wait_find(Role.PUSH_BUTTON, "About...", timeout=20)
        edit_label(board, "Label of button 7", "Drums")
        assert quit_by_button(board) == 0, board.output
    assert read_lines(c.file(BUTTONS)) == EDITED
    assert_only_the_files(c)


# Under nohup, or as a shell's background job, a hangup or an interrupt was
# ignored before the program started: the run goes on after them, takes a
# change, and a real way out then saves it.
def ignored_at_start(c):
    c.program_dir()
    board = launched(c, "trap '' HUP INT")
    os.kill(board.process.pid, signal.SIGHUP)
    os.kill(board.process.pid, signal.SIGINT)
    # Reported to the event loop, the signals would end the run before the
    # clicks of this edit arrive.
    edit_label(board, "Label of button 7", "Drums")
    assert board.process.poll() is None, board.output
    os.kill(board.process.pid, signal.SIGTERM)
    assert board.wait_exit(15) == 0, board.output
    assert read_lines(c.file(BUTTONS)) == EDITED
    assert_only_the_files(c)


def ended_by_signals(c, save_fails, send):
    """A run with a label changed, ended by what `send` sends to its process
    (given a pidfd of it); the run's status is the save's, 0 or 1, and the
    files are the new ones, or the old ones where the save failed."""
    c.program_dir()
    board = c.board().start()
    edit_label(board, "Label of button 7", "Drums")
    before = files_snapshot(c)
    if save_fails:
        lock_out(c.dir)
    pidfd = os.pidfd_open(board.process.pid)
    try:
        result = send(pidfd)
        status = board.wait_exit(15)
    finally:
        os.close(pidfd)
        if save_fails:
            let_in(c.dir)
    assert status == (1 if save_fails else 0), (status, board.output)
    if save_fails:
        assert files_snapshot(c) == before
    else:
        assert read_lines(c.file(BUTTONS)) == EDITED
        assert read_lines(c.file(SOUNDS)) == [c.file(GONG)] * 18
    assert_only_the_files(c)
    return result


# SIGTERM, then SIGHUP a few milliseconds later, as a session's end sends
# them: the first ends the run, and the second, whenever it comes while the
# process ends, changes nothing.
def two_signals(c):
    for save_fails in (False, True):
        for gap in (0.005, 0.010, 0.015, 0.020):
            def send(pidfd):
                signal.pidfd_send_signal(pidfd, signal.SIGTERM)
                time.sleep(gap)
                signal.pidfd_send_signal(pidfd, signal.SIGHUP)
            ended_by_signals(c, save_fails, send)


def storm(pidfd, longest=20.0):
    """Termination signals one after another, as fast as they can be sent,
    until the process has ended or `longest` seconds have passed; whether it
    ended meanwhile, how many were sent, and for how long."""
    numbers = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
    ended = select.poll()
    ended.register(pidfd, select.POLLIN)
    t0 = time.monotonic()
    sent = 0
    while time.monotonic() < t0 + longest:
        if sent % 64 == 0 and ended.poll(0):
            break
        try:
            signal.pidfd_send_signal(pidfd, numbers[sent % 3])
        except ProcessLookupError:
            break
        sent += 1
    return bool(ended.poll(0)), sent, time.monotonic() - t0


def one_signal(pidfd):
    """A single SIGTERM; the time until the process has ended."""
    t0 = time.monotonic()
    signal.pidfd_send_signal(pidfd, signal.SIGTERM)
    select.select([pidfd], [], [], 15)
    return time.monotonic() - t0


# A storm of termination signals: the run ends with its own status whatever
# comes after the first, and its end does not wait for the storm to stop.
def signal_storm(c):
    alone = ended_by_signals(c, False, one_signal)  # for the note, beside the storm's
    for save_fails in (False, True):
        ended, sent, taken = ended_by_signals(c, save_fails, storm)
        assert ended, f"the process went on for as long as the storm, {sent} signals"
        print(f"signal storm, save {'failed' if save_fails else 'made'}: ended after {sent} signals, "
              f"in {taken / alone:.2f} times the time a single SIGTERM takes")


def long_sounds_file(c, size):
    """A Sounds.ini of more than `size` bytes: a long path on its last line."""
    with open(c.file(SOUNDS), "wb") as f:
        f.write(b"".join(c.file(GONG).encode() + b"\r\n" for _ in range(17)))
        f.write(b"/" + b"x" * size + b"\r\n")


# A limit on file size (ulimit -f) below the 64 MiB the sound server's
# client sizes its shared memory to: the window appears and plays sound. At
# 1 MiB, settings larger than that fail to save and the box says why, with the
# old files whole; just under 64 MiB the settings are saved.
def file_size_limit(c):
    for limit, large in ((1 << 20, True), ((64 << 20) - 1024, False)):
        c.program_dir()
        if large:
            long_sounds_file(c, limit)
        before = files_snapshot(c)
        board = launched(c, f'exec prlimit --fsize={limit} "$VEXAPHONE_PROGRAM"')
        t0 = time.monotonic()
        board.click(board.find(Role.PUSH_BUTTON, "Sound 1"))
        c.heard(t0, GONG_FUNDAMENTAL)
        edit_label(board, "Label of button 7", "Drums")
        board.click(board.find(Role.PUSH_BUTTON, "Quit"))
        if large:
            box = board.wait_find(Role.LABEL, contains=c.file(SOUNDS), timeout=20)
            assert os.strerror(errno.EFBIG) in box.name, box.name
            # A second way out ends the run at once, whatever the box offers.
            os.kill(board.process.pid, signal.SIGTERM)
            assert board.wait_exit(15) == 1, board.output
            assert files_snapshot(c) == before
        else:
            assert board.wait_exit(15) == 0, board.output
            assert read_lines(c.file(BUTTONS)) == EDITED
        assert_only_the_files(c)


# No thread to be had at the start (the user's process limit reached): the
# program says so and ends with status 1, at once, with nothing written.
def no_thread(c):
    c.program_dir()
    before = files_snapshot(c)
    board = launched(c, 'exec prlimit --nproc=1 "$VEXAPHONE_PROGRAM"', wait_for_window=False)
    assert board.wait_exit(20) == 1, board.output
    assert "thread" in board.output, board.output
    assert files_snapshot(c) == before
    assert_only_the_files(c)


# With no locale at all (a minimal system, `su -`), Qt warns at its start
# (Qt 6.8 does; with a runtime folder open to others, Qt 6.4 does too);
# with the output a pipe that nobody reads any more, that warning must not end
# the program: the window appears, and Quit saves.
def no_locale_output_closed(c):
    c.program_dir()
    env = {k: v for k, v in c.desktop.env.items() if k not in ("LANG", "LANGUAGE") and not k.startswith("LC_")}
    open_runtime_folder(c, env)
    board = c.board().start(env=env, output_closed=True)
    edit_label(board, "Label of button 7", "Drums")
    assert quit_by_button(board) == 0, board.output
    assert read_lines(c.file(BUTTONS)) == EDITED
    assert_only_the_files(c)


PLAYS_SOUND = {"file_size_limit"}

SCENARIOS = {
    "closed_error_output": closed_error_output,
    "closed_error_output_wayland": lambda c: closed_error_output(c, wayland=True),
    "ignored_at_start": ignored_at_start,
    "two_signals": two_signals,
    "signal_storm": signal_storm,
    "file_size_limit": file_size_limit,
    "no_thread": no_thread,
    "no_locale_output_closed": no_locale_output_closed,
}

