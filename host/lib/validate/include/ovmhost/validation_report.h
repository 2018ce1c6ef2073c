// The validator's reports: the terminal's, grouped by object, and the JSON
// and JUnit XML files that CI dashboards load.
#pragma once

#include <ostream>
#include <string>

#include "ovmhost/validate.h"

namespace ovmhost::validate {

// Prints each object's title before its first check and each verdict as it
// comes: "  passed   audio-buffer-end  0.12 s", the message and the replay
// command under a failure. Colour (green, red, yellow, magenta) only when
// asked, which the command does on a terminal without NO_COLOR.
class TerminalReport final : public ValidationListener {
public:
    TerminalReport(std::ostream& out, bool colour) : out_(out), colour_(colour) {}
    void objectStarted(const ObjectResults& object) override;
    void checkFinished(const ObjectResults& object, const CheckResult& result) override;
    // The summary line, "N passed, N failed, N skipped, N crashed".
    void finish(const ValidationRun& run);

private:
    std::string paint(const char* code, const std::string& text) const;
    std::ostream& out_;
    bool colour_;
};

// Whether to colour, as every command decides it (ovmhost/terminal.h):
// the stream is a terminal, NO_COLOR is unset or empty, and TERM is not
// "dumb".
bool colourWanted(int fd);

// {"tool": "ovmhost validate", "strictness": 5, "seed": 7, "summary": {...},
//  "objects": [{"module", "plugin", "object", "checks": [{"name", "outcome",
//  "message", "warnings", "seconds", "replay", "description"}]}]}
std::string jsonReport(const ValidationRun& run);

// <testsuites><testsuite name="<object>"><testcase name="<check>"
// classname="..."> with <failure>, <skipped/> or <error> (for a crash).
std::string junitReport(const ValidationRun& run);

}  // namespace ovmhost::validate
