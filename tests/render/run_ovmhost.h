// Running the ovmhost binary as a user would, with its output collected.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace render_test {

struct RunResult {
    bool exited = false;  // false: ended by a signal, i.e. it crashed
    int status = -1;      // the exit status when it exited
    std::string out;
    std::string err;
};

// Runs ovmhost with `arguments` (no shell); `scratch` is the test's folder.
RunResult runOvmhost(const std::vector<std::string>& arguments, const std::filesystem::path& scratch);

}  // namespace render_test
