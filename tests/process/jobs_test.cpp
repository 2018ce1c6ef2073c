// Every core, the same bits: channels processed on worker threads give the
// output one thread gives, whatever the number of jobs; a crash on a worker
// is still placed; and -o runs one job per file, a failing file not
// stopping the others.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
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
    std::ofstream(folder / "broken.wav") << "not a sound file";
    const auto run = ovmhost({"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "--jobs", "3", "-o",
                              (folder / "out").string(), (folder / "a.wav").string(), (folder / "broken.wav").string(),
                              (folder / "b.wav").string(), (folder / "c.wav").string()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("\"" + (folder / "broken.wav").string() + "\": cannot read"), std::string::npos) << run.err;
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
