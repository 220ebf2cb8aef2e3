#pragma once

#include "SoundPlayer.h"

#include <memory>

class DecoderThreads;

// Plays wave files through PulseAudio (or PipeWire's pulse server). Each clip
// is opened and decoded with libsndfile on a decoding thread, a little ahead
// of the server, so play() never waits for the disk. One connection to the
// sound server lives for the whole run; when there is no server, play() does
// nothing and the next play() tries to connect again.
class PulseSoundPlayer final : public SoundPlayer {
public:
    PulseSoundPlayer();
    ~PulseSoundPlayer() override;
    PulseSoundPlayer(const PulseSoundPlayer&) = delete;
    PulseSoundPlayer& operator=(const PulseSoundPlayer&) = delete;

    void play(const QString& path) override;

private:
    struct Job;
    struct Impl;
    std::shared_ptr<Impl> d;
    std::unique_ptr<DecoderThreads> decoders_;
};
