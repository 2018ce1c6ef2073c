// Counts the calls of every form of the global operator new in the test
// program that links this counter, so a test can tell that a path allocates
// nothing, or stores in place rather than in a new buffer. Link it only into
// a binary of its own: it replaces the program's operator new and delete.
#pragma once

#include <cstddef>

namespace ulma_test {

std::size_t allocationCount() noexcept;

}  // namespace ulma_test
