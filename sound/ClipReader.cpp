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

// Every read, the chunk walk's too, first looks at the cancel flag.
ReadAt cancellable(ReadAt readAt, const std::atomic<bool>* cancelled) {
    if (!cancelled)
        return readAt;
    // The flag is kept by pointer and looked at on each call, so it must outlive the reader. Once
    // set, it looks to the caller like a failed read.
    return [readAt = std::move(readAt), cancelled](std::uint64_t offset, void* buffer,
                                                   std::size_t size) {
        return !*cancelled && readAt(offset, buffer, size);
    };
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
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ReadAt readAt = [fd](std::uint64_t offset, void* buffer, std::size_t size) {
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
    std::unique_ptr<ClipReader> reader =
        make(std::uint64_t(st.st_size), std::move(readAt), cancelled, fd);
    if (reader)
        reader->stamp_ = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
                          std::int64_t(st.st_size),
                          std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                          std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    return reader;
}

std::unique_ptr<ClipReader> ClipReader::open(std::uint64_t fileSize, ReadAt readAt,
                                             const std::atomic<bool>* cancelled) {
    return make(fileSize, std::move(readAt), cancelled, -1);
}

std::unique_ptr<ClipReader> ClipReader::make(std::uint64_t fileSize, ReadAt readAt,
                                             const std::atomic<bool>* cancelled, int fd) {
    readAt = cancellable(std::move(readAt), cancelled);
    const WaveLayout layout = readWaveLayout(fileSize, readAt);
    if (!layout.playable) {
        // No reader exists yet to close the descriptor; -1 means there is none.
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    // From here the reader owns fd.
    std::unique_ptr<ClipReader> reader(new ClipReader(layout, std::move(readAt), fd));
    // Without a decoder the reader is destroyed here, and its destructor closes fd.
    return reader->decoder_ ? std::move(reader) : nullptr;
}

ClipReader::ClipReader(const WaveLayout& layout, ReadAt readAt, int fd)
    : wave_(layout, std::move(readAt)), file_(wave_), fd_(fd) {
    SF_VIRTUAL_IO io{&ClipReader::fileLength, &ClipReader::seek, &ClipReader::readBytes,
                     &ClipReader::writeBytes, &ClipReader::tell};
    // libsndfile calls back during this open, so wave_ and file_ must already be built. It keeps
    // `this` for later calls, so the object must stay where it is.
    decoder_ = sf_open_virtual(&io, SFM_READ, &info_, this);
    const bool playable = decoder_ && isWaveContainer(info_.format) && info_.channels >= 1 &&
                          unsigned(info_.channels) <= WaveMaxChannels && info_.samplerate >= 1 &&
                          unsigned(info_.samplerate) <= WaveMaxRate && info_.frames > 0;
    // Cleared after closing, so the destructor does not close it again.
    if (decoder_ && !playable) {
        sf_close(decoder_);
        decoder_ = nullptr;
    }
}

ClipReader::~ClipReader() {
    // The decoder goes first, as its callbacks read through fd_.
    if (decoder_)
        sf_close(decoder_);
    if (fd_ >= 0)
        ::close(fd_);
}

// The buffer must hold frames times channels floats: 100 stereo frames fill 200. NaN is tested
// first because clamp would let it through.
std::int64_t ClipReader::read(float* out, std::int64_t frames) {
    const sf_count_t got = sf_readf_float(decoder_, out, frames);
    if (got <= 0)
        return 0;
    // Float files may hold samples beyond full scale, or no number at all.
    std::for_each(out, out + got * info_.channels,
                  [](float& s) { s = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f); });
    return got;
}

bool ClipReader::seekFrame(std::int64_t frame) {
    return sf_seek(decoder_, sf_count_t(frame), SEEK_SET) == sf_count_t(frame);
}

std::vector<int> ClipReader::channelPlaces() const {
    std::vector<int> places(std::size_t(info_.channels));
    // The size is given in bytes, one int for each channel.
    if (!sf_command(decoder_, SFC_GET_CHANNEL_MAP_INFO, places.data(),
                    int(places.size() * sizeof(int))))
        places.clear();
    return places;
}

sf_count_t ClipReader::fileLength(void* self) {
    return sf_count_t(static_cast<ClipReader*>(self)->file_.length());
}

sf_count_t ClipReader::seek(sf_count_t offset, int whence, void* self) {
    return sf_count_t(static_cast<ClipReader*>(self)->file_.seek(offset, whence));
}

sf_count_t ClipReader::readBytes(void* buffer, sf_count_t count, void* self) {
    return sf_count_t(static_cast<ClipReader*>(self)->file_.read(buffer, count));
}

sf_count_t ClipReader::tell(void* self) {
    return sf_count_t(static_cast<ClipReader*>(self)->file_.tell());
}
