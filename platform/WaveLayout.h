#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The widest formats the decoder is shown: beyond what any sound server plays.
inline constexpr unsigned WaveMaxChannels = 32;
inline constexpr unsigned WaveMaxRate = 384000;

// Reads exactly `size` bytes at `offset` into `buffer`, or returns false.
using ReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::size_t size)>;

// What a file's chunk layout lets the decoder see. libsndfile's parser can
// loop for ever on chunks whose sizes do not fit the file, so it is shown only
// files of the wave family (RIFF, RIFX or RF64 with WAVE) whose chunks up to
// the audio fit, and only up to the first damaged chunk after the audio.
struct WaveLayout {
    bool playable = false;
    std::uint64_t length = 0; // the bytes, from the file's start, that may be decoded
    // An audio chunk whose size does not fit the file (a streaming writer left
    // it at 0 or at its maximum, or the file was cut off) is shown with the
    // size it has: each patch's bytes, at its offset, replace a size field.
    struct Patch {
        std::uint64_t offset = 0;
        unsigned char bytes[8] = {};
        int length = 0;
    };
    Patch patches[2];
    int patchCount = 0;
};

WaveLayout CheckWaveLayout(std::uint64_t fileSize, const ReadAt& readAt);
