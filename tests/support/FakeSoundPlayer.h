#pragma once

#include "SoundPlayer.h"

#include <QStringList>

// Records every path handed to the player, and every list of clips it was
// asked to keep ready.
class FakeSoundPlayer final : public SoundPlayer {
public:
    void play(const QString& path) override { played.append(path); }
    void keepReady(const QStringList& paths) override { keptReady.append(paths); }
    QStringList played;
    QList<QStringList> keptReady;
};
