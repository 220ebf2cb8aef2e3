"""The start with the player's module missing or damaged: the program still
starts and answers, its clicks play nothing, and its error output says once
which module it could not load."""

import os

from tests.harness.board import PLAYER_MODULE, Role


def without_player_module(c, damaged):
    c.program_dir()
    module = os.path.join(c.dir, PLAYER_MODULE)
    if damaged:
        with open(module, "r+b") as f:
            f.truncate(os.path.getsize(module) // 64)  # a download broken off
    else:
        os.remove(module)
    from tests.e2e.scenarios import quit_by_button  # here: that module imports this one at its end
    board = c.board().start()
    board.wait_window("Vexaphone")
    for _ in range(2):
        board.click(board.wait_find(Role.PUSH_BUTTON, "Sound 1"))
    # Still answering: the label editor opens and closes, and Quit saves and ends.
    board.click(board.find(Role.PUSH_BUTTON, "Edit button labels..."))
    board.click(board.wait_find(Role.PUSH_BUTTON, "Done"))
    assert quit_by_button(board) == 0, board.output
    assert [module in line for line in board.output.splitlines()].count(True) == 1, board.output


SCENARIOS = {
    "without_player_module": lambda c: without_player_module(c, damaged=False),
    "damaged_player_module": lambda c: without_player_module(c, damaged=True),
}
PLAYS_SOUND = set()
