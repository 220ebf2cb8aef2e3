#include "ButSoundAction.h"

#include "OpenerDialogue.h"
#include "SingleLineText.h"
#include "SoundBoard.h"
#include "SoundPlayer.h"

ButSoundMode checkBoxValue(Qt::CheckState state) {
    switch (state) {
    case Qt::Unchecked:
        return ButSoundMode::PlayMode;
    case Qt::Checked:
        return ButSoundMode::ChooseMode;
    case Qt::PartiallyChecked:
        return ButSoundMode::GrayedMode;
    }
    // Reached only by a value outside the three states; ButSoundAction then neither plays nor
    // chooses.
    return ButSoundMode::GrayedMode;
}

void ButSoundAction(SoundBoard& board, int i, ButSoundMode mode, SoundPlayer& player,
                    OpenerDialogue& dialogue) {
    const QString oldPath = board.ButSounds(i);
    if (mode == ButSoundMode::PlayMode) {
        player.play(board.ButSounds(i));
    } else if (mode == ButSoundMode::ChooseMode) {
        try {
            dialogue.ShowOpen();
            // "Sounds.ini" cannot hold a name with a line end: no choice, then.
            const QString chosen = dialogue.FileName();
            if (!holdsLineEnd(chosen))
                board.ButSounds(i) = chosen;
        } catch (...) {
            // Any failure of the dialog counts as a cancel.
        }
    }
    if (board.ButSounds(i).isEmpty())
        board.ButSounds(i) = oldPath;
    if (mode == ButSoundMode::ChooseMode && board.ButSounds(i) != oldPath)
        KeepButSoundsReady(board, player);
}

void KeepButSoundsReady(const SoundBoard& board, SoundPlayer& player) {
    QStringList paths;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        paths << board.ButSounds(i);
    player.keepReady(paths);
}
