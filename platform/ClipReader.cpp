/*
 * Checks a clip's layout, then lets libsndfile decode it through callbacks that present readAt_ as
 * a virtual file. openFile supplies a readAt over a descriptor and open takes the caller's; both
 * meet in make, which gives a reader only if the decoder accepts the clip. The callbacks share
 * position_, which seek and readBytes keep from 0 to length_.
 */
#include "ClipReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isWaveContainer(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

} // namespace

std::unique_ptr<ClipReader> ClipReader::openFile(const std::string& path,
                                                 const std::atomic<bool>* cancelled) {
    if (path.empty())
        return nullptr;
    // Non-blocking, so a FIFO's open does not wait; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Fills the whole buffer or fails. A short read is continued: 100 bytes may come as 60 and
    // then 40. Reaching the end of the file early counts as failure.
    const ReadAt readAt = [fd](std::uint64_t offset, void* buffer, std::size_t size) {
        auto* bytes = static_cast<char*>(buffer);
        while (size > 0) {
            const ssize_t n = ::pread(fd, bytes, size, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= std::size_t(n);
            offset += std::uint64_t(n);
        }
        return true;
    };
    return make(std::uint64_t(st.st_size), readAt, cancelled, fd);
}

std::unique_ptr<ClipReader> ClipReader::open(std::uint64_t fileSize, ReadAt readAt,
                                             const std::atomic<bool>* cancelled) {
    return make(fileSize, std::move(readAt), cancelled, -1);
}

std::unique_ptr<ClipReader> ClipReader::make(std::uint64_t fileSize, ReadAt readAt,
                                             const std::atomic<bool>* cancelled, int fd) {
    const WaveLayout layout = CheckWaveLayout(fileSize, readAt);
    // No reader exists yet to close fd, so it is closed here.
    if (!layout.playable || (cancelled && *cancelled)) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    // From here the reader owns fd.
    std::unique_ptr<ClipReader> reader(new ClipReader(layout, std::move(readAt), cancelled, fd));
    // If the decoder did not open, the reader is destroyed on return and its destructor closes fd.
    return reader->file_ ? std::move(reader) : nullptr;
}

ClipReader::ClipReader(const WaveLayout& layout, ReadAt readAt, const std::atomic<bool>* cancelled,
                       int fd)
    : layout_(layout), length_(layout.length), readAt_(std::move(readAt)), cancelled_(cancelled),
      fd_(fd) {
    SF_VIRTUAL_IO io{&ClipReader::fileLength, &ClipReader::seek, &ClipReader::readBytes,
                     &ClipReader::writeBytes, &ClipReader::tell};
    // libsndfile calls back into this object during the open itself, so the members the callbacks
    // use are set before this line.
    file_ = sf_open_virtual(&io, SFM_READ, &info_, this);
    const bool playable = file_ && isWaveContainer(info_.format) && info_.channels >= 1 &&
                          unsigned(info_.channels) <= WaveMaxChannels && info_.samplerate >= 1 &&
                          unsigned(info_.samplerate) <= WaveMaxRate && info_.frames > 0;
    // A null file_ is how make learns that the clip was refused.
    if (file_ && !playable) {
        sf_close(file_);
        file_ = nullptr;
    }
}

ClipReader::~ClipReader() {
    if (file_)
        sf_close(file_);
    if (fd_ >= 0)
        ::close(fd_);
}

std::int64_t ClipReader::read(float* out, std::int64_t frames) {
    const sf_count_t got = sf_readf_float(file_, out, frames);
    if (got <= 0)
        return 0;
    // Float files may hold samples beyond full scale, or no number at all.
    std::for_each(out, out + got * info_.channels,
                  [](float& s) { s = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f); });
    return got;
}

sf_count_t ClipReader::fileLength(void* self) {
    return sf_count_t(static_cast<ClipReader*>(self)->length_);
}

sf_count_t ClipReader::seek(sf_count_t offset, int whence, void* self) {
    auto* reader = static_cast<ClipReader*>(self);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = sf_count_t(reader->position_);
    else if (whence == SEEK_END)
        base = sf_count_t(reader->length_);
    // In unsigned arithmetic: a corrupt header can ask for any offset at all.
    const std::uint64_t target = std::uint64_t(base) + std::uint64_t(offset);
    // A negative target wraps to a huge value, so one test covers both ends: from base 0, offset
    // -1 becomes 2^64 - 1 and is refused. A target equal to length_ is allowed, and a refusal
    // leaves position_ as it was.
    if (target > reader->length_)
        return -1;
    reader->position_ = target;
    return sf_count_t(target);
}

sf_count_t ClipReader::readBytes(void* buffer, sf_count_t count, void* self) {
    auto* reader = static_cast<ClipReader*>(self);
    if ((reader->cancelled_ && *reader->cancelled_) || count <= 0)
        return 0;
    // The subtraction cannot wrap, as position_ never passes length_. A failed read below leaves
    // position_ unmoved.
    const std::uint64_t size =
        std::min<std::uint64_t>(std::uint64_t(count), reader->length_ - reader->position_);
    if (size == 0 || !reader->readAt_(reader->position_, buffer, size))
        return 0;
    // Lays the layout's replacement bytes over what was read, wherever the two ranges overlap.
    // With a 4-byte patch at offset 40 and 10 bytes read from position 42, at runs over 42 and 43,
    // so buffer bytes 0 and 1 take patch bytes 2 and 3.
    for (int n = 0; n < reader->layout_.patchCount; ++n) {
        const WaveLayout::Patch& patch = reader->layout_.patches[n];
        for (std::uint64_t at = std::max(patch.offset, reader->position_);
             at < std::min(patch.offset + std::uint64_t(patch.length), reader->position_ + size);
             ++at)
            static_cast<unsigned char*>(buffer)[at - reader->position_] =
                patch.bytes[at - patch.offset];
    }
    reader->position_ += size;
    return sf_count_t(size);
}

sf_count_t ClipReader::tell(void* self) {
    return sf_count_t(static_cast<ClipReader*>(self)->position_);
}
