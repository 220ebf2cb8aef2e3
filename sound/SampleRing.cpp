/*
 * Carries samples from one pushing thread to a popping one through a circular buffer under one
 * mutex; push sleeps on the condition variable until pop frees room or cancel ends the wait.
 */
#include "SampleRing.h"

#include <algorithm>
#include <utility>

SampleRing::SampleRing(std::size_t capacity) : capacity_(capacity), samples_(new float[capacity]) {}

bool SampleRing::push(const float* samples, std::size_t count) {
    std::unique_lock lock(mutex_);
    while (count > 0) {
        space_.wait(lock, [this] { return cancelled_ || count_ < capacity_; });
        if (cancelled_)
            return false;
        const std::size_t tail = (head_ + count_) % capacity_;
        // Copies stop at the array's physical end: with capacity 8, head 6 and 1 held, pushing 3
        // writes one at index 7, then two from 0.
        const std::size_t n = std::min({count, capacity_ - count_, capacity_ - tail});
        std::copy_n(samples, n, samples_.get() + tail);
        count_ += n;
        samples += n;
        count -= n;
    }
    return true;
}

std::size_t SampleRing::pop(float* out, std::size_t count, std::size_t unit) {
    std::size_t taken = 0;
    {
        std::lock_guard lock(mutex_);
        const std::size_t wanted = count;
        // Rounds down to whole units: asked for 6 with 5 held and unit 2, it takes 4 and leaves
        // one.
        count = std::min(count, count_) / unit * unit;
        while (taken < count) {
            const std::size_t n = std::min(count - taken, capacity_ - head_);
            std::copy_n(samples_.get() + head_, n, out + taken);
            head_ = (head_ + n) % capacity_;
            count_ -= n;
            taken += n;
        }
        // After finish() a short pop is the clip's end, not a shortage.
        if (taken < wanted && !finished_)
            starved_ = true;
    }
    space_.notify_one();
    return taken;
}

void SampleRing::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
}

void SampleRing::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    space_.notify_all();
}

bool SampleRing::drained() const {
    std::lock_guard lock(mutex_);
    return finished_ && count_ == 0;
}

bool SampleRing::takeStarved() {
    std::lock_guard lock(mutex_);
    // Clears the flag as it reads it, so each shortage is reported once.
    return std::exchange(starved_, false);
}
