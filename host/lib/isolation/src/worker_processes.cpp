#include "ovmhost/worker_processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ovmhost/isolated_child.h"

namespace ovmhost {

namespace {

// The workers running, for endWorkerProcesses. --jobs stops at 1024.
constexpr int kWorkerSlots = 1024;
std::atomic<pid_t> workerPids[kWorkerSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");
bool isWorker = false;

int claimSlot(pid_t pid) noexcept {
    for (int i = 0; i < kWorkerSlots; ++i) {
        pid_t expected = 0;
        if (workerPids[i].compare_exchange_strong(expected, pid)) return i;
    }
    return -1;
}

bool readAll(int fd, void* data, std::size_t size) noexcept {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A worker's side: a task's index in, its record back (index, length,
// bytes), until the socket closes.
[[noreturn]] void serveTasks(int socket, const WorkerTask& task) noexcept {
    for (;;) {
        uint64_t index = 0;
        if (!readAll(socket, &index, sizeof index)) ::_exit(0);
        std::string record;
        try {
            record = task(static_cast<std::size_t>(index));
        } catch (...) {
            ::_exit(1);
        }
        const uint64_t header[2] = {index, record.size()};
        if (!writeAll(socket, header, sizeof header) || !writeAll(socket, record.data(), record.size())) ::_exit(1);
    }
}

struct Worker {
    pid_t pid = -1;
    int slot = -1;
    int socket = -1;
    std::optional<std::size_t> task;
};

std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) return "was killed (" + signalName(WTERMSIG(status)) + ")";
    if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// Reaps a worker whose socket has closed; answers how it ended.
std::string reap(Worker& worker) {
    if (worker.socket >= 0) ::close(worker.socket);
    worker.socket = -1;
    if (worker.slot >= 0) workerPids[worker.slot].store(0);
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(worker.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
    // A signal handler of this process may have reaped it first.
    return got < 0 ? std::string("ended") : describeEnd(status);
}

}  // namespace

bool inWorkerProcess() noexcept { return isWorker; }

void endWorkerProcesses() noexcept {
    for (std::atomic<pid_t>& pid : workerPids)
        if (const pid_t p = pid.load(); p > 0) ::kill(p, SIGTERM);
    // They remove what they had not finished and end; those that do not
    // within two seconds are killed.
    const timespec pause{0, 5'000'000};
    for (int round = 0; round < 400; ++round) {
        bool left = false;
        for (std::atomic<pid_t>& pid : workerPids) {
            const pid_t p = pid.load();
            if (p <= 0) continue;
            const pid_t got = ::waitpid(p, nullptr, WNOHANG);
            if (got == p || (got < 0 && errno == ECHILD)) pid.store(0);
            else left = true;
        }
        if (!left) return;
        ::nanosleep(&pause, nullptr);
    }
    for (std::atomic<pid_t>& pid : workerPids)
        if (const pid_t p = pid.load(); p > 0) ::kill(p, SIGKILL);
}

void runInWorkerProcesses(std::size_t tasks, int32_t processes, const WorkerTask& task,
                          const OutcomeHandler& onOutcome) {
    if (tasks == 0) return;
    std::vector<Worker> workers(std::min<std::size_t>(tasks, static_cast<std::size_t>(std::max(1, processes))));
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < tasks; ++i) waiting.push_back(i);
    // Every lost task may cost a worker; beyond that, a worker that keeps
    // dying while idle is not started again.
    std::size_t startsLeft = workers.size() + tasks;
    std::string cannotStart;

    const auto start = [&](Worker& worker) {
        if (startsLeft == 0) return false;
        --startsLeft;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            cannotStart = std::strerror(errno);
            return false;
        }
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            cannotStart = std::strerror(errno);
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
        if (pid == 0) {
            isWorker = true;
            for (std::atomic<pid_t>& slot : workerPids) slot.store(0);
            // Ends with the process that hands out the tasks, cleaning up
            // as on any termination.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            // The others' sockets close here, so that each sees its end
            // when this process closes its own.
            ::close(ends[0]);
            for (const Worker& other : workers)
                if (other.socket >= 0) ::close(other.socket);
            serveTasks(ends[1], task);
        }
        ::close(ends[1]);
        worker.pid = pid;
        worker.slot = claimSlot(pid);
        worker.socket = ends[0];
        return true;
    };
    // Hands the worker the next task, or lets it go when none is left.
    const auto assign = [&](Worker& worker) {
        while (!waiting.empty()) {
            const uint64_t index = waiting.front();
            if (writeAll(worker.socket, &index, sizeof index)) {
                waiting.pop_front();
                worker.task = index;
                return;
            }
            // Gone before it took the task: another worker takes it.
            (void)reap(worker);
            if (!start(worker)) return;
        }
        worker.task.reset();
        ::close(worker.socket);
        worker.socket = -1;
    };

    // Whatever leaves early, no worker is left waiting for a task.
    struct Reaper {
        std::vector<Worker>& workers;
        ~Reaper() {
            for (Worker& worker : workers)
                if (worker.pid > 0) {
                    ::kill(worker.pid, SIGTERM);
                    (void)reap(worker);
                }
        }
    } reaper{workers};

    for (Worker& worker : workers) {
        if (!start(worker)) {
            if (&worker == &workers.front()) throw std::runtime_error("cannot start a process for the jobs: " + cannotStart);
            break;
        }
        assign(worker);
    }

    std::vector<pollfd> polled;
    std::vector<Worker*> polledWorkers;
    for (;;) {
        polled.clear();
        polledWorkers.clear();
        for (Worker& worker : workers)
            if (worker.socket >= 0 && worker.task) {
                polled.push_back({worker.socket, POLLIN, 0});
                polledWorkers.push_back(&worker);
            }
        if (polled.empty()) break;
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("cannot wait for the jobs' processes: ") + std::strerror(errno));
        }
        for (std::size_t p = 0; p < polled.size(); ++p) {
            if (polled[p].revents == 0) continue;
            Worker& worker = *polledWorkers[p];
            WorkerOutcome outcome;
            outcome.task = *worker.task;
            uint64_t header[2] = {};
            if (readAll(worker.socket, header, sizeof header) && header[0] == *worker.task) {
                try {
                    outcome.record.resize(header[1]);
                    outcome.delivered = readAll(worker.socket, outcome.record.data(), outcome.record.size());
                } catch (const std::exception&) {
                    outcome.record.clear();
                }
            }
            if (outcome.delivered) {
                worker.task.reset();
                onOutcome(outcome);
                assign(worker);
                continue;
            }
            outcome.record.clear();
            // Gone, or (a record out of turn) no longer to be trusted.
            ::kill(worker.pid, SIGKILL);
            outcome.lost = reap(worker);
            worker.task.reset();
            onOutcome(outcome);
            if (!waiting.empty() && start(worker)) assign(worker);
        }
    }
    // Tasks left when no worker could be started again.
    for (const std::size_t index : waiting) {
        WorkerOutcome outcome;
        outcome.task = index;
        outcome.lost = "could not be started: " + (cannotStart.empty() ? std::string("its processes kept ending") : cannotStart);
        onOutcome(outcome);
    }
    // Every worker still here is idle and its socket closed: it is ending.
    for (Worker& worker : workers)
        if (worker.pid > 0) (void)reap(worker);
}

}  // namespace ovmhost
