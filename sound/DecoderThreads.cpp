#include "DecoderThreads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// How long the destructor waits for tasks that were told to stop: a decoder
// gives up at its next read, within a few milliseconds unless the disk hangs.
constexpr auto StopWait = std::chrono::milliseconds(500);

} // namespace

struct DecoderThreads::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::function<void()> waiting;
    int threads = 0;
    int idle = 0;
    bool stopping = false;
};

DecoderThreads::DecoderThreads(int maxThreads)
    : maxThreads_(maxThreads), state_(std::make_shared<State>()) {}

DecoderThreads::~DecoderThreads() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->waiting = nullptr;
    state_->wake.notify_all();
    state_->ended.wait_for(lock, StopWait, [this] { return state_->threads == 0; });
}

void DecoderThreads::run(std::function<void()> task) {
    std::unique_lock lock(state_->mutex);
    state_->waiting = std::move(task);
    if (state_->idle > 0) {
        state_->wake.notify_one();
        return;
    }
    if (state_->threads >= maxThreads_)
        return; // the next thread to finish its task takes it
    // No thread to be had (a limit on processes, or no memory for its stack
    // or its state): a silent click rather than an abort. A busy thread may
    // still take it up.
    try {
        std::thread(&DecoderThreads::work, state_).detach();
        ++state_->threads;
    } catch (const std::system_error&) {
        if (state_->threads == 0)
            state_->waiting = nullptr;
    } catch (const std::bad_alloc&) {
        if (state_->threads == 0)
            state_->waiting = nullptr;
    }
}

int DecoderThreads::threadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

void DecoderThreads::work(const std::shared_ptr<State>& shared) {
    const std::shared_ptr<State> state = shared; // held for as long as this thread runs
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        if (state->waiting) {
            std::function<void()> task = std::move(state->waiting);
            state->waiting = nullptr;
            lock.unlock();
            try {
                task();
            } catch (const std::bad_alloc&) {
                // A task that ran out of memory ends there; the thread stays for the next.
            }
            task = nullptr; // what the task holds goes before the lock is taken again
            lock.lock();
            continue;
        }
        ++state->idle;
        state->wake.wait(lock, [&] { return state->stopping || state->waiting; });
        --state->idle;
    }
    --state->threads;
    state->ended.notify_all();
}
