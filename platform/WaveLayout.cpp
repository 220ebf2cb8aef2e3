#include "WaveLayout.h"

#include <cstring>

namespace {

// Far more chunks than any real clip holds; a file of millions of tiny chunks
// is cut off here rather than walked for minutes.
constexpr int MaxChunks = 4096;

// Playable, from the file's start up to `length`.
WaveLayout upTo(std::uint64_t length) {
    WaveLayout layout;
    layout.playable = true;
    layout.length = length;
    return layout;
}

struct Chunk {
    char id[4];
    std::uint64_t size;
};

class Walker {
public:
    Walker(std::uint64_t fileSize, const ReadAt& readAt) : fileSize_(fileSize), readAt_(readAt) {}

    WaveLayout check() {
        unsigned char header[12];
        if (fileSize_ < sizeof header || !readAt_(0, header, sizeof header))
            return {};
        if (std::memcmp(header + 8, "WAVE", 4) != 0)
            return {};
        if (std::memcmp(header, "RIFX", 4) == 0)
            bigEndian_ = true;
        else if (std::memcmp(header, "RF64", 4) == 0)
            rf64_ = true;
        else if (std::memcmp(header, "RIFF", 4) != 0)
            return {};
        return walk(12);
    }

private:
    std::uint16_t u16(const unsigned char* p) const {
        return std::uint16_t(bigEndian_ ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const unsigned char* p) const {
        return bigEndian_ ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                std::uint32_t(p[2]) << 8 | p[3]
                          : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                                std::uint32_t(p[1]) << 8 | p[0];
    }
    std::uint64_t u64(const unsigned char* p) const {
        return std::uint64_t(u32(p + 4)) << 32 | u32(p); // RF64 is little-endian
    }

    bool readChunk(std::uint64_t pos, Chunk& chunk, std::uint32_t& rawSize) const {
        unsigned char bytes[8];
        if (pos + 8 > fileSize_ || !readAt_(pos, bytes, 8))
            return false;
        std::memcpy(chunk.id, bytes, 4);
        rawSize = u32(bytes + 4);
        chunk.size = rawSize;
        return true;
    }

    // A list's sub-chunks must lie inside it, as the list must in the file.
    bool listFits(std::uint64_t start, std::uint64_t size) const {
        if (size < 4)
            return false;
        const std::uint64_t end = start + size;
        std::uint64_t pos = start + 4;
        for (int n = 0; pos + 8 <= end; ++n) {
            Chunk sub{};
            std::uint32_t raw = 0;
            if (n >= MaxChunks || !readChunk(pos, sub, raw) || sub.size > end - pos - 8)
                return false;
            pos += 8 + sub.size + (sub.size & 1);
        }
        return true;
    }

    // The format must describe something playable: a decoder shown zero
    // channels or a rate of zero can spin on it.
    bool formatPlayable(std::uint64_t pos, std::uint64_t size) const {
        unsigned char format[14];
        if (size < sizeof format || !readAt_(pos + 8, format, sizeof format))
            return false;
        const unsigned channels = u16(format + 2);
        const std::uint32_t rate = u32(format + 4);
        const unsigned blockAlign = u16(format + 12);
        return channels >= 1 && channels <= WaveMaxChannels && rate >= 1 && rate <= WaveMaxRate &&
               blockAlign >= 1;
    }

    WaveLayout walk(std::uint64_t pos) {
        bool seenFormat = false;
        bool seenData = false;
        std::uint64_t rf64DataSize = 0;
        std::uint64_t ds64 = 0;
        for (int n = 0; n < MaxChunks && pos + 8 <= fileSize_; ++n) {
            Chunk chunk{};
            std::uint32_t raw = 0;
            if (!readChunk(pos, chunk, raw))
                break;
            const bool fits = chunk.size <= fileSize_ - pos - 8;
            if (rf64_ && n == 0) {
                // RF64 keeps the real sizes in a "ds64" chunk that comes first.
                unsigned char sizes[16];
                if (std::memcmp(chunk.id, "ds64", 4) != 0 || !fits || chunk.size < 16 ||
                    !readAt_(pos + 8, sizes, sizeof sizes))
                    return {};
                rf64DataSize = u64(sizes + 8);
                ds64 = pos;
            } else if (std::memcmp(chunk.id, "data", 4) == 0) {
                if (!seenFormat)
                    return {};
                // A second audio chunk is no part of a wave file; its size,
                // maybe "to the end", must not open the rest to the decoder.
                if (seenData)
                    return damagedAt(pos, seenData);
                if (rf64_ && raw == 0xFFFFFFFF)
                    chunk.size = rf64DataSize;
                // Writers that stream leave the size of the audio at 0 or at
                // its maximum, and a cut-off file has less than it says: the
                // audio then runs to the end of the file, and the decoder is
                // told so.
                if (raw == 0 || (!rf64_ && raw == 0xFFFFFFFF) || chunk.size > fileSize_ - pos - 8)
                    return withDataSize(pos, ds64, fileSize_ - pos - 8);
                seenData = true;
            } else if (!fits ||
                       (std::memcmp(chunk.id, "LIST", 4) == 0 && !listFits(pos + 8, chunk.size))) {
                return damagedAt(pos, seenData);
            } else if (std::memcmp(chunk.id, "fmt ", 4) == 0) {
                if (seenData)
                    return damagedAt(pos, seenData);
                if (!formatPlayable(pos, chunk.size))
                    return {};
                seenFormat = true;
            }
            pos += 8 + chunk.size + (chunk.size & 1);
        }
        // What is left is too short for a chunk, or past the last one looked at.
        if (!seenData)
            return {};
        return upTo(pos < fileSize_ ? pos : fileSize_);
    }

    // The whole file, its audio chunk at `data` saying it holds `size` bytes:
    // in its own size field, or for RF64 in the "ds64" chunk at `ds64`, with
    // the chunk's own field set to say so.
    WaveLayout withDataSize(std::uint64_t data, std::uint64_t ds64, std::uint64_t size) const {
        WaveLayout layout = upTo(fileSize_);
        // Even: the decoder skips an odd chunk's pad byte, which is not there,
        // and a failed seek past the end sends it parsing the audio as chunks.
        size &= ~std::uint64_t(1);
        if (rf64_) {
            patch(layout, ds64 + 16, 8, size);
            patch(layout, data + 4, 4, 0xFFFFFFFF);
        } else {
            patch(layout, data + 4, 4, size > 0xFFFFFFFE ? 0xFFFFFFFE : size);
        }
        return layout;
    }

    void patch(WaveLayout& layout, std::uint64_t offset, int length, std::uint64_t value) const {
        WaveLayout::Patch& p = layout.patches[layout.patchCount++];
        for (int i = 0; i < length; ++i)
            p.bytes[i] = (value >> (8 * (bigEndian_ ? length - 1 - i : i))) & 0xFF;
        p.offset = offset;
        p.length = length;
    }

    // The audio is whole when the damage comes after it: play up to the damage.
    static WaveLayout damagedAt(std::uint64_t pos, bool seenData) {
        return seenData ? upTo(pos) : WaveLayout{};
    }

    std::uint64_t fileSize_;
    const ReadAt& readAt_;
    bool bigEndian_ = false;
    bool rf64_ = false;
};

} // namespace

WaveLayout CheckWaveLayout(std::uint64_t fileSize, const ReadAt& readAt) {
    return Walker(fileSize, readAt).check();
}
