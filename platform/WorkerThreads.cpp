/*
 * Tasks pass from run to the threads through tasks_ under mutex_, and each thread loops in work
 * until it is stopped or enough others already wait.
 */
#include "WorkerThreads.h"

WorkerThreads::~WorkerThreads() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkerThreads::run(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    tasks_.push_back(std::move(task));
    // A woken thread stays counted in idle_ until it gets the lock, so queued tasks count against
    // it: with one idle thread, a second task queued at once finds 1 > 1 false and starts a
    // thread.
    if (idle_ > int(tasks_.size()) - 1) {
        lock.unlock();
        wake_.notify_one();
        return;
    }
    threads_.emplace_back(&WorkerThreads::work, this);
}

void WorkerThreads::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!tasks_.empty()) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (stopping_ || idle_ >= keptIdle_)
            return; // joined by the destructor
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
    }
}
