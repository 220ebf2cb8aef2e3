#pragma once

#include "SoundPlayer.h"

// Plays through sndPlaySoundA of winmm.dll, Windows' own wave player, which
// plays asynchronously and cuts off a sound still playing. The function is
// looked up by name at the first play(), so the program starts even where
// winmm is missing; it gets the path in the ANSI code page and the flags value
// 1 (SND_ASYNC) alone, returns at once, and its result is not used.
class WinMMSoundPlayer final : public SoundPlayer {
public:
    WinMMSoundPlayer() = default;
    WinMMSoundPlayer(const WinMMSoundPlayer&) = delete;
    WinMMSoundPlayer& operator=(const WinMMSoundPlayer&) = delete;
    // Stops a sound still playing, so that no wave-out thread is writing it
    // while the process is taken down: Wine's sound driver could crash the
    // exit of a run whose last clip had not ended.
    ~WinMMSoundPlayer() override;
    void play(const QString& path) override;
    // winmm reads the file at each play: there is nothing to get ready.
    void keepReady(const QStringList&) override {}

private:
    bool played_ = false;
};
