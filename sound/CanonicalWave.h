#pragma once

#include "WaveLayout.h"

#include <cstdint>
#include <vector>

// A clip as the decoder is shown it: a header of our own making (RIFF, RIFX
// for big-endian clips, RF64 where the audio is too long for RIFF) holding the
// clip's format chunk, its fact chunk where it has one, and one audio chunk of
// the audio's real size, followed by the clip's audio bytes and, where their
// count is odd, a pad byte. The decoder's header parser has looped for ever
// on chunks of users' files; it never sees one.
class CanonicalWave {
public:
    CanonicalWave(const WaveLayout& layout, ReadAt readAt);

    const std::vector<unsigned char>& header() const { return header_; }
    std::uint64_t length() const { return length_; }

    // Copies up to `size` bytes at `offset`; gives how many, 0 at the end or
    // when a read of the clip fails.
    std::uint64_t read(std::uint64_t offset, void* buffer, std::uint64_t size) const;

private:
    ReadAt readAt_;
    std::uint64_t audioOffset_;
    std::uint64_t audioSize_;
    std::uint64_t length_;
    std::vector<unsigned char> header_;
};
