#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads exactly `size` bytes at `offset` into `buffer`, or returns false.
using ReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::size_t size)>;

// What a file's chunk layout lets the decoder see. libsndfile's parser can
// loop for ever on chunks whose sizes do not fit the file, so it is shown only
// files of the wave family (RIFF, RIFX or RF64 with WAVE) whose chunks up to
// the audio fit, and only up to the first damaged chunk after the audio.
struct WaveLayout {
    bool playable = false;
    std::uint64_t length = 0; // the bytes, from the file's start, that may be decoded
    // An audio chunk that a streaming writer left with the size 0 is shown
    // with the size it has: these four bytes, at this offset, replace the field.
    std::uint64_t sizeFieldOffset = 0;
    unsigned char sizeField[4] = {};
    bool patchSizeField = false;
};

WaveLayout CheckWaveLayout(std::uint64_t fileSize, const ReadAt& readAt);
