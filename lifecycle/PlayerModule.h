#pragma once

#include "SoundPlayer.h"

#include <QString>
#include <memory>

// Loads the player's module from the program's directory and makes its player.
// A module that is missing, or that is not one (another build's, a damaged
// file), gives no player: the clicks play nothing, and the reason is written
// once to the error output.
class PlayerModule {
public:
    static std::unique_ptr<SoundPlayer> load(const QString& programDir);
    static QString path(const QString& programDir);
};
