// A module that crashes, aborts, exits, hangs or is killed with ovmhost
// cannot take ovmhost down, and no ending leaves a file behind: the module
// runs in a child process, and the output appears only when complete.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ovmhost_run.h"
#include "sound_files.h"

namespace process_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFaulty = "Ulma Test Faulty";
constexpr const char* kFaultyView = "Ulma Test Faulty View";
const std::string kFaultyModule = ulma_test::kFaultyPluginModule;
constexpr const char* kOldContent = "the file that was here before";
// A sanitizer catches a segmentation fault, reports it and aborts.
#ifdef ULMA_TEST_SANITIZED
const std::string kSegfault = "SIGABRT";
#else
const std::string kSegfault = "SIGSEGV";
#endif

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder with a mono float WAV `seconds` long as in.wav and an existing
// out.wav that no failure may touch.
struct Job {
    ScratchFolder folder;
    std::filesystem::path input = folder / "in.wav";
    std::filesystem::path output = folder / "out.wav";

    explicit Job(int64_t frames = 20000) {
        Sound sound;
        sound.channels.push_back(testSignal(frames, 5));
        writeSound(input, sound);
        std::ofstream(output) << kOldContent;
    }
    // Nothing but the input and the untouched old output.
    void expectUntouched() const {
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
        EXPECT_EQ(contents(output), kOldContent);
    }
    std::vector<std::string> process(int fault, int atFrame) const {
        return {ulma_test::kOvmhost, "process", kFaultyModule, "--plugin", kFaulty,
                "--set", "Fault=" + std::to_string(fault), "--set", "At frame=" + std::to_string(atFrame),
                input.string(), output.string()};
    }
};

struct FaultCase {
    const char* name;
    int fault;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

class ModuleFault : public ::testing::TestWithParam<FaultCase> {};

// The block of 256 frames that holds frame 5000 starts at frame 4864.
TEST_P(ModuleFault, IsReportedWithWhereItHappenedAndLeavesNothing) {
    const Job job;
    const auto run = ulma_test::runProcess(job.process(GetParam().fault, 5000));
    ASSERT_TRUE(run.exited) << "ovmhost itself was ended by signal " << run.signal;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("ovmhost process: " + kFaultyModule + ": " + GetParam().message +
                           " while processing channel 1 at frame 4864; no output was written"),
              std::string::npos)
        << run.err;
    job.expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Faults, ModuleFault,
                         ::testing::Values(FaultCase{"Crash", 1, "the module crashed (" + kSegfault + ")"},
                                           FaultCase{"Abort", 3, "the module crashed (SIGABRT)"},
                                           FaultCase{"Exit", 4, "the module ended its process with status 3"}),
                         [](const auto& info) { return info.param.name; });

// The job is done only once its objects are released and the module
// unloaded: a crash there is the module's, and the job's failure.
TEST(ModuleFaults, ACrashWhenThePluginIsReleasedIsReportedAndLeavesNothing) {
    const Job job;
    const auto run = ulma_test::runProcess(job.process(6, 0));
    ASSERT_TRUE(run.exited) << "ovmhost itself was ended by signal " << run.signal;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("ovmhost process: " + kFaultyModule + ": the module crashed (" + kSegfault +
                           ") while releasing the plug-in objects; no output was written"),
              std::string::npos)
        << run.err;
    job.expectUntouched();
}

// The system loader ends the process that loads a module with a damaged
// relocation; the loader's own message stays, and ovmhost names the file.
TEST(ModuleFaults, TheLoadersExitIsReportedNamingTheFile) {
    const Job job;
    const std::string module = ulma_test::kBadRelocationModule;
    for (const auto& arguments :
         {std::vector<std::string>{"process", module, "--plugin", kFaulty, job.input.string(), job.output.string()},
          std::vector<std::string>{"info", module}}) {
        const auto run = ovmhost(arguments);
        ASSERT_TRUE(run.exited) << arguments[0];
        EXPECT_EQ(run.exitStatus, 1) << arguments[0];
        EXPECT_NE(run.err.find("ld.so"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("ovmhost " + arguments[0] + ": " + module +
                               ": the system loader ended the module's process (status 127) while loading the module"),
                  std::string::npos)
            << run.err;
    }
    job.expectUntouched();
}

TEST(ModuleFaults, ACrashingViewIsReportedByRender) {
    const Job job;
    const auto image = job.folder / "out.wav";  // an existing file it must not replace
    const auto run = ovmhost({"render", kFaultyModule, "--plugin", kFaultyView, "-o", image.string()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(kFaultyModule + ": the module crashed (" + kSegfault + ") while creating and binding the view"),
              std::string::npos)
        << run.err;
    job.expectUntouched();
}

TEST(ModuleFaults, ACrashWhileMeasuringIsReportedByResponse) {
    const Job job;
    const auto run = ovmhost({"response", kFaultyModule, "--plugin", kFaulty, "--set", "Fault=1", "-o",
                              job.output.string(), "--csv", (job.folder / "out.csv").string()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(kFaultyModule + ": the module crashed (" + kSegfault + ") while measuring the impulse response"),
              std::string::npos)
        << run.err;
    job.expectUntouched();
}

TEST(ModuleFaults, AnOutputLeftUntouchedIsRefusedByResponse) {
    const Job job;
    const auto run = ovmhost({"response", kFaultyModule, "--plugin", "Ulma Test Idle", "-o", job.output.string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("left its output pin 1 \"Output\" exactly as the host filled it"), std::string::npos)
        << run.err;
    job.expectUntouched();
}

// Waits until a job that hangs at frame 1000 is inside the module: its
// first chunk has been read, and the child is spinning.
void waitUntilHanging(ulma_test::RunningProcess& running) {
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(running.waitFor(0ms), std::nullopt) << "the job ended before it hung: " << running.errorSoFar();
}

class HangingModule : public ::testing::TestWithParam<int> {};

// However the module hangs, an interrupt ends the job at once: the parent
// kills the child and leaves nothing.
TEST_P(HangingModule, YieldsToInterruption) {
    const Job job;
    ulma_test::RunningProcess running(job.process(2, 1000));
    waitUntilHanging(running);
    running.kill(GetParam());
    const auto ended = running.waitFor(5s);
    ASSERT_TRUE(ended.has_value()) << "ovmhost did not stop within 5 s of " << strsignal(GetParam());
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->exitStatus, 130);
    EXPECT_NE(ended->err.find("ovmhost process: interrupted"), std::string::npos) << ended->err;
    job.expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Signals, HangingModule, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

class KilledJob : public ::testing::TestWithParam<int> {};

// Any signal that ends ovmhost mid-job, SIGKILL included, leaves no file:
// several chunks have been written into the output by then.
TEST_P(KilledJob, LeavesNoFileBehind) {
    const Job job(1 << 20);
    ulma_test::RunningProcess running(job.process(2, 700000));
    waitUntilHanging(running);
    running.kill(GetParam());
    const auto ended = running.waitFor(5s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->exited && ended->exitStatus == 0);
    job.expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledJob, ::testing::Values(SIGKILL, SIGHUP, SIGUSR1, SIGALRM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace process_test
