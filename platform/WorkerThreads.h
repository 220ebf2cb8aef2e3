#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// Runs each task on a thread of its own at once: on a thread that waits idle
// when there is one (waking it is far quicker than starting a thread), on a
// new thread otherwise, so a task stuck on a slow disk never holds up the
// next. A few idle threads are kept; the destructor waits for every task.
class WorkerThreads {
public:
    explicit WorkerThreads(int keptIdle = 2) : keptIdle_(keptIdle) {}
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    void run(std::function<void()> task);

private:
    void work();

    const int keptIdle_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::list<std::thread> threads_;
    int idle_ = 0;
    bool stopping_ = false;
};
