// Test cases that ThreadSanitizer's build leaves to the other builds.
#pragma once

#include <gtest/gtest.h>

// A case that does bulk work on the calling thread alone (every cut of MiB of bytes,
// tens of thousands of texts): ThreadSanitizer has nothing to watch in it, and its
// slowdown of byte-wise work takes such a case to minutes, near its suite's time-out
// on a loaded machine. The other builds run it in full.
#if defined(__SANITIZE_THREAD__)
#define VRX_SKIP_SINGLE_THREADED_BULK_UNDER_TSAN() \
  GTEST_SKIP() << "single-threaded bulk work: nothing for ThreadSanitizer to watch; the other builds run it"
#else
#define VRX_SKIP_SINGLE_THREADED_BULK_UNDER_TSAN() (void)0
#endif
