// Counts calls of the global operator new in this test program, so a test
// can tell "stored in place" from "stored in a new buffer".
#pragma once

#include <cstddef>

namespace gui_test {

std::size_t allocationCount() noexcept;

}  // namespace gui_test
