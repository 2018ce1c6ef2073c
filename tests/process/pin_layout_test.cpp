// ovmhost process with plug-ins of any pin layout: a fixture with two audio
// inputs (A, B) and three audio outputs (Sum = A + B, Difference = A - B,
// Delayed A = A three frames late), fed by the default mapping and by
// --map, compared sample for sample with the same sums worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sinc_reference.h"
#include "sound_files.h"

namespace process_test {
namespace {

// Each test writes generated signals to WAV files in a scratch folder, runs ovmhost as a child
// process and reads its output files back. The expected channels come from three small functions
// that do the mixer's arithmetic on whole vectors, so a wrong route, sign or delay shows up as a
// differing frame. PinLayout holds the folder, the two signals and the helpers, used in the order
// input, run, expectChannels. The refused mappings are rows of a table, run by a parameterized
// test that builds its own folder and checks status, message and leftover files.
constexpr const char* kMixer = "Ulma Test Mixer";
using Channel = std::vector<float>;

// The result is as long as the longer argument, and the shorter one counts as zero after its end.
// Sizes 1000 and 3000 give 3000 samples, the last 2000 of them taken from the longer alone.
Channel sum(const Channel& a, const Channel& b) {
    Channel out(std::max(a.size(), b.size()), 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (i < a.size() ? a[i] : 0.0f) + (i < b.size() ? b[i] : 0.0f);
    return out;
}
// Pads like sum, but the order of the arguments matters: where a has ended, the result is the
// negated sample of b.
Channel difference(const Channel& a, const Channel& b) {
    Channel out(std::max(a.size(), b.size()), 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (i < a.size() ? a[i] : 0.0f) - (i < b.size() ? b[i] : 0.0f);
    return out;
}
// The length stays that of the input, so the last `frames` samples drop out: {1, 2, 3, 4, 5}
// becomes {0, 0, 0, 1, 2}. An input no longer than the delay gives only zeros, as the loop never
// runs.
Channel delayed(const Channel& a, std::size_t frames = 3) {
    Channel out(a.size(), 0.0f);
    for (std::size_t i = frames; i < a.size(); ++i) out[i] = a[i - frames];
    return out;
}
const Channel kSilence;

// Runs the mixer; `files` are names in the folder, the inputs first.
class PinLayout : public ::testing::Test {
protected:
    // Each vector becomes one channel of the file, in order, so the first is what --map calls
    // in1.1 when this is the first input file.
    void input(const std::string& name, std::vector<Channel> channels) {
        Sound sound;
        sound.channels = std::move(channels);
        writeSound(folder_ / name, sound);
    }
    // Options go before the files on the command line. Only the names in `files` get the folder
    // put in front, so an option that takes a path, such as --trace, must be given the full path
    // by the caller.
    ulma_test::ProcessResult run(const std::vector<std::string>& options, const std::vector<std::string>& files,
                                 const std::string& module = ulma_test::kMixerPluginModule,
                                 const std::string& plugin = kMixer) {
        std::vector<std::string> arguments{"process", module, "--plugin", plugin};
        arguments.insert(arguments.end(), options.begin(), options.end());
        for (const std::string& file : files) arguments.push_back((folder_ / file).string());
        return ovmhost(arguments);
    }
    // A fatal ASSERT here leaves only this helper and not the calling test; it keeps the loop from
    // indexing channels the output does not have. Channels are numbered from 1 in the message, as
    // in --map.
    void expectChannels(const std::string& file, const std::vector<Channel>& expected) {
        const Sound output = readSound(folder_ / file);
        ASSERT_EQ(output.channels.size(), expected.size()) << file;
        for (std::size_t c = 0; c < expected.size(); ++c) {
            const int64_t at = firstBitDifference(output.channels[c], expected[c]);
            EXPECT_EQ(at, -1) << file << " channel " << c + 1 << " differs at frame " << at;
        }
    }

    // GoogleTest builds a new fixture for each test, so tests can reuse names like in.wav without
    // seeing each other's files.
    ScratchFolder folder_;
    // The two signals have to differ, or a swapped or doubled route would give the same sums and
    // go unnoticed.
    const Channel left_ = testSignal(3000, 1);
    const Channel right_ = testSignal(3000, 2);
};

TEST_F(PinLayout, ByDefaultChannelsFeedTheInputsAndEveryOutputIsAChannel) {
    input("in.wav", {left_, right_});
    const auto result = run({}, {"in.wav", "out.wav"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // An empty stderr also shows that no warning was given: two channels fill two inputs with
    // nothing left over.
    EXPECT_EQ(result.err, "");
    expectChannels("out.wav", {sum(left_, right_), difference(left_, right_), delayed(left_)});
}

// ovmhost carries its own C++ runtime; a module that needs the shared C++
// library brings it into its own process and gives the same bits.
TEST_F(PinLayout, AModuleOnTheSharedCxxLibraryRunsAsWell) {
    // First proves that the module really names the shared library among its dynamic dependencies.
    // Without this check a statically linked module would pass the test and show nothing.
    const auto needed = ulma_test::runProcess({ulma_test::kReadelf, "--dynamic", ulma_test::kSharedRuntimeMixerModule});
    ASSERT_EQ(needed.exitStatus, 0) << needed.err;
    ASSERT_NE(needed.out.find("[libstdc++.so.6]"), std::string::npos) << needed.out;
    input("in.wav", {left_, right_});
    const auto result = run({}, {"in.wav", "out.wav"}, ulma_test::kSharedRuntimeMixerModule);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expectChannels("out.wav", {sum(left_, right_), difference(left_, right_), delayed(left_)});
}

TEST_F(PinLayout, TwoMonoFilesOfDifferentLengthsIntoTwoInputs) {
    const Channel shorter(left_.begin(), left_.begin() + 1000);
    input("a.wav", {shorter});
    input("b.wav", {right_});
    // Only inputs are mapped here, yet all three outputs are still expected in one file: leaving
    // out output entries keeps the default for that side.
    const auto result = run({"--map", "in1=A", "--map", "in2=B", "--block", "256", "--trace",
                             (folder_ / "trace.txt").string()},
                            {"a.wav", "b.wav", "out.wav"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The output lasts as long as the longer input; the shorter is silence after its end.
    Channel padded = shorter;
    // Padding must come before the delay. delayed(shorter) would end at frame 1000 and lose the
    // last three samples of A, which the plug-in still plays at frames 1000 to 1002.
    padded.resize(right_.size(), 0.0f);
    expectChannels("out.wav", {sum(padded, right_), difference(padded, right_), delayed(padded)});
    // A stops streaming at its own end, inside the block from frame 768.
    std::ifstream trace(folder_ / "trace.txt");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    // Blocks count from 0, so block 3 starts at 3 * 256 = 768, and A's end at frame 1000 falls at
    // 1000 - 768 = 232 within it.
    EXPECT_NE(text.find("block 3, frames 768 to 1023:\n  event at 232: streaming off for pin 0 \"A\"\n"),
              std::string::npos)
        << text;
}

// The reverse case: only outputs are mapped, and the two input channels still reach A and B by
// default.
TEST_F(PinLayout, OneOutputPinPerFile) {
    input("in.wav", {left_, right_});
    const auto result =
        run({"--map", "Sum=out1", "--map", "Difference=out2", "--map", "Delayed A=out3"},
            {"in.wav", "sum.wav", "difference.wav", "delayed.wav"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    expectChannels("sum.wav", {sum(left_, right_)});
    expectChannels("difference.wav", {difference(left_, right_)});
    expectChannels("delayed.wav", {delayed(left_)});
    EXPECT_NE(result.out.find("3 channels in 3 files"), std::string::npos) << result.out;
}

// A gets the right channel and B the left, so the difference changes sign. The output entries are
// listed with channel 2 first to show that the number, not the order of the options, places a
// channel. Delayed A has no entry and so no channel in the file.
TEST_F(PinLayout, NamedChannelsSwapAtBothEnds) {
    input("in.wav", {left_, right_});
    const auto result = run({"--map", "in1.2=A", "--map", "in1.1=B", "--map", "Difference=out1.2", "--map",
                             "Sum=out1.1"},
                            {"in.wav", "out.wav"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    expectChannels("out.wav", {sum(right_, left_), difference(right_, left_)});
}

// Two entries into one pin, or into one output channel, are summed.
TEST_F(PinLayout, FanInSumsAtAPinAndAtAChannel) {
    input("in.wav", {left_, right_});
    // For these one-channel routes out1 and out1.1 mean the same channel, which is where the
    // second sum happens.
    const auto result = run({"--map", "in1.1=A", "--map", "in1.2=A", "--map", "Sum=out1", "--map", "Delayed A=out1.1"},
                            {"in.wav", "out.wav"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("warning: audio input \"B\" of \"Ulma Test Mixer\" is fed by no --map; it gets silence"),
              std::string::npos)
        << result.err;
    // With B silent, Sum is just A, which is left + right; the file then holds that signal plus
    // its own copy three frames late.
    const Channel a = sum(left_, right_);
    expectChannels("out.wav", {sum(a, delayed(a))});
}

TEST_F(PinLayout, AMonoFileLeavesTheSecondInputSilent) {
    input("in.wav", {left_});
    const auto result = run({}, {"in.wav", "out.wav"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("audio input \"B\" of \"Ulma Test Mixer\" has no input channel left; it gets silence"),
              std::string::npos)
        << result.err;
    // B is zero, so Sum and Difference both come out equal to the left channel.
    expectChannels("out.wav", {left_, left_, delayed(left_)});
}

TEST_F(PinLayout, AChannelBeyondTheInputsIsLeftOut) {
    input("in.wav", {left_, right_, left_});
    const auto result = run({}, {"in.wav", "out.wav"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("channel 3 of \"" + (folder_ / "in.wav").string() +
                              "\" feeds no audio input (\"Ulma Test Mixer\" has 2); it is not used"),
              std::string::npos)
        << result.err;
    // The third channel repeats the left one; had it been mixed in anywhere, these sums would not
    // match.
    expectChannels("out.wav", {sum(left_, right_), difference(left_, right_), delayed(left_)});
}

// With --map a one-channel plug-in gets one object, fed as the map says.
TEST_F(PinLayout, AOneChannelPluginTakesTheChannelTheMapNames) {
    input("in.wav", {left_, right_});
    const auto result = run({"--map", "in1.2=Signal"}, {"in.wav", "out.wav"}, ulma_test::kTapwellModule, kLowpass);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::vector<float> kernel = sincKernel({});
    // The filter's latency is 86 frames, so 86 extra frames are computed and the first 86 cut off,
    // leaving 3000 that line up with the input.
    const std::vector<float> raw = convolveRaw(kernel, right_, 86 + 3000);
    // One expected channel also checks that the stereo file did not lead to a second object for
    // its other channel.
    expectChannels("out.wav", {Channel(raw.begin() + 86, raw.end())});
}

struct BadMap {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    // Each entry is passed with a --map of its own.
    std::vector<std::string> maps;
    // Names in the test's folder, inputs first; of these, only mono.wav and stereo.wav are created
    // beforehand.
    std::vector<std::string> files;
    // Matched as a substring of stderr, so a row may give just the telling part.
    std::string message;
    int status = 1;  // 2 for a command line that cannot run as written
};

// Lets GoogleTest print a failing case by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const BadMap& c) { return out << c.name; }

// The last two rows belong together. Sum=out2 calls for two output files, so with one input at
// least three files are needed: two given is a usage error with status 2, while three pass that
// check and fail because nothing writes to out1.
const BadMap kBadMaps[] = {
    {"NeitherForm", {"A"}, {"stereo.wav", "out.wav"}, "--map \"A\": expected inN=PIN"},
    {"NoPin", {"in1="}, {"stereo.wav", "out.wav"}, "--map \"in1=\": expected inN=PIN"},
    {"FileZero", {"in0=A"}, {"mono.wav", "out.wav"}, "--map \"in0=A\": files count from 1"},
    {"ChannelZero", {"in1.0=A"}, {"stereo.wav", "out.wav"}, "--map \"in1.0=A\": channels count from 1"},
    {"UnknownInput", {"in1=C"}, {"mono.wav", "out.wav"},
     "--map \"in1=C\": plug-in \"Ulma Test Mixer\" has no pin \"C\"; its audio inputs are \"A\" and \"B\""},
    {"ControlPin", {"in1=Delay"}, {"mono.wav", "out.wav"},
     "pin \"Delay\" of \"Ulma Test Mixer\" is not one of its audio inputs; its audio inputs are \"A\" and \"B\""},
    {"OutputAsInput", {"in1=Sum"}, {"mono.wav", "out.wav"}, "pin \"Sum\" of \"Ulma Test Mixer\" is not one of its audio inputs"},
    {"UnknownOutput", {"Total=out1"}, {"mono.wav", "out.wav"},
     "has no pin \"Total\"; its audio outputs are \"Sum\", \"Difference\" and \"Delayed A\""},
    {"InputFileBeyond", {"in2=A"}, {"mono.wav", "out.wav"}, "--map \"in2=A\": there is 1 input file"},
    {"ChannelBeyond", {"in1.3=A"}, {"stereo.wav", "out.wav"}, "has 2 channels"},
    {"StereoWithoutChannel", {"in1=A"}, {"stereo.wav", "out.wav"}, "has 2 channels; name one, e.g. in1.1=A"},
    {"GapInAnOutput", {"Sum=out1.2"}, {"mono.wav", "out.wav"}, "no --map writes channel 1 of output file 1"},
    {"TooFewFiles", {"Sum=out2"}, {"mono.wav", "out.wav"},
     "expected at least one input file and 2 output files (--map names out2), but 2 files are given", 2},
    {"OutputFileUnwritten", {"Sum=out2"}, {"mono.wav", "one.wav", "two.wav"}, "no --map writes to output file 1"},
};

class PinLayoutError : public ::testing::TestWithParam<BadMap> {};

// The newline count pins the report to a single line, and the folder listing must still be just
// the two inputs, which rules out both a partial output and a temporary file.
TEST_P(PinLayoutError, IsOneMessageAndNoOutput) {
    const BadMap& c = GetParam();
    ScratchFolder folder;
    Sound mono, stereo;
    mono.channels = {testSignal(500, 1)};
    stereo.channels = {testSignal(500, 1), testSignal(500, 2)};
    writeSound(folder / "mono.wav", mono);
    writeSound(folder / "stereo.wav", stereo);
    std::vector<std::string> arguments{"process", ulma_test::kMixerPluginModule, "--plugin", kMixer};
    // Option and value go in as two separate arguments, so names with spaces need no quoting.
    for (const std::string& map : c.maps) arguments.insert(arguments.end(), {"--map", map});
    for (const std::string& file : c.files) arguments.push_back((folder / file).string());
    const auto run = ovmhost(arguments);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"mono.wav", "stereo.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Maps, PinLayoutError, ::testing::ValuesIn(kBadMaps),
                         [](const ::testing::TestParamInfo<BadMap>& info) { return info.param.name; });

}  // namespace
}  // namespace process_test
