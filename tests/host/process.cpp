/*
 * Starts a program with its output and error streams on pipes, gathers what it writes and reaps
 * it. The constructor forks and execs; collect then moves bytes from the pipes into result_, and
 * waitFor repeats that until both streams end before it asks for the exit status. out_ and err_
 * become -1 once closed, and reaped_ tells the destructor whether there is still a process to
 * kill.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace ulma_test {

RunningProcess::RunningProcess(const std::vector<std::string>& arguments, const RunOptions& options) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes do not
    // inherit the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot run " + arguments[0]);
    if (pid_ == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (options.fileSizeLimit) {
            const rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit), static_cast<rlim_t>(*options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The tool gets the signal dispositions a shell would give it.
        for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
        // A blocked-signal mask survives exec, so it has to be cleared here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit(127);
    }
    // While the parent held a write end, the read end would never report end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
}

RunningProcess::~RunningProcess() {
    // Once reaped, the process id may belong to another process, so it must not be signalled.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void RunningProcess::kill(int signal) const { ::kill(pid_, signal); }

void RunningProcess::collect(int timeoutMs) {
    // poll ignores negative descriptors, so a closed stream needs no special case.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&result_.out, &result_.err};
    if (poll(fds, 2, timeoutMs) <= 0) return;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fds[i].fd);
            (i == 0 ? out_ : err_) = -1;
        }
    }
}

const std::string& RunningProcess::errorSoFar() {
    if (err_ >= 0 || out_ >= 0) collect(0);
    return result_.err;
}

std::optional<ProcessResult> RunningProcess::waitFor(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Drained before reaping: a tool blocked on a full pipe would never exit.
    while (out_ >= 0 || err_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        collect(static_cast<int>(left.count()));
    }
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        usleep(2000);
    }
    reaped_ = true;
    result_.exited = WIFEXITED(status);
    result_.exitStatus = result_.exited ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result_;
}

ProcessResult RunningProcess::wait() {
    // An hour is 3,600,000 ms, which fits the int that collect takes.
    for (;;)
        if (auto result = waitFor(std::chrono::hours(1))) return *result;
}

ProcessResult runProcess(const std::vector<std::string>& arguments, const RunOptions& options) {
    return RunningProcess(arguments, options).wait();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

}  // namespace ulma_test
