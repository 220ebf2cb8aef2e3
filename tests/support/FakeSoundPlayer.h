#pragma once

#include "SoundPlayer.h"

#include <QStringList>

// Records every path handed to the player.
class FakeSoundPlayer final : public SoundPlayer {
public:
    void play(const QString& path) override { played.append(path); }
    QStringList played;
};
