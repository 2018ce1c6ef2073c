// Counts the calls of every form of the global operator new in the test
// program that links this counter, so a test can tell that a path allocates
// nothing, or stores in place rather than in a new buffer. Link it only into
// a binary of its own: it replaces the program's operator new and delete.
// It can also make large allocations fail, as they do where memory runs out.
#pragma once

#include <cstddef>

namespace ulma_test {

std::size_t allocationCount() noexcept;

// From now on every throwing operator new of `bytes` or more throws
// std::bad_alloc (the nothrow forms answer null); 0 lets every size through
// again, as at the start.
void failAllocationsFrom(std::size_t bytes) noexcept;

}  // namespace ulma_test
