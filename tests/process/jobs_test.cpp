// Every core, the same bits: channels processed on worker threads give the
// output one thread gives, whatever the number of jobs; a crash on a worker
// is still placed; and -o runs one job per file in processes of their own,
// a failing file or a lost process not stopping the others, an interruption
// ending them all without a trace.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ovmhost_run.h"
#include "sound_files.h"

namespace process_test {
namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct JobsCase {
    const char* name;
    int channels;
    std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& out, const JobsCase& c) { return out << c.name; }

class Jobs : public ::testing::TestWithParam<JobsCase> {};

TEST_P(Jobs, GiveTheBitsOfOneThread) {
    const JobsCase& c = GetParam();
    ScratchFolder folder;
    Sound input;
    for (int ch = 0; ch < c.channels; ++ch) input.channels.push_back(testSignal(70000 + 37, 20u + ch));
    writeSound(folder / "in.wav", input);
    std::string first;
    for (const char* jobs : {"1", "2", "3", "8"}) {
        std::vector<std::string> arguments{"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "--jobs", jobs};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto out = folder / (std::string("out") + jobs + ".wav");
        arguments.insert(arguments.end(), {(folder / "in.wav").string(), out.string()});
        const auto run = ovmhost(arguments);
        ASSERT_EQ(run.exitStatus, 0) << jobs << " jobs: " << run.err;
        if (first.empty()) first = contents(out);
        else EXPECT_TRUE(contents(out) == first) << jobs << " jobs gave other bits";
    }
    EXPECT_EQ(readSound(folder / "out1.wav").channels.size(), static_cast<std::size_t>(c.channels));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Jobs,
    ::testing::Values(JobsCase{"Stereo", 2, {}}, JobsCase{"EightChannelsWithTail", 8, {"--tail"}},
                      JobsCase{"FiveChannelsRawBlock100", 5, {"--no-latency-compensation", "--block", "100"}},
                      JobsCase{"ThreeChannelsAutomated", 3,
                               {"--automate", "Pitch kHz=0:1,30000:6,30000:2", "--automate-step", "50"}}),
    [](const auto& info) { return info.param.name; });

// Every channel's object crashes at the same frame; whichever worker's
// signal ends the child, the message places it.
TEST(JobsCrash, IsPlacedOnTheThreadThatCrashed) {
    ScratchFolder folder;
    Sound input;
    for (int ch = 0; ch < 4; ++ch) input.channels.push_back(testSignal(20000, 3u + ch));
    writeSound(folder / "in.wav", input);
    const auto run = ovmhost({"process", ulma_test::kFaultyPluginModule, "--plugin", "Ulma Test Faulty", "--set",
                              "Fault=3", "--set", "At frame=5000", "--jobs", "4", (folder / "in.wav").string(),
                              (folder / "out.wav").string()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("the module crashed (SIGABRT) while processing channel "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" at frame 4864; no output was written"), std::string::npos) << run.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.wav"});
}

TEST(EachFile, IsProcessedOnItsOwnAndAFailureStopsNoOther) {
    ScratchFolder folder;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        Sound input;
        input.channels.push_back(testSignal(5000, static_cast<uint32_t>(name[0])));
        writeSound(folder / name, input);
    }
    // Its name is not UTF-8: the message from its job's process names it by
    // its own bytes.
    const std::filesystem::path broken = folder / "bro\xe9ken.wav";
    std::ofstream(broken) << "not a sound file";
    const auto run = ovmhost({"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "--jobs", "3", "-o",
                              (folder / "out").string(), (folder / "a.wav").string(), broken.string(),
                              (folder / "b.wav").string(), (folder / "c.wav").string()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("\"" + broken.string() + "\": cannot read"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 of 4 files failed; the others were written"), std::string::npos) << run.err;
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "out")) written.push_back(entry.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    int lines = 0;
    for (const char c : run.out) lines += c == '\n';
    EXPECT_EQ(lines, 3) << run.out;
    // Each output is what the file alone gives.
    const auto alone = ovmhost({"process", ulma_test::kTapwellModule, "--plugin", kLowpass,
                                (folder / "b.wav").string(), (folder / "b_alone.wav").string()});
    ASSERT_EQ(alone.exitStatus, 0) << alone.err;
    EXPECT_TRUE(contents(folder / "out" / "b.wav") == contents(folder / "b_alone.wav"));
}

// A run of -o over a file whose module hangs at frame 1000 and two short
// ones that end before it: the short ones are written, the long one's job
// hangs in its process.
class HangingFileRun {
public:
    HangingFileRun() {
        std::filesystem::create_directory(folder_ / "in");
        for (const auto& [name, frames] : {std::pair{"long.wav", 20000}, {"short1.wav", 500}, {"short2.wav", 500}}) {
            Sound input;
            input.channels.push_back(testSignal(frames, 9));
            writeSound(folder_ / "in" / name, input);
        }
        running_.emplace(std::vector<std::string>{
            ulma_test::kOvmhost, "process", ulma_test::kFaultyPluginModule, "--plugin", "Ulma Test Faulty", "--set",
            "Fault=2", "--set", "At frame=1000", "--jobs", "2", "-o", out().string(), (folder_ / "in/long.wav").string(),
            (folder_ / "in/short1.wav").string(), (folder_ / "in/short2.wav").string()});
    }
    std::filesystem::path out() const { return folder_ / "out"; }
    ulma_test::RunningProcess& running() { return *running_; }
    // Everything in the output folder, hidden files too, sorted.
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        std::error_code notYet;
        for (const auto& entry : std::filesystem::directory_iterator(out(), notYet))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The process of the long file's job, once the short ones are written
    // and their job's process has ended: the one child of ovmhost still
    // running, with its module's process under it.
    pid_t hangingJob() {
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (written().size() == 2) {
                std::vector<pid_t> running;
                for (const pid_t child : childrenOf(running_->pid()))
                    if (!ended(child)) running.push_back(child);
                if (running.size() == 1 && !childrenOf(running[0]).empty()) return running[0];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    static std::vector<pid_t> childrenOf(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        std::vector<pid_t> children;
        for (pid_t child; in >> child;) children.push_back(child);
        return children;
    }
    // A zombie, or gone: the state after the name in /proc/PID/stat.
    static bool ended(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
               stat[close + 2] == 'X';
    }

    ScratchFolder folder_;
    std::optional<ulma_test::RunningProcess> running_;
};

// The process of one file's job is killed from outside: that file is
// reported as failed, the others are written.
TEST(EachFile, AJobsProcessLostIsThatFilesFailure) {
    HangingFileRun run;
    const pid_t job = run.hangingJob();
    ASSERT_GT(job, 0) << "no job's process hung: " << run.running().errorSoFar();
    ::kill(job, SIGKILL);
    const auto ended = run.running().waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(ended.has_value()) << "ovmhost did not end once its job's process was killed";
    EXPECT_EQ(ended->exitStatus, 1) << ended->err;
    EXPECT_NE(ended->err.find("long.wav\": the process of its job was killed (SIGKILL)"), std::string::npos) << ended->err;
    EXPECT_NE(ended->err.find("1 of 3 files failed; the others were written"), std::string::npos) << ended->err;
    EXPECT_EQ(run.written(), (std::vector<std::string>{"short1.wav", "short2.wav"}));
}

class InterruptedFiles : public ::testing::TestWithParam<int> {};

// An interruption of ovmhost ends every job's process, each removing what
// it had not finished, and is reported once.
TEST_P(InterruptedFiles, EndEveryJobAndLeaveNothingHalfWritten) {
    HangingFileRun run;
    const pid_t job = run.hangingJob();
    ASSERT_GT(job, 0) << "no job's process hung: " << run.running().errorSoFar();
    run.running().kill(GetParam());
    const auto ended = run.running().waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(ended.has_value()) << "ovmhost did not stop within 10 s of " << strsignal(GetParam());
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->exitStatus, 130);
    const std::string message = "ovmhost process: interrupted";
    const std::size_t first = ended->err.find(message);
    EXPECT_NE(first, std::string::npos) << ended->err;
    EXPECT_EQ(ended->err.find(message, first + 1), std::string::npos) << "reported more than once: " << ended->err;
    // Ended and waited for before ovmhost itself ended.
    EXPECT_NE(::kill(job, 0), 0) << "the job's process outlived ovmhost";
    EXPECT_EQ(run.written(), (std::vector<std::string>{"short1.wav", "short2.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedFiles, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(EachFile, RefusesTwoInputsOfOneName) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "x");
    Sound input;
    input.channels.push_back(testSignal(100, 1));
    writeSound(folder / "a.wav", input);
    writeSound(folder / "x" / "a.wav", input);
    const auto run = ovmhost({"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "-o",
                              (folder / "out").string(), (folder / "a.wav").string(), (folder / "x" / "a.wav").string()});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("two inputs are named \"a.wav\""), std::string::npos) << run.err;
}

}  // namespace
}  // namespace process_test
