// The clip path as the player takes it: the chunk check, then libsndfile over
// the part of the file it allows, decoded to the end. Run with a time limit per
// input, so an input that makes the decoder loop fails the run.
#include "ClipReader.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ReadAt readAt = [data, size](std::uint64_t offset, void* buffer, std::size_t n) {
        if (offset > size || n > size - offset)
            return false;
        std::memcpy(buffer, data + offset, n);
        return true;
    };
    const auto reader = ClipReader::open(size, readAt, nullptr);
    if (!reader)
        return 0;
    std::vector<float> block(std::size_t(1024) * std::size_t(reader->channels()));
    std::int64_t total = 0;
    while (const std::int64_t n = reader->read(block.data(), 1024)) {
        for (std::size_t i = 0; i < std::size_t(n) * std::size_t(reader->channels()); ++i)
            if (!(block[i] >= -1.0f && block[i] <= 1.0f))
                __builtin_trap(); // every sample reaches the server in range
        total += n;
        if (total > (std::int64_t(1) << 24))
            break; // a huge claimed length of silence proves nothing more
    }
    return 0;
}
