#include "VirtualWaveFile.h"

#include <cstdio>

std::int64_t VirtualWaveFile::seek(std::int64_t offset, int whence) {
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = position_;
    else if (whence == SEEK_END)
        base = wave_.length();
    else if (whence != SEEK_SET)
        return -1;
    // In unsigned arithmetic, so a negative offset before the start wraps to
    // a huge position and is refused like one past the end.
    const std::uint64_t target = base + std::uint64_t(offset);
    if (target > wave_.length())
        return -1;
    position_ = target;
    return std::int64_t(target);
}

std::uint64_t VirtualWaveFile::read(void* buffer, std::int64_t size) {
    if (size <= 0)
        return 0;
    const std::uint64_t got = wave_.read(position_, buffer, std::uint64_t(size));
    position_ += got;
    return got;
}
