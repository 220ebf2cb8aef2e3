#pragma once

#include "CanonicalWave.h"
#include "VirtualWaveFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <sndfile.h>
#include <string>
#include <vector>

// What tells one state of a file from the next: which file it is, its length,
// and when its content and its entry last changed.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// Decodes a wave clip to float samples through libsndfile, which is shown the
// clip as a CanonicalWave: its own header, then the clip's audio. Once
// `cancelled` is set, reads of the file stop, in the chunk walk as in the
// audio, so a decoder waiting on a slow disk gives up at its next read.
class ClipReader {
public:
    // Opens a regular file; gives nothing for anything that cannot be played.
    static std::unique_ptr<ClipReader> openFile(const std::string& path,
                                                const std::atomic<bool>* cancelled);
    // Opens a clip read through readAt, for a file of fileSize bytes. For the
    // fuzz target and the tests, which hand in clips made up as they are read.
    static std::unique_ptr<ClipReader> open(std::uint64_t fileSize, ReadAt readAt,
                                            const std::atomic<bool>* cancelled);
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    // The clip's length in frames, as the decoder counts it from the header
    // it is shown and the length of the file. For the tests: playback reads
    // to the end instead.
    std::int64_t frames() const { return info_.frames; }
    // Where each channel belongs, as libsndfile names the places
    // (SF_CHANNEL_MAP_*), from the clip's channel mask; empty where the clip
    // does not say.
    std::vector<int> channelPlaces() const;
    // The file as it was opened; empty for a clip not read from a file.
    const FileStamp& stamp() const { return stamp_; }
    // What the decoder was shown ahead of the audio. For the fuzz target and
    // the tests, which check that it is always a header of ours.
    const std::vector<unsigned char>& shownHeader() const { return wave_.header(); }

    // Reads up to `frames` frames into out, every sample within [-1, 1]; gives
    // the frames read, 0 at the end of the clip or after a failure.
    std::int64_t read(float* out, std::int64_t frames);
    // Goes on from frame `frame` at the next read; false where it cannot.
    bool seekFrame(std::int64_t frame);

private:
    // Walks the layout and opens the decoder over it; takes fd (or -1) over.
    static std::unique_ptr<ClipReader> make(std::uint64_t fileSize, ReadAt readAt,
                                            const std::atomic<bool>* cancelled, int fd);
    ClipReader(const WaveLayout& layout, ReadAt readAt, int fd);

    static sf_count_t fileLength(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t readBytes(void* buffer, sf_count_t count, void* self);
    static sf_count_t writeBytes(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self);

    CanonicalWave wave_;
    VirtualWaveFile file_;
    int fd_;
    FileStamp stamp_;
    SNDFILE* decoder_ = nullptr;
    SF_INFO info_{};
};
