#pragma once

#include "SoundPlayer.h"

// Plays through sndPlaySoundA of winmm.dll, as the board has always done on
// Windows: the function is looked up by name at the first play(), gets the path
// in the ANSI code page and the flags value 1 (SND_ASYNC) alone, returns at
// once, and its result is not used.
class WinMMSoundPlayer final : public SoundPlayer {
public:
    void play(const QString& path) override;
};
