#pragma once

#include <cstddef>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define VEXAPHONE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXAPHONE_ASAN 1
#endif
#endif
#if VEXAPHONE_ASAN
// The sanitizers' runtime counts what it allocated (their headers may be missing).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the program has allocated and not freed, as the allocator counts them,
// or the sanitizers' own where AddressSanitizer replaces it.
inline long long allocatedBytes() {
#if VEXAPHONE_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}
