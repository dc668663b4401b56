// The bytes the process's allocator hands out now, from the allocator's own count
// (the sanitizer's under ASan or TSan, glibc's otherwise); -1 where neither is known.
// A test compares it before and after a step to see what that step holds.
#pragma once

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRX_TEST_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VRX_TEST_HEAP_FROM_SANITIZER 1
#endif
#endif

#if defined(VRX_TEST_HEAP_FROM_SANITIZER)
#include <cstddef>
// From the sanitizer's runtime (its header does not ship with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vrx::test {

inline int64_t HeapInUse() {
#if defined(VRX_TEST_HEAP_FROM_SANITIZER)
  return int64_t(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = mallinfo2();
  return int64_t(info.uordblks + info.hblkhd);
#else
  return -1;
#endif
}

}  // namespace vrx::test
