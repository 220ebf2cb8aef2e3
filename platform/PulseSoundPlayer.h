#pragma once

#include "SoundPlayer.h"

#include <memory>

// Plays wave files through PulseAudio, decoding them with libsndfile as they
// stream. One connection to the sound server lives for the whole run; when there
// is no server, play() does nothing and the next play() tries to connect again.
class PulseSoundPlayer final : public SoundPlayer {
public:
    PulseSoundPlayer();
    ~PulseSoundPlayer() override;
    PulseSoundPlayer(const PulseSoundPlayer&) = delete;
    PulseSoundPlayer& operator=(const PulseSoundPlayer&) = delete;

    void play(const QString& path) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
