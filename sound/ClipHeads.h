#pragma once

#include "ClipReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The first moments of the clips a board may play next, decoded ahead into
// memory by a thread of its own, so that a click's first sound waits neither
// for the disk nor for a decoder to wake. A head holds at most HeadBytes,
// whatever the clip's channels and rate.
//
// A head goes, and is decoded again, when its file changes on disk. The
// thread watches the folders of the clips through inotify (a folder, so that
// a file replaced by a rename is seen too), and take() reads what the kernel
// has reported before it gives a head: a change made before a click is never
// heard as the file was. QFileSystemWatcher tells of changes only through an
// event loop, later than the click that needs to know.
class ClipHeads {
public:
    static constexpr double HeadSeconds = 0.04;
    static constexpr std::size_t HeadBytes = 32 * 1024;

    struct Head {
        int rate = 0;
        int channels = 0;
        std::vector<int> places;    // as ClipReader::channelPlaces() gives them
        std::vector<float> samples; // interleaved, in whole frames
        FileStamp stamp;            // the file they were decoded from
        std::int64_t frames() const { return std::int64_t(samples.size()) / channels; }
    };

    ClipHeads();
    ~ClipHeads();
    ClipHeads(const ClipHeads&) = delete;
    ClipHeads& operator=(const ClipHeads&) = delete;

    // The clips to hold heads of from now on; the heads of all others go.
    // Returns at once: the thread opens and decodes them.
    void keep(const std::vector<std::string>& paths);
    // The head of the clip at path as the file is now, or nothing. Never
    // waits for the disk, nor for the thread.
    std::shared_ptr<const Head> take(const std::string& path);

    std::size_t bytesHeld() const; // the samples of every head held now
    bool holds(const std::string& path) const;

private:
    struct State;
    static void work(const std::shared_ptr<State>& state);
    void startThread();

    std::shared_ptr<State> state_;
    bool threadStarted_ = false;
};
