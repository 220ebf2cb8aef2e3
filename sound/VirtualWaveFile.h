#pragma once

#include "CanonicalWave.h"

#include <cstdint>

// A CanonicalWave read as a file with a position, as the decoder's virtual
// I/O reads it. The decoder may ask for any offset at all: positions beyond
// the end are refused and leave the position where it was.
class VirtualWaveFile {
public:
    explicit VirtualWaveFile(const CanonicalWave& wave) : wave_(wave) {}

    std::uint64_t length() const { return wave_.length(); }
    std::uint64_t tell() const { return position_; }
    // As lseek: whence is SEEK_SET, SEEK_CUR or SEEK_END. Gives the new
    // position, or -1 for one outside the file.
    std::int64_t seek(std::int64_t offset, int whence);
    // Reads up to size bytes at the position and moves past them; gives how
    // many, fewer at the end of the file.
    std::uint64_t read(void* buffer, std::int64_t size);

private:
    const CanonicalWave& wave_;
    std::uint64_t position_ = 0;
};
