#pragma once
// The bytes the process holds allocated on its heap now: the sanitizer allocator's count in an
// address-sanitizer build, glibc's otherwise (small blocks plus mapped large ones). For tests that
// bound what a component holds at its peak.

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (the header that declares it is not installed with gcc 12).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zorv::testing {

inline std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace zorv::testing
