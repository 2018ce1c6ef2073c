// Running ovmhost validate from the tests and reading its terminal report.
#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "ulma_test/fixture_paths.h"

namespace validate_test {

// One verdict line of the terminal report, with the lines under it.
struct Verdict {
    std::string object;   // the title above it: "Tapwell.ovm "Orvo Sinc Lowpass Filter" Audio"
    std::string check;
    std::string outcome;  // "passed", "failed", "skipped", "crashed"
    std::string message;  // the first line under it, if any
    std::string replay;   // the replay command under a failure or a crash
};

struct ValidateRun {
    ulma_test::ProcessResult process;
    std::vector<Verdict> verdicts;
    std::string summary;  // "N passed, N failed, N skipped, N crashed"

    // The verdict of `check` (on the first object that has it), or null.
    const Verdict* find(const std::string& check) const;
};

// ovmhost validate with `arguments` after the command's name.
ValidateRun runValidate(const std::vector<std::string>& arguments);

// A known-bad fixture of tests/validate/fixtures: "<dir>/<name>.ovm".
std::string fixture(const std::string& name);

// Splits a command line as a POSIX shell does for words without
// expansions: blanks separate, single quotes keep everything.
std::vector<std::string> shellSplit(const std::string& line);

}  // namespace validate_test
