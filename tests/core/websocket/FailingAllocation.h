// This test program's operator new (WSConnectionMessageCopiesTest.cpp) can refuse a
// block, as a process out of memory does: std::bad_alloc where the code under test
// allocates.
#pragma once

#include <cstddef>

namespace vrx::test {

// The next block of at least aBytes that the calling thread asks for is refused with
// std::bad_alloc, once; other threads are not affected.
void FailNextAllocationFrom(size_t aBytes);

}  // namespace vrx::test
