// The clip path as the player takes it: the chunk walk, then libsndfile over
// the canonical wave made of it, decoded to the end. Run with a time limit per
// input, so an input that makes the decoder loop fails the run, and with a
// check that libsndfile is handed a header of ours and nothing of the input's
// but its audio.
#include "ClipReader.h"

#include <cstring>
#include <vector>

namespace {

std::uint32_t u32(const unsigned char* p, bool big) {
    return big ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                     p[3]
               : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 |
                     p[0];
}

// The container, an optional ds64 (RF64 only), "fmt ", an optional "fact" of
// 4 bytes, and "data" last, which the header ends with.
bool isOurHeader(const std::vector<unsigned char>& h) {
    if (h.size() < 12 + 8 + 16 + 8 || std::memcmp(h.data() + 8, "WAVE", 4) != 0)
        return false;
    const bool big = std::memcmp(h.data(), "RIFX", 4) == 0;
    const bool rf64 = std::memcmp(h.data(), "RF64", 4) == 0;
    if (!big && !rf64 && std::memcmp(h.data(), "RIFF", 4) != 0)
        return false;
    std::size_t pos = 12;
    if (rf64) {
        if (std::memcmp(h.data() + pos, "ds64", 4) != 0 || u32(h.data() + pos + 4, false) != 28)
            return false;
        pos += 36;
    }
    if (std::memcmp(h.data() + pos, "fmt ", 4) != 0)
        return false;
    const std::uint32_t format = u32(h.data() + pos + 4, big);
    pos += 8 + format + (format & 1);
    if (pos + 8 <= h.size() && std::memcmp(h.data() + pos, "fact", 4) == 0) {
        if (u32(h.data() + pos + 4, big) != 4)
            return false;
        pos += 12;
    }
    return pos + 8 == h.size() && std::memcmp(h.data() + pos, "data", 4) == 0;
}

} // namespace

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
    if (!isOurHeader(reader->shownHeader()))
        __builtin_trap(); // the decoder was shown something of the input's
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
