// Running a tool (ovmhost, objcopy, nm, readelf) as a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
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

struct RunOptions {
    // RLIMIT_FSIZE for the child: writes past this many bytes of any file
    // fail, as on a full disk.
    std::optional<long> fileSizeLimit;
};

// A tool started and still running, its output streams collected while it
// runs. The destructor kills a tool that was not waited for.
class RunningProcess {
public:
    explicit RunningProcess(const std::vector<std::string>& arguments, const RunOptions& options = {});
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `signal` to the tool.
    void kill(int signal) const;
    // Waits until the tool has ended and both its streams are closed, or
    // `limit` has passed (nothing then: the tool still runs).
    std::optional<ProcessResult> waitFor(std::chrono::milliseconds limit);
    // Waits however long it takes.
    ProcessResult wait();
    // The standard error collected so far (for waiting until a tool got
    // somewhere).
    const std::string& errorSoFar();

private:
    void collect(int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    ProcessResult result_;
    bool reaped_ = false;
};

// Runs `arguments[0]` with the arguments given (no shell), collecting both
// output streams.
ProcessResult runProcess(const std::vector<std::string>& arguments, const RunOptions& options = {});

// A tool's output split at its line breaks, without them; a last line
// without one counts too.
std::vector<std::string> lines(const std::string& text);

}  // namespace ulma_test
