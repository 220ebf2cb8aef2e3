#include "DescriptorReserve.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

DescriptorReserve::DescriptorReserve() {
    fds_.fill(-1);
}

DescriptorReserve::~DescriptorReserve() {
    release();
}

void DescriptorReserve::take() {
#ifndef _WIN32 // a Windows process has no such small limit on its handles
    for (int& fd : fds_)
        if (fd < 0)
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
}

void DescriptorReserve::release() {
#ifndef _WIN32
    for (int& fd : fds_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
#endif
}
