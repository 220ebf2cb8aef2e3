#include "CanonicalWave.h"

#include <algorithm>
#include <cstring>

namespace {

class HeaderWriter {
public:
    explicit HeaderWriter(bool bigEndian) : bigEndian_(bigEndian) {}

    void id(const char* fourCc) { bytes.insert(bytes.end(), fourCc, fourCc + 4); }
    void u32(std::uint32_t v) { number(v, 4); }
    void u64(std::uint64_t v) { number(v, 8); } // RF64 only, which is little-endian
    void raw(const unsigned char* p, std::size_t n) { bytes.insert(bytes.end(), p, p + n); }
    void pad(std::uint64_t size) {
        if (size & 1)
            bytes.push_back(0);
    }
    void patch32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + std::size_t(i)] = byte(v, i, 4);
    }

    std::vector<unsigned char> bytes;

private:
    unsigned char byte(std::uint64_t v, int i, int width) const {
        return static_cast<unsigned char>(v >> (8 * (bigEndian_ ? width - 1 - i : i)));
    }
    void number(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            bytes.push_back(byte(v, i, width));
    }
    bool bigEndian_;
};

constexpr std::uint64_t RiffMax = 0xFFFFFFFF;

// Encodings decoded a block at a time, whose decoder counts a block begun as
// a whole one: G.723, IMA ADPCM, GSM 6.10, G.721. (MS ADPCM's counts only
// whole blocks.)
bool countsBlocksBegun(std::uint16_t encoding) {
    return encoding == 0x0014 || encoding == 0x0011 || encoding == 0x0031 || encoding == 0x0040;
}

} // namespace

CanonicalWave::CanonicalWave(const WaveLayout& layout, ReadAt readAt)
    : readAt_(std::move(readAt)), audioOffset_(layout.audioOffset), audioSize_(layout.audioSize) {
    const std::uint64_t formatSize = layout.format.size();
    // Everything before the audio but the container's own 12 bytes and any ds64.
    const std::uint64_t chunks = 8 + formatSize + (formatSize & 1) + (layout.fact ? 12 : 0) + 8;
    // RIFX has no 64-bit form: a longer big-endian clip is cut to what fits.
    if (layout.bigEndian)
        audioSize_ = std::min(audioSize_, (RiffMax - 4 - chunks - 1) & ~std::uint64_t(1));
    const std::uint64_t riffSize = 4 + chunks + audioSize_ + (audioSize_ & 1);
    const bool rf64 = riffSize > RiffMax;
    // The decoder takes odd audio to end with its pad byte: audio of whole
    // blocks would gain a block of noise made of it. Its size is then given
    // one short, which begins the same blocks, and the file still holds the
    // last byte for the decoder to read.
    std::uint64_t shownSize = audioSize_;
    const std::uint16_t block = layout.blockAlign();
    if (countsBlocksBegun(layout.encoding()) && (audioSize_ & 1) && block > 0 &&
        audioSize_ % block == 0)
        --shownSize;

    HeaderWriter w(layout.bigEndian);
    w.id(layout.bigEndian ? "RIFX" : rf64 ? "RF64" : "RIFF");
    w.u32(rf64 ? 0xFFFFFFFF : std::uint32_t(riffSize));
    w.id("WAVE");
    if (rf64) {
        w.id("ds64");
        w.u32(28);
        w.u64(riffSize + 36); // the container grows by the ds64 chunk itself
        w.u64(shownSize);
        w.u64(0); // sample count: the fact chunk's, of which RF64 needs none
        w.u32(0); // no table of further sizes
    }
    w.id("fmt ");
    w.u32(std::uint32_t(formatSize));
    w.raw(layout.format.data(), layout.format.size());
    w.pad(formatSize);
    if (layout.fact) {
        w.id("fact");
        w.u32(4);
        w.raw(layout.fact->data(), layout.fact->size());
    }
    w.id("data");
    w.u32(rf64 ? 0xFFFFFFFF : std::uint32_t(shownSize));
    header_ = std::move(w.bytes);
    length_ = header_.size() + audioSize_ + (audioSize_ & 1);
}

std::uint64_t CanonicalWave::read(std::uint64_t offset, void* buffer, std::uint64_t size) const {
    if (offset >= length_)
        return 0;
    size = std::min(size, length_ - offset);
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    if (offset < header_.size()) {
        const std::uint64_t n = std::min<std::uint64_t>(size, header_.size() - offset);
        std::memcpy(out, header_.data() + offset, n);
        done = n;
    }
    const std::uint64_t audioStart = header_.size();
    const std::uint64_t audioEnd = audioStart + audioSize_;
    if (done < size && offset + done < audioEnd) {
        const std::uint64_t at = offset + done - audioStart;
        const std::uint64_t n = std::min(size - done, audioSize_ - at);
        if (!readAt_(audioOffset_ + at, out + done, std::size_t(n)))
            return done;
        done += n;
    }
    if (done < size) { // the pad byte after odd audio
        std::memset(out + done, 0, std::size_t(size - done));
        done = size;
    }
    return done;
}
