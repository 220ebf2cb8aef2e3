#pragma once

#include <array>

// A few descriptors held from the start and let go at the run's end, so that
// the save and the box that tells its failure find some free under a limit
// on open files (`ulimit -n`) that the run has reached meanwhile. Qt's X11
// backing store, for one, is handed each new window's shared memory as a
// descriptor, and with none free it waits for it for good.
class DescriptorReserve {
public:
    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    void take();    // holds them, as far as they can be had
    void release(); // lets them go

private:
    std::array<int, 8> fds_;
};
