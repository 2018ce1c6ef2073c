/*
 * Runs the binary at OVMHOST_PATH with the given arguments and maps what runProcess collected onto
 * a RunResult, field by field.
 */
#include "run_ovmhost.h"

#include "process.h"

namespace render_test {

RunResult runOvmhost(const std::vector<std::string>& arguments, const std::filesystem::path&) {
    std::vector<std::string> all{OVMHOST_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ulma_test::ProcessResult run = ulma_test::runProcess(all);
    return {run.exited, run.exitStatus, run.out, run.err};
}

}  // namespace render_test
