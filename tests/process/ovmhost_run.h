// Running ovmhost on Tapwell.ovm from the tests.
#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "ulma_test/fixture_paths.h"

namespace process_test {

inline constexpr const char* kLowpass = "Orvo Sinc Lowpass Filter";
inline constexpr const char* kHighpass = "Orvo Sinc Highpass Filter";

// ovmhost with these arguments after the program's name.
inline ulma_test::ProcessResult ovmhost(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{ulma_test::kOvmhost};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return ulma_test::runProcess(command);
}

}  // namespace process_test
