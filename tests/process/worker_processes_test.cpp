// Tasks shared out over worker processes: each answered once, in processes
// other than this one, and a worker that dies costs only the task it held.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "ovmhost/worker_processes.h"

namespace process_test {
namespace {

using ovmhost::WorkerOutcome;

TEST(WorkerProcesses, AnswerEveryTaskOnceFromOtherProcesses) {
    const pid_t self = ::getpid();
    // Filled by the second callback, which runs in this process; the first runs in a worker and
    // can hand back no more than its string.
    std::map<std::size_t, std::string> records;
    ovmhost::runInWorkerProcesses(
        12, 3, [](std::size_t task) { return std::to_string(task) + " " + std::to_string(::getpid()); },
        [&](const WorkerOutcome& outcome) {
            ASSERT_TRUE(outcome.delivered) << outcome.lost;
            // The emplace fails for a task already present, which catches an answer given twice.
            // The size check afterwards catches one that is missing.
            EXPECT_TRUE(records.emplace(outcome.task, outcome.record).second) << "task " << outcome.task << " twice";
        });
    ASSERT_EQ(records.size(), 12u);
    std::set<pid_t> workers;
    for (const auto& [task, record] : records) {
        const std::size_t space = record.find(' ');
        EXPECT_EQ(record.substr(0, space), std::to_string(task));
        workers.insert(static_cast<pid_t>(std::stol(record.substr(space + 1))));
    }
    // Each of the three started with a task of its own.
    EXPECT_EQ(workers.size(), 3u);
    // The workers' process ids came back inside the records, so this shows that no task ran in the
    // test's own process.
    EXPECT_EQ(workers.count(self), 0u);
    EXPECT_FALSE(ovmhost::inWorkerProcess());
}

// A record longer than any socket buffer comes back whole.
TEST(WorkerProcesses, HandBackLongRecordsWhole) {
    // Gathers one letter for each record. The order in which two workers finish is open, so just
    // the length is checked.
    std::string got;
    ovmhost::runInWorkerProcesses(
        2, 2, [](std::size_t task) { return std::string(std::size_t{3} << 20, static_cast<char>('a' + task)); },
        [&](const WorkerOutcome& outcome) {
            ASSERT_TRUE(outcome.delivered) << outcome.lost;
            // Each record is 3 << 20, or 3145728, copies of one letter, a different one for each
            // task, so a lost piece or a mix of the two would show.
            EXPECT_EQ(outcome.record, std::string(std::size_t{3} << 20, static_cast<char>('a' + outcome.task)));
            got += static_cast<char>('a' + outcome.task);
        });
    EXPECT_EQ(got.size(), 2u);
}

TEST(WorkerProcesses, LoseOnlyTheTaskOfAWorkerThatDies) {
    std::map<std::size_t, WorkerOutcome> outcomes;
    ovmhost::runInWorkerProcesses(
        10, 2,
        [](std::size_t task) -> std::string {
            // Three ways for a worker to end: a signal it cannot catch, a direct exit, and an
            // exception, which is expected to surface as status 1. That is three deaths with two
            // workers, so the remaining tasks need a replacement process.
            if (task == 3) ::raise(SIGKILL);
            if (task == 5) ::_exit(3);
            if (task == 7) throw std::runtime_error("a task that throws");
            return "done " + std::to_string(task);
        },
        [&](const WorkerOutcome& outcome) { outcomes[outcome.task] = outcome; });
    // The lost tasks count too: a death is reported through the same callback, with delivered
    // false and the reason in lost.
    ASSERT_EQ(outcomes.size(), 10u);
    const std::map<std::size_t, std::string> lost{
        {3, "was killed (SIGKILL)"}, {5, "ended with status 3"}, {7, "ended with status 1"}};
    for (const auto& [task, outcome] : outcomes) {
        if (const auto it = lost.find(task); it != lost.end()) {
            EXPECT_FALSE(outcome.delivered) << "task " << task;
            EXPECT_EQ(outcome.lost, it->second) << "task " << task;
        } else {
            EXPECT_TRUE(outcome.delivered) << "task " << task << ": " << outcome.lost;
            EXPECT_EQ(outcome.record, "done " + std::to_string(task));
        }
    }
}

}  // namespace
}  // namespace process_test
