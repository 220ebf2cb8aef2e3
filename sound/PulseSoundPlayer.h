#pragma once

#include "SoundPlayer.h"

#include <cstddef>
#include <memory>

class ClipHeads;
class DecoderThreads;

// Plays wave files through PulseAudio (or PipeWire's pulse server). Each clip
// is opened and decoded with libsndfile on a decoding thread, a little ahead
// of the server, so play() never waits for the disk. One connection to the
// sound server lives for the whole run; when there is no server, play() does
// nothing and the next play() tries to connect again.
//
// The first moments of the clips it is told to keep ready are decoded ahead
// into memory (ClipHeads), so that a click's first sound is written to the
// stream at once, while the decoder opens the file for the rest, which
// follows the head from the frame after it.
class PulseSoundPlayer final : public SoundPlayer {
public:
    PulseSoundPlayer();
    ~PulseSoundPlayer() override;
    PulseSoundPlayer(const PulseSoundPlayer&) = delete;
    PulseSoundPlayer& operator=(const PulseSoundPlayer&) = delete;

    void play(const QString& path) override;
    void keepReady(const QStringList& paths) override;

    std::size_t headBytes() const; // what the heads held ahead take now
    bool holdsHeadOf(const QString& path) const;

private:
    struct Job;
    struct Impl;
    std::shared_ptr<Impl> d;
    std::unique_ptr<DecoderThreads> decoders_;
    std::unique_ptr<ClipHeads> heads_;
};
