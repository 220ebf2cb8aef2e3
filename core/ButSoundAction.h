#pragma once

#include <QtCore/qnamespace.h>

class OpenerDialogue;
class SoundBoard;
class SoundPlayer;

// The check box's value as the sound button action reads it: 0 clear (play),
// 1 ticked (choose), 2 grayed (nothing). Qt numbers its states otherwise.
// The program's check box has two states and is never grayed; the third is
// here so that every state a check box can take maps to an action, and the
// one it cannot reach does nothing rather than play or open the dialog.
enum class ButSoundMode { PlayMode = 0, ChooseMode = 1, GrayedMode = 2 };
ButSoundMode checkBoxValue(Qt::CheckState state);

// What a click on sound button i does: in PlayMode it hands the slot's path to
// the player; in ChooseMode it lets the user pick a new file for the slot. A
// choice that comes back empty or holds a line end, or any error of the dialog,
// keeps the old path.
// A choice hands the player the board's clips anew (KeepButSoundsReady).
void ButSoundAction(SoundBoard& board, int i, ButSoundMode mode, SoundPlayer& player,
                    OpenerDialogue& dialogue);

// Tells the player the eighteen clips the next clicks may play, so that it
// can have them ready before the first click.
void KeepButSoundsReady(const SoundBoard& board, SoundPlayer& player);
