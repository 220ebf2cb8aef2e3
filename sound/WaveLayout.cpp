#include "WaveLayout.h"

#include <cstring>

namespace {

// Far more chunks than any real clip holds before its audio; a file of
// millions of tiny chunks is given up on here rather than walked for minutes.
constexpr int MaxChunks = 4096;

// The common format header is 18 bytes and a 16-bit count of the bytes that
// follow it, so no format is longer than this. Writers pad the chunk with
// zeros or notes of their own (1,100 bytes are seen); a longer one is no format.
constexpr std::uint64_t MaxFormatSize = 18 + 0xFFFF;

constexpr std::uint16_t FormatPcm = 1;
constexpr std::uint16_t FormatFloat = 3;
constexpr std::uint16_t FormatALaw = 6;
constexpr std::uint16_t FormatMuLaw = 7;
constexpr std::uint16_t FormatExtensible = 0xFFFE;

// Whether a chunk id reads as one: four printable characters.
bool isChunkId(const unsigned char* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E)
            return false;
    return true;
}

class Walker {
public:
    Walker(std::uint64_t fileSize, const ReadAt& readAt) : fileSize_(fileSize), readAt_(readAt) {}

    WaveLayout walk() {
        unsigned char header[12];
        if (fileSize_ < sizeof header || !readAt_(0, header, sizeof header) ||
            std::memcmp(header + 8, "WAVE", 4) != 0)
            return {};
        if (std::memcmp(header, "RIFX", 4) == 0)
            layout_.bigEndian = true;
        else if (std::memcmp(header, "RF64", 4) == 0)
            rf64_ = true;
        else if (std::memcmp(header, "RIFF", 4) != 0)
            return {};

        std::uint64_t pos = 12;
        for (int n = 0; n < MaxChunks && pos + 8 <= fileSize_; ++n) {
            unsigned char bytes[8];
            if (!readAt_(pos, bytes, sizeof bytes))
                return {};
            const std::uint32_t size = u32(bytes + 4);
            const std::uint64_t room = fileSize_ - pos - 8;
            if (std::memcmp(bytes, "data", 4) == 0)
                return audio(pos + 8, size, room);
            if (size > room)
                return {}; // damage before the audio
            // RF64 keeps the real sizes in a "ds64" chunk, which some writers
            // place after a "JUNK" chunk that reserved its room.
            if (rf64_ && std::memcmp(bytes, "ds64", 4) == 0 && !readSizes(pos + 8, size))
                return {};
            if (std::memcmp(bytes, "fmt ", 4) == 0 && !readFormat(pos + 8, size))
                return {};
            if (std::memcmp(bytes, "fact", 4) == 0 && size >= 4 && !readFact(pos + 8))
                return {};
            pos += 8 + std::uint64_t(size);
            // An odd chunk ends in a pad byte, which some writers leave out:
            // then the next chunk's id starts at once.
            if ((size & 1) && (chunkAt(pos + 1) || !idAt(pos)))
                ++pos;
        }
        return {};
    }

private:
    std::uint16_t u16(const unsigned char* p) const {
        return std::uint16_t(layout_.bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const unsigned char* p) const {
        return layout_.bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                       std::uint32_t(p[2]) << 8 | p[3]
                                 : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                                       std::uint32_t(p[1]) << 8 | p[0];
    }

    bool readSizes(std::uint64_t pos, std::uint32_t size) {
        unsigned char sizes[16];
        if (size < sizeof sizes || !readAt_(pos, sizes, sizeof sizes))
            return false;
        rf64DataSize_ = std::uint64_t(u32(sizes + 12)) << 32 | u32(sizes + 8);
        rf64Sized_ = true;
        return true;
    }

    void put16(unsigned char* p, unsigned v) const {
        const auto high = static_cast<unsigned char>(v >> 8), low = static_cast<unsigned char>(v);
        p[0] = layout_.bigEndian ? high : low;
        p[1] = layout_.bigEndian ? low : high;
    }

    // The bytes of one frame, for the encodings that take one sample after
    // another; 0 for the others, whose blocks only the format can tell.
    unsigned frameBytes() const {
        const unsigned char* f = layout_.format.data();
        std::uint32_t tag = u16(f);
        if (tag == FormatExtensible && layout_.format.size() >= 40)
            tag = u32(f + 24); // the first field of the subformat's GUID
        const unsigned channels = u16(f + 2);
        const unsigned bits = u16(f + 14);
        if (tag == FormatPcm || tag == FormatFloat)
            return channels * ((bits + 7) / 8);
        if (tag == FormatALaw || tag == FormatMuLaw)
            return channels;
        return 0;
    }

    // The format must describe something playable: a decoder shown zero
    // channels or a rate of zero can spin on it.
    bool readFormat(std::uint64_t pos, std::uint32_t size) {
        if (size < 16 || size > MaxFormatSize)
            return false;
        layout_.format.resize(size);
        if (!readAt_(pos, layout_.format.data(), size))
            return false;
        const unsigned char* f = layout_.format.data();
        const unsigned channels = u16(f + 2);
        const std::uint32_t rate = u32(f + 4);
        if (channels < 1 || channels > WaveMaxChannels || rate < 1 || rate > WaveMaxRate)
            return false;
        // Some writers leave the block size at 0 where it follows from the
        // rest; the decoder is shown it filled in.
        if (u16(f + 12) == 0)
            put16(layout_.format.data() + 12, frameBytes());
        return u16(f + 12) >= 1;
    }

    bool readFact(std::uint64_t pos) {
        std::array<unsigned char, 4> samples{};
        if (!readAt_(pos, samples.data(), samples.size()))
            return false;
        layout_.fact = samples;
        return true;
    }

    // Whether a chunk's id starts at pos.
    bool idAt(std::uint64_t pos) const {
        unsigned char id[4];
        return pos + 8 <= fileSize_ && readAt_(pos, id, sizeof id) && isChunkId(id);
    }

    // Whether a chunk that fits the file starts at pos.
    bool chunkAt(std::uint64_t pos) const {
        unsigned char size[4];
        return idAt(pos) && readAt_(pos + 4, size, sizeof size) && u32(size) <= fileSize_ - pos - 8;
    }

    // The audio chunk ends the walk: it must come after the format, and in
    // RF64 after the sizes.
    WaveLayout audio(std::uint64_t pos, std::uint32_t size, std::uint64_t room) {
        if (layout_.format.empty() || (rf64_ && !rf64Sized_))
            return {};
        // RF64's own size of the audio counts, whatever the audio chunk's
        // field says: -1 as it should, or a size of the writer's own.
        std::uint64_t declared = size;
        if (rf64_ && (size == 0xFFFFFFFF || (rf64DataSize_ > 0 && rf64DataSize_ <= room)))
            declared = rf64DataSize_;
        // Writers that stream leave the size at 0 or at its maximum, and a
        // cut-off file has less than it says: the audio then runs to the end.
        // An audio chunk of size 0 that another chunk follows is empty: only
        // the file's last chunk can run to its end.
        if (declared == 0 && chunkAt(pos))
            return {};
        const bool toTheEnd = declared == 0 || (!rf64_ && size == 0xFFFFFFFF) || declared > room;
        layout_.audioOffset = pos;
        layout_.audioSize = toTheEnd ? room : declared;
        if (layout_.audioSize == 0)
            return {};
        // Only the encodings with a sample count of their own keep it.
        const std::uint16_t tag = layout_.encoding();
        if (tag == FormatPcm || tag == FormatFloat)
            layout_.fact.reset();
        layout_.playable = true;
        return layout_;
    }

    std::uint64_t fileSize_;
    const ReadAt& readAt_;
    bool rf64_ = false;
    bool rf64Sized_ = false;
    std::uint64_t rf64DataSize_ = 0;
    WaveLayout layout_;
};

} // namespace

std::uint16_t WaveLayout::field16(std::size_t at) const {
    if (format.size() < at + 2)
        return 0;
    const unsigned char* p = format.data() + at;
    return std::uint16_t(bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}

WaveLayout readWaveLayout(std::uint64_t fileSize, const ReadAt& readAt) {
    return Walker(fileSize, readAt).walk();
}
