#include "FailingAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<int> failAt{0};
std::atomic<int> count{0};
thread_local bool exempt = false;

void* allocate(std::size_t size, bool nothrow) {
    if (armed.load() && !exempt) {
        const int n = count.fetch_add(1) + 1;
        if (n == failAt.load()) {
            if (nothrow)
                return nullptr;
            throw std::bad_alloc();
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    if (nothrow)
        return nullptr;
    throw std::bad_alloc();
}

} // namespace

namespace FailingAllocations {

void failNth(int n) {
    armed = false;
    count = 0;
    failAt = n;
    armed = true;
}

void disarm() {
    armed = false;
}

int counted() {
    return count.load();
}

void setExempt(bool value) {
    exempt = value;
}

} // namespace FailingAllocations

// Every ordinary form; the aligned ones are left to the library, which no code
// under test uses.
void* operator new(std::size_t size) {
    return allocate(size, false);
}
void* operator new[](std::size_t size) {
    return allocate(size, false);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, true);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
