#include "ButSoundAction.h"

#include "OpenerDialogue.h"
#include "SingleLineText.h"
#include "SoundBoard.h"
#include "SoundPlayer.h"

int CheckBoxValue(Qt::CheckState state) {
    switch (state) {
    case Qt::Unchecked:
        return PlayMode;
    case Qt::Checked:
        return ChooseMode;
    case Qt::PartiallyChecked:
        return GrayedMode;
    }
    return GrayedMode;
}

void ButSoundAction(SoundBoard& board, int i, int mode, SoundPlayer& player,
                    OpenerDialogue& dialogue) {
    const QString oldPath = board.ButSounds(i);
    if (mode == PlayMode) {
        player.play(board.ButSounds(i));
    } else if (mode == ChooseMode) {
        try {
            dialogue.ShowOpen();
            // "Sounds.ini" cannot hold a name with a line end: no choice, then.
            const QString chosen = dialogue.FileName();
            if (!HoldsLineEnd(chosen))
                board.ButSounds(i) = chosen;
        } catch (...) {
            // Any failure of the dialog counts as a cancel.
        }
    }
    if (board.ButSounds(i).isEmpty())
        board.ButSounds(i) = oldPath;
}
