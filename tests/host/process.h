// Running a tool (ovmhost, objcopy, nm, readelf) as a child process.
#pragma once

#include <string>
#include <vector>

namespace ulma_test {

struct ProcessResult {
    bool exited = false;  // false: killed by a signal (a crash)
    int exitStatus = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs `arguments[0]` with the arguments given (no shell), collecting both
// output streams.
ProcessResult runProcess(const std::vector<std::string>& arguments);

}  // namespace ulma_test
