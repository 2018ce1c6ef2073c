// --jobs as the command line reads it: whole numbers from 1 to 1024, and
// when empty the cores this process may run on, not the machine's.
#include <gtest/gtest.h>

#include <sched.h>

#include <string>
#include <vector>

#include "commands.h"

namespace {

using ovmhost::cli::parseJobs;

TEST(JobsOption, TakesWholeNumbersFromOneTo1024) {
    EXPECT_EQ(parseJobs("1"), 1);
    EXPECT_EQ(parseJobs("7"), 7);
    EXPECT_EQ(parseJobs("1024"), 1024);
    for (const std::string text : {"0", "-1", "1025", "2.5", "x", "4x", " "})
        EXPECT_THROW(parseJobs(text), ovmhost::cli::UsageError) << '"' << text << '"';
}

// Restores the test process's CPU set, whatever the test does with it.
class AffinityGuard {
public:
    AffinityGuard() { saved_ = ::sched_getaffinity(0, sizeof set_, &set_) == 0; }
    ~AffinityGuard() {
        if (saved_) ::sched_setaffinity(0, sizeof set_, &set_);
    }
    const cpu_set_t& set() const { return set_; }
    bool saved() const { return saved_; }

private:
    cpu_set_t set_{};
    bool saved_ = false;
};

TEST(JobsOption, DefaultsToTheCoresTheProcessMayRunOn) {
    const AffinityGuard guard;
    ASSERT_TRUE(guard.saved());
    EXPECT_EQ(parseJobs(""), CPU_COUNT(&guard.set()));

    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &guard.set())) allowed.push_back(cpu);
    if (allowed.size() < 2) GTEST_SKIP() << "skipped: this process may run on one core only";

    // A narrower set, as taskset or a container's CPU set gives.
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(allowed[0], &two);
    CPU_SET(allowed[1], &two);
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(parseJobs(""), 2);
}

}  // namespace
