#pragma once

#include <functional>
#include <memory>

// A few threads, started when first needed and then reused, that run one task
// each at a time: the opening and decoding of a clip. Waking an idle thread is
// far quicker than starting one, and a bounded number of them bounds the
// memory, whatever the number of clicks.
//
// When every thread is busy (say, stuck on a slow disk) a task waits, as the
// one waiting task: a newer one replaces it, since each click ends the clip of
// the click before. A thread that cannot be started leaves the task undone, and
// a task that runs out of memory (std::bad_alloc) ends there, its thread kept.
//
// The threads hold what they share, so they may outlive this object: the
// destructor waits a moment for the running tasks to end, and then leaves any
// still stuck behind rather than keep the process from ending.
class DecoderThreads {
public:
    explicit DecoderThreads(int maxThreads = 4);
    ~DecoderThreads();
    DecoderThreads(const DecoderThreads&) = delete;
    DecoderThreads& operator=(const DecoderThreads&) = delete;

    void run(std::function<void()> task);

    // The threads alive now. For the tests, which check the bound.
    int threadCount() const;

private:
    struct State;
    static void work(const std::shared_ptr<State>& state);

    const int maxThreads_;
    std::shared_ptr<State> state_;
};
