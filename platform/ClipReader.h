#pragma once

#include "WaveLayout.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <sndfile.h>
#include <string>

// Decodes a wave clip to float samples through libsndfile, which is shown only
// the part of the file that CheckWaveLayout allows. Once `cancelled` is set,
// reads of the file stop, so a decoder waiting on a slow disk gives up at the
// next read.
class ClipReader {
public:
    // Opens a regular file; gives nothing for anything that cannot be played.
    static std::unique_ptr<ClipReader> openFile(const std::string& path,
                                                const std::atomic<bool>* cancelled);
    // Opens a clip read through readAt, for a file of fileSize bytes.
    static std::unique_ptr<ClipReader> open(std::uint64_t fileSize, ReadAt readAt,
                                            const std::atomic<bool>* cancelled);
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }

    // Reads up to `frames` frames into out, every sample within [-1, 1]; gives
    // the frames read, 0 at the end of the clip or after a failure.
    std::int64_t read(float* out, std::int64_t frames);

private:
    // Checks the layout and opens the decoder over it; takes fd (or -1) over.
    static std::unique_ptr<ClipReader> make(std::uint64_t fileSize, ReadAt readAt,
                                            const std::atomic<bool>* cancelled, int fd);
    ClipReader(const WaveLayout& layout, ReadAt readAt, const std::atomic<bool>* cancelled, int fd);

    static sf_count_t fileLength(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t readBytes(void* buffer, sf_count_t count, void* self);
    static sf_count_t writeBytes(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self);

    WaveLayout layout_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;
    ReadAt readAt_;
    const std::atomic<bool>* cancelled_;
    int fd_;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
};
