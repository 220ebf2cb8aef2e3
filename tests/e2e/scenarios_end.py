"""The run's end when something is short or in the way: a save that fails and
is tried again, a failed save's reason where no box can tell it, a click with
no memory to be had, and a save with few descriptors left."""

import fcntl
import os
import signal
import subprocess
import time

from tests.harness.board import BUTTONS, GONG, SOUNDS, Role, let_in, lock_out, read_lines
from tests.harness.desktop import wait_for

LABELS_WITH_DRUMS = [f"Sound {i}" if i != 7 else "Drums" for i in range(1, 19)]


def _scenarios():
    # Late, since scenarios.py imports this module to register what it holds.
    from tests.e2e import scenarios
    return scenarios


def wait_failure_box(c, board):
    return board.wait_find(Role.LABEL, contains=c.file(SOUNDS), timeout=20)


def running(board):
    return board.process.poll() is None


# A failed save at Quit, tried again: Retry while the folder still takes
# nothing gives a new box, and the run goes on; once the folder is let in
# again, Retry saves what the run changed, and the run ends with 0.
def failed_save_retry(c):
    c.program_dir()
    board = c.board().start()
    _scenarios().edit_label(board, "Label of button 7", "Drums")
    lock_out(c.dir)
    try:
        board.click(board.find(Role.PUSH_BUTTON, "Quit"))
        wait_failure_box(c, board)
        c.shot("save-error-retry")
        board.click(board.find(Role.PUSH_BUTTON, "Retry"))
        wait_failure_box(c, board)
        assert running(board), board.output
        assert read_lines(c.file(BUTTONS))[6] == "Sound 7"
    finally:
        let_in(c.dir)
    board.click(board.wait_find(Role.PUSH_BUTTON, "Retry"))
    assert board.wait_exit(10) == 0, board.output
    assert read_lines(c.file(BUTTONS)) == LABELS_WITH_DRUMS
    assert read_lines(c.file(SOUNDS)) == [c.file(GONG)] * 18


def main_thread_waits_to_write(pid):
    """Whether the program's UI thread waits in a poll of one descriptor:
    for room on its error output, not in its event loop's poll of many."""
    try:
        with open(f"/proc/{pid}/task/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 2 and fields[0] == "7" and int(fields[2], 16) == 1


# A failed save's reason where no box tells it: a termination signal, which
# shows none, and a second one while its save waits for another program's
# lock (SIGTERM then SIGHUP, as a session's end sends them); Quit, then
# SIGTERM taking the box down before it is answered; the X server killed
# under the box, or during that wait; and an error output that is a pipe
# already full, read only once the program waits for room. Each time
# the run ends with a failure status and the reason, naming the file, is on
# the error output.
def failed_save_told(c, how):
    c.program_dir()
    before = _scenarios().files_snapshot(c)
    board = c.board()
    if how == "full output":
        start_with_full_output(board)
    else:
        board.start()
    holder = None
    if how in ("X server killed during the wait", "SIGTERM, then SIGHUP"):
        # Another program holds the save file locked: the save waits for it,
        # then gives up.
        holder = open(c.file(SOUNDS) + ".saving", "w")
        fcntl.flock(holder, fcntl.LOCK_EX)
    else:
        lock_out(c.dir)
    try:
        pid = board.process.pid
        if how == "X server killed during the wait":
            board.click(board.find(Role.PUSH_BUTTON, "Quit"))
            wait_for(lambda: holds_open(pid, c.file(SOUNDS) + ".saving"), 20, "the save to wait for the lock")
            c.desktop.kill_x_server()
        elif how in ("quit, then SIGTERM", "X server killed under the box"):
            board.click(board.find(Role.PUSH_BUTTON, "Quit"))
            wait_failure_box(c, board)
            if how == "X server killed under the box":
                c.desktop.kill_x_server()
            else:
                os.kill(pid, signal.SIGTERM)
        elif how == "SIGTERM, then SIGHUP":
            # As a session's end sends them, the second while the first one's save is still on.
            os.kill(pid, signal.SIGTERM)
            wait_for(lambda: holds_open(pid, c.file(SOUNDS) + ".saving"), 20, "the save to wait for the lock")
            os.kill(pid, signal.SIGHUP)
        else:
            os.kill(pid, signal.SIGTERM)
        if how == "full output":
            wait_for(lambda: main_thread_waits_to_write(pid) or not running(board), 20,
                     "the program to wait for room on its error output")
            board.read_all_along()
        status = board.wait_exit(10)
    finally:
        if holder:
            holder.close()
            os.remove(c.file(SOUNDS) + ".saving")
        else:
            let_in(c.dir)
    assert status == 1 or (how.startswith("X server killed") and status > 0), (status, board.output)
    told = [line for line in board.output.splitlines() if "could not save its settings" in line]
    assert len(told) == 1, board.output
    assert c.file(SOUNDS) in board.output or c.file(BUTTONS) in board.output, board.output
    assert _scenarios().files_snapshot(c) == before


def holds_open(pid, path):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def start_with_full_output(board):
    """Starts the program with its output a pipe that is full and that
    nobody reads yet; read_all_along() starts reading it."""
    import threading
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"." * 65536)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    board.output = ""
    board.process = subprocess.Popen([os.path.join(board.dir, "vexaphone")], cwd=board.desktop.env["HOME"],
                                     env=board.desktop.env, stdout=write_end, stderr=subprocess.STDOUT)
    os.close(write_end)
    pipe = os.fdopen(read_end, "r", errors="replace")

    def read_all_along():
        board.reader = threading.Thread(target=board._read, args=(pipe,), daemon=True)
        board.reader.start()
    board.read_all_along = read_all_along
    board.wait_window("Vexaphone")
    wait_for(lambda: board.find(Role.PUSH_BUTTON, "About..."), 20, "the main window's controls")


def address_space_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmSize:"))


# A click when no memory can be had: with the address space held at what the
# program has mapped now, a click on a sound button plays nothing and ends
# nothing; once memory can be had again, the next click is heard, and Quit
# saves what the run changed.
def click_without_memory(c):
    c.program_dir()
    board = c.board().start()
    _scenarios().edit_label(board, "Label of button 7", "Drums")
    pid = board.process.pid
    t0 = time.monotonic()
    board.click(board.find(Role.PUSH_BUTTON, "Sound 1"))
    c.heard(t0, _scenarios().GONG_FUNDAMENTAL)  # a first click: the player's threads are there
    wait_for(lambda: c.desktop.recorder.loudest(time.monotonic() - 0.5, _scenarios().GONG_FUNDAMENTAL) < 0.005,
             20, "the gong to end")
    # A little room above what is mapped: less than a clip's ring needs.
    limit = (address_space_kib(pid) + 64) * 1024
    subprocess.run(["prlimit", f"--pid={pid}", f"--as={limit}:unlimited"], check=True)
    try:
        for _ in range(3):
            board.click(board.find(Role.PUSH_BUTTON, "Sound 2"))
        # The clicks are handled once the window answers again.
        assert board.wait_find(Role.PUSH_BUTTON, "About...") is not None
        assert running(board), board.output
    finally:
        if running(board):
            subprocess.run(["prlimit", f"--pid={pid}", "--as=unlimited:unlimited"], check=True)
    assert running(board), board.output
    t0 = time.monotonic()
    board.click(board.find(Role.PUSH_BUTTON, "Sound 3"))
    c.heard(t0, _scenarios().GONG_FUNDAMENTAL)
    assert _scenarios().quit_by_button(board) == 0, board.output
    assert read_lines(c.file(BUTTONS)) == LABELS_WITH_DRUMS


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


# A failed save with the descriptor limit just above what the idle program
# holds: the box still comes, Cancel ends the run with 1, and its reason
# names the file.
def failed_save_few_descriptors(c):
    c.program_dir()
    board = c.board().start()
    pid = board.process.pid
    held = open_descriptors(pid)
    subprocess.run(["prlimit", f"--pid={pid}", f"--nofile={held + 1}:{held + 1}"], check=True)
    lock_out(c.dir)
    try:
        board.click(board.find(Role.PUSH_BUTTON, "Quit"))
        wait_failure_box(c, board)
        board.click(board.find(Role.PUSH_BUTTON, "Cancel"))
        status = board.wait_exit(10)
    finally:
        let_in(c.dir)
    assert status == 1, (status, board.output)


# Under a session manager, a checkpoint alone (no logout, so only the
# toolkit's request for what a restart needs): the program asks not to be
# started again at the next login, and writes nothing.
def session_checkpoint_restart_hint(c):
    c.program_dir()
    manager = _scenarios().SessionManager(c)
    try:
        board = c.board().start()
        manager.wait_line("registered")
        before = _scenarios().files_snapshot(c)
        manager.lines.clear()
        manager.send("checkpoint")
        manager.wait_line("save-done 1")
        assert manager.wait_line("restart-hint") == "restart-hint 3", manager.lines  # SmRestartNever
        assert _scenarios().files_snapshot(c) == before
        assert _scenarios().quit_by_button(board) == 0, board.output
    finally:
        manager.stop()


PLAYS_SOUND = {"click_without_memory"}
# Limits that the sanitizers' runtime itself cannot run under: AddressSanitizer
# ends the process at the first allocation it cannot make, by design, and
# UndefinedBehaviorSanitizer's type check fails at the descriptor limit. The
# werror leg runs them.
NOT_UNDER_SANITIZERS = {"click_without_memory", "failed_save_few_descriptors"}

SCENARIOS = {
    "failed_save_retry": failed_save_retry,
    "failed_save_told_sigterm": lambda c: failed_save_told(c, "SIGTERM"),
    "failed_save_told_quit_then_sigterm": lambda c: failed_save_told(c, "quit, then SIGTERM"),
    "failed_save_told_sigterm_then_sighup": lambda c: failed_save_told(c, "SIGTERM, then SIGHUP"),
    "failed_save_told_x_server_killed": lambda c: failed_save_told(c, "X server killed under the box"),
    "failed_save_told_x_server_killed_waiting": lambda c: failed_save_told(c, "X server killed during the wait"),
    "failed_save_told_full_output": lambda c: failed_save_told(c, "full output"),
    "click_without_memory": click_without_memory,
    "failed_save_few_descriptors": failed_save_few_descriptors,
    "session_checkpoint_restart_hint": session_checkpoint_restart_hint,
}
