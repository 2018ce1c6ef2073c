// Tasks shared out over processes of this program's own, forked from its
// single thread: what `ovmhost process -o` runs its files in, one job per
// process at a time.
//
//   runInWorkerProcesses(files.size(), 8,
//       [&](std::size_t i) { return recordOf(process(files[i])); },  // in a worker
//       [&](const WorkerOutcome& outcome) { report(outcome); });     // here, as each ends
//
// Why processes and not threads: each job forks a process for its module,
// and a fork from a process whose other threads are busy stalls their page
// faults while it copies the page tables, then makes every page they write
// next a copy, each with a flush of the translation buffers of every core
// they run on. A worker forks only while its own single thread is the one
// running, and the workers share no memory.
//
// A worker gets its next task when it has handed back the last one. A
// worker that ends without handing one back (killed, crashed) answers it as
// lost, and another takes the tasks left. The workers end with this process
// (SIGTERM, so that they remove what they had not finished), and
// endWorkerProcesses ends them from a signal handler.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ovmhost {

struct WorkerOutcome {
    std::size_t task = 0;
    bool delivered = false;  // false: its worker ended before it answered
    std::string record;      // what the task answered, when delivered
    std::string lost;        // how the worker ended, when not: "was killed (SIGKILL)", "ended with status 1"
};

// Runs task(i) for every i below `tasks` in at most `processes` worker
// processes, and calls `onOutcome` on this thread for each, in the order
// they end. Must be called while this process runs no other thread. Throws
// std::runtime_error when no worker can be started at all; a task whose
// worker cannot be replaced is answered as lost.
using WorkerTask = std::function<std::string(std::size_t task)>;
using OutcomeHandler = std::function<void(const WorkerOutcome& outcome)>;
void runInWorkerProcesses(std::size_t tasks, int32_t processes, const WorkerTask& task,
                          const OutcomeHandler& onOutcome);

// Whether this process is one of runInWorkerProcesses's workers: it then
// leaves the reporting of an interruption to the process that started it.
bool inWorkerProcess() noexcept;

// Asks every worker still running to end (SIGTERM), waits a moment for
// them to clean up and kills those left. Safe in a signal handler.
void endWorkerProcesses() noexcept;

}  // namespace ovmhost
