#include "ClipHeads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// How long the destructor waits for the thread: a decode gives up at its next
// read, within a few milliseconds unless the disk hangs.
constexpr auto StopWait = std::chrono::milliseconds(500);

// Whatever makes the file at a name another: written, replaced, moved, gone.
constexpr std::uint32_t WatchedChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                         IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;

// The clip's folder and name as the kernel reports them, for a path as given.
std::pair<std::string, std::string> folderAndName(const std::string& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error)
        full = path;
    full = full.lexically_normal();
    return {full.parent_path().string(), full.filename().string()};
}

std::unique_ptr<ClipHeads::Head> decodeHead(const std::string& path,
                                            const std::atomic<bool>* cancelled) {
    const std::unique_ptr<ClipReader> reader = ClipReader::openFile(path, cancelled);
    if (!reader)
        return nullptr;
    auto head = std::make_unique<ClipHeads::Head>();
    head->rate = reader->rate();
    head->channels = reader->channels();
    head->places = reader->channelPlaces();
    head->stamp = reader->stamp();
    const std::size_t frameBytes = sizeof(float) * std::size_t(head->channels);
    const std::int64_t frames =
        std::min({std::int64_t(ClipHeads::HeadSeconds * head->rate),
                  std::int64_t(ClipHeads::HeadBytes / frameBytes), reader->frames()});
    head->samples.resize(std::size_t(frames) * std::size_t(head->channels));
    std::int64_t got = 0;
    while (got < frames) {
        const std::int64_t n =
            reader->read(head->samples.data() + got * head->channels, frames - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got == 0)
        return nullptr;
    head->samples.resize(std::size_t(got) * std::size_t(head->channels));
    head->samples.shrink_to_fit();
    return head;
}

} // namespace

struct ClipHeads::State {
    struct Clip {
        std::string folder;
        std::string name;
        std::shared_ptr<const Head> head;
        unsigned changes = 0;    // changes reported for its file
        unsigned failedAt = ~0u; // the changes at which it last could not be decoded
        bool pending() const { return !head && failedAt != changes; }
    };

    mutable std::mutex mutex;
    std::condition_variable ended;
    std::map<std::string, Clip> clips;  // by the path as given
    std::map<std::string, int> folders; // watched, by name, with their watch
    std::atomic<bool> stopping{false};
    bool running = false;
    int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    ~State() {
        if (notify >= 0)
            ::close(notify);
        if (wake >= 0)
            ::close(wake);
    }

    void wakeThread() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }

    void changed(Clip& clip) {
        clip.head.reset();
        ++clip.changes;
        wakeThread();
    }

    void changedIn(const std::string& folder) {
        for (auto& [path, clip] : clips)
            if (clip.folder == folder)
                changed(clip);
    }

    // Takes in what the kernel has reported so far; never waits. Called with
    // the mutex held.
    void absorb() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t bytes = ::read(notify, buffer, sizeof buffer);
            if (bytes < 0 && errno == EINTR)
                continue;
            if (bytes <= 0)
                return;
            for (ssize_t at = 0; at < bytes;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                absorb(*event);
            }
        }
    }

    void absorb(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            for (auto& [path, clip] : clips)
                changed(clip);
            return;
        }
        const auto folder = std::find_if(folders.begin(), folders.end(),
                                         [&](const auto& f) { return f.second == event.wd; });
        if (folder == folders.end())
            return;
        if (event.len > 0) {
            const std::string name(event.name);
            for (auto& [path, clip] : clips)
                if (clip.name == name && clip.folder == folder->first)
                    changed(clip);
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
            // The name no longer leads to the folder watched: watch it anew.
            const std::string name = folder->first;
            if (!(event.mask & IN_IGNORED))
                inotify_rm_watch(notify, folder->second);
            folders.erase(folder);
            changedIn(name);
        }
    }

    void unwatchUnused() {
        for (auto f = folders.begin(); f != folders.end();) {
            const bool used = std::any_of(clips.begin(), clips.end(), [&](const auto& c) {
                return c.second.folder == f->first;
            });
            if (used) {
                ++f;
            } else {
                inotify_rm_watch(notify, f->second);
                f = folders.erase(f);
            }
        }
    }
};

ClipHeads::ClipHeads() : state_(std::make_shared<State>()) {}

ClipHeads::~ClipHeads() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wakeThread();
    state_->ended.wait_for(lock, StopWait, [this] { return !state_->running; });
}

void ClipHeads::keep(const std::vector<std::string>& paths) {
    if (state_->notify < 0 || state_->wake < 0)
        return; // no watch, so no head could be trusted
    {
        std::lock_guard lock(state_->mutex);
        std::map<std::string, State::Clip> kept;
        for (const std::string& path : paths) {
            if (path.empty() || kept.count(path))
                continue;
            const auto held = state_->clips.find(path);
            if (held != state_->clips.end()) {
                kept.emplace(path, held->second);
            } else {
                State::Clip clip;
                std::tie(clip.folder, clip.name) = folderAndName(path);
                kept.emplace(path, std::move(clip));
            }
        }
        state_->clips = std::move(kept);
        state_->wakeThread();
    }
    if (!threadStarted_)
        startThread();
}

void ClipHeads::startThread() {
    // No thread to be had: no heads, and every click decodes its clip from the start.
    try {
        std::thread(&ClipHeads::work, state_).detach();
        std::lock_guard lock(state_->mutex);
        state_->running = true;
        threadStarted_ = true;
    } catch (const std::system_error&) {
    }
}

std::shared_ptr<const ClipHeads::Head> ClipHeads::take(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->absorb();
    const auto clip = state_->clips.find(path);
    return clip == state_->clips.end() ? nullptr : clip->second.head;
}

std::size_t ClipHeads::bytesHeld() const {
    std::lock_guard lock(state_->mutex);
    std::size_t bytes = 0;
    for (const auto& [path, clip] : state_->clips)
        if (clip.head)
            bytes += clip.head->samples.capacity() * sizeof(float);
    return bytes;
}

bool ClipHeads::holds(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    const auto clip = state_->clips.find(path);
    return clip != state_->clips.end() && clip->second.head;
}

// The mutex is let go for every call that may wait on the disk: a watch's
// lookup of its folder, and the decoding.
void ClipHeads::work(const std::shared_ptr<State>& shared) {
    const std::shared_ptr<State> s = shared; // held for as long as this thread runs
    std::unique_lock lock(s->mutex);
    while (!s->stopping) {
        s->absorb();
        s->unwatchUnused();
        const auto next = std::find_if(s->clips.begin(), s->clips.end(),
                                       [](const auto& c) { return c.second.pending(); });
        if (next == s->clips.end()) {
            lock.unlock();
            pollfd events[2] = {{s->notify, POLLIN, 0}, {s->wake, POLLIN, 0}};
            ::poll(events, 2, -1);
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(s->wake, &count, sizeof count);
            lock.lock();
            continue;
        }
        const std::string path = next->first;
        const std::string folder = next->second.folder;
        const unsigned changes = next->second.changes;
        if (!s->folders.count(folder)) {
            lock.unlock();
            const int watch = inotify_add_watch(s->notify, folder.c_str(), WatchedChanges);
            lock.lock();
            if (watch >= 0) {
                s->folders[folder] = watch;
            } else {
                for (auto& [p, clip] : s->clips)
                    if (clip.folder == folder)
                        clip.failedAt = clip.changes;
            }
            continue;
        }
        lock.unlock();
        std::shared_ptr<const Head> head;
        try {
            head = decodeHead(path, &s->stopping);
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        s->absorb(); // a change while it decoded counts against it
        const auto clip = s->clips.find(path);
        if (clip == s->clips.end() || clip->second.changes != changes)
            continue;
        if (head && s->folders.count(folder))
            clip->second.head = std::move(head);
        else
            clip->second.failedAt = changes;
    }
    s->running = false;
    s->ended.notify_all();
}
