#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

// A bounded buffer of samples between the thread that decodes a clip and the
// sound server's callback. The decoder waits when it is full; the callback
// never waits, and takes what there is.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity);

    // Waits until every sample is in, or the ring is cancelled (false).
    bool push(const float* samples, std::size_t count);
    // Copies up to count samples out, in whole groups of `unit`; gives how many.
    std::size_t pop(float* out, std::size_t count, std::size_t unit);

    void finish();        // nothing more will be pushed
    void cancel();        // a waiting push gives up, and every later one
    bool drained() const; // finished, and all of it popped
    bool takeStarved();   // whether a pop found too little since the last call

private:
    mutable std::mutex mutex_;
    std::condition_variable space_;
    const std::size_t capacity_;
    // Left uninitialised: its pages are touched first by the decoding thread,
    // not by the caller that makes the ring.
    std::unique_ptr<float[]> samples_;
    std::size_t head_ = 0;  // the oldest sample
    std::size_t count_ = 0; // samples held
    bool finished_ = false;
    bool cancelled_ = false;
    bool starved_ = false;
};
