// A module's process that has said it is done is given up rather than
// waited for: it goes on to its own end untouched, a later child's start
// reaps it, and a program that runs many file jobs keeps no zombies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "ovmhost/file_job.h"
#include "ovmhost/isolated_child.h"
#include "ovmhost_run.h"
#include "sound_files.h"

namespace process_test {
namespace {

using ovmhost::ChildActivity;
using ovmhost::ChildLink;
using ovmhost::IsolatedChild;
using ovmhost::LinkMessage;
using ovmhost::SharedMemory;

// What the test's child writes where its parent can see it.
struct Record {
    ChildActivity activity;
    int32_t ranOn = 0;
};

// This process's children (of every thread), as their /proc entries list them.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid; list >> pid;) found.push_back(pid);
    }
    return found;
}

TEST(ReleasedChild, GoesOnToItsOwnEndAndALaterStartReapsIt) {
    SharedMemory shared(sizeof(Record));
    auto* record = new (shared.data()) Record;
    pid_t pid = 0;
    {
        IsolatedChild child("test", record->activity, [record](ChildLink& link) {
            LinkMessage hello;
            hello.a = ::getpid();
            ovmhost::sendMessage(link.socket(), hello);
            // Still at work when it is released: it waits for its parent's
            // end of the socket to close, then records that it went on.
            LinkMessage none;
            while (ovmhost::receiveMessage(link.socket(), none)) {
            }
            record->ranOn = 1;
            return 0;
        });
        LinkMessage hello;
        ASSERT_TRUE(ovmhost::receiveMessage(child.socket(), hello));
        pid = static_cast<pid_t>(hello.a);
        child.release();
    }  // neither killed nor waited for here

    // Its end, not reaped yet: it ran on and exited as its body answered.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0);
    EXPECT_EQ(record->ranOn, 1);

    SharedMemory other(sizeof(ChildActivity));
    IsolatedChild later("test", *new (other.data()) ChildActivity, [](ChildLink&) { return 0; });
    EXPECT_TRUE(later.wait().succeeded());
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ReleasedChild, FileJobsOneAfterAnotherLeaveNoZombies) {
    ScratchFolder folder;
    Sound sound;
    sound.channels.push_back(testSignal(3000, 7u));
    writeSound(folder / "in.wav", sound);
    std::string first;
    for (int n = 0; n < 6; ++n) {
        ovmhost::FileJob job;
        job.moduleFile = ulma_test::kTapwellModule;
        job.pluginId = kLowpass;
        job.inputs = {folder / "in.wav"};
        job.outputs = {folder / ("out" + std::to_string(n) + ".wav")};
        ovmhost::FileProcessor(job).run();
        std::ifstream written(job.outputs.front(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        if (n == 0) first = bytes;
        EXPECT_EQ(bytes, first) << "job " << n;
        // The job's start reaped the one before, which had ended: only
        // this job's is left. It is let end before the next job starts.
        EXPECT_LE(children().size(), 1u) << "after job " << n;
        siginfo_t info{};
        (void)::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
    }
}

}  // namespace
}  // namespace process_test
