// ovmhost patch run against references, bit for bit: the band-pass example
// against two convolutions in a row, the crossover's channels against the
// single filters, paths of different latency meeting at one input against
// the convolutions with the compensating delays, fan-in at an output, and
// automation inside a patch; the bits do not depend on the block size.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <iterator>
#include <string>
#include <vector>

#include "patch_files.h"
#include "sinc_reference.h"

namespace patch_test {
namespace {

using process_test::convolveRaw;
using process_test::firstBitDifference;
using process_test::readSound;
using process_test::sincKernel;
using process_test::Sound;
using process_test::testSignal;

const std::string kExamples = ULMA_EXAMPLE_PATCHES;
const std::string kModules = std::filesystem::path(ulma_test::kTapwellModule).parent_path().string();
const std::vector<int> kBlocks = {1, 64, 256, 1000};

std::vector<float> later(const std::vector<float>& x, int64_t frames) {
    std::vector<float> out(x.size(), 0.0f);
    for (std::size_t t = static_cast<std::size_t>(frames); t < x.size(); ++t) out[t] = x[t - static_cast<std::size_t>(frames)];
    return out;
}
std::vector<float> plus(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(a.size());
    for (std::size_t t = 0; t < a.size(); ++t) out[t] = a[t] + b[t];
    return out;
}
// The frames of a raw stream that a compensated output of `frames` holds.
std::vector<float> compensated(const std::vector<float>& raw, int64_t latency, int64_t frames) {
    return std::vector<float>(raw.begin() + latency, raw.begin() + latency + frames);
}

class PatchRun : public ::testing::Test {
protected:
    void input(const std::vector<std::vector<float>>& channels, const std::string& name = "in.wav") {
        Sound sound;
        sound.channels = channels;
        process_test::writeSound(folder_ / name, sound);
    }
    // Runs `file` at each block size, writing `output` (the patch's output
    // name) to out.wav, and compares its channels with `expected`.
    void expectAtEveryBlock(const std::filesystem::path& file, const std::string& output,
                            const std::vector<std::vector<float>>& expected, std::vector<std::string> more = {}) {
        for (const int block : kBlocks) {
            std::vector<std::string> arguments{"--modules", kModules, "--input", "signal=" + (folder_ / "in.wav").string(),
                                               "--output", output + "=" + (folder_ / "out.wav").string(), "--block",
                                               std::to_string(block)};
            arguments.insert(arguments.end(), more.begin(), more.end());
            const auto run = patch("run", file, arguments);
            ASSERT_EQ(run.exitStatus, 0) << "block " << block << ": " << run.err;
            const Sound got = readSound(folder_ / "out.wav");
            ASSERT_EQ(got.channels.size(), expected.size()) << "block " << block;
            for (std::size_t c = 0; c < expected.size(); ++c) {
                const int64_t at = firstBitDifference(got.channels[c], expected[c]);
                EXPECT_EQ(at, -1) << "block " << block << ", channel " << c + 1 << " differs at frame " << at;
            }
        }
    }

    ScratchFolder folder_;
    const std::vector<float> x_ = testSignal(7000, 31);
};

// The lowpass at 4 kHz into the highpass at 1 kHz, both 171 taps: two
// convolutions in a row, 86 + 86 frames late, compensated.
TEST_F(PatchRun, TheBandPassIsTwoConvolutionsInARow) {
    input({x_});
    const int64_t frames = static_cast<int64_t>(x_.size());
    const auto lowpassed = convolveRaw(sincKernel({.pitchKhz = 4.0f}), x_, frames + 172);
    const auto bandpassed = convolveRaw(sincKernel({.pitchKhz = 1.0f, .highpass = true}), lowpassed, frames + 172);
    expectAtEveryBlock(kExamples + "/bandpass.json", "bandpass", {compensated(bandpassed, 172, frames)});
}

// Both filters in parallel from one input, one per channel: each channel is
// what the filter alone gives, as process writes it.
TEST_F(PatchRun, TheCrossoversChannelsAreTheSingleFilters) {
    input({x_});
    const int64_t frames = static_cast<int64_t>(x_.size());
    const auto low = convolveRaw(sincKernel({.pitchKhz = 2.0f}), x_, frames + 86);
    const auto high = convolveRaw(sincKernel({.pitchKhz = 2.0f, .highpass = true}), x_, frames + 86);
    expectAtEveryBlock(kExamples + "/crossover.json", "bands", {compensated(low, 86, frames), compensated(high, 86, frames)});

    for (const auto& [plugin, channel] : {std::pair{"Orvo Sinc Lowpass Filter", 0}, std::pair{"Orvo Sinc Highpass Filter", 1}}) {
        const auto single = process_test::ovmhost({"process", ulma_test::kTapwellModule, "--plugin", plugin, "--set",
                                                   "Pitch kHz=2", (folder_ / "in.wav").string(),
                                                   (folder_ / "single.wav").string()});
        ASSERT_EQ(single.exitStatus, 0) << single.err;
        EXPECT_EQ(firstBitDifference(readSound(folder_ / "out.wav").channels[static_cast<std::size_t>(channel)],
                                     readSound(folder_ / "single.wav").channels[0]),
                  -1)
            << plugin;
    }
}

// A lowpass of 31 taps (16 late) and a highpass of 101 (52 late) meet at
// the one input of a lowpass of 71 taps (36 late): the shorter path is
// delayed by 36 frames to line up, and the output is 52 + 36 late.
TEST_F(PatchRun, PathsOfDifferentLatencyLineUpWhereTheyMeet) {
    input({x_});
    const auto file = writePatch(folder_, "meet.json", R"({
      "modules": { "tapwell": "{tapwell}" },
      "plugins": {
        "short": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter", "values": { "Taps": 31, "Pitch kHz": 3 } },
        "long": { "module": "tapwell", "plugin": "Orvo Sinc Highpass Filter", "values": { "Taps": 101, "Pitch kHz": 6 } },
        "last": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter", "values": { "Taps": 71, "Pitch kHz": 10 } }
      },
      "inputs": { "signal": "in.wav" },
      "outputs": { "out": "out.wav" },
      "cables": [
        { "from": "signal", "to": "short.Signal" },
        { "from": "signal", "to": "long.Signal" },
        { "from": "short.Output", "to": "last.Signal" },
        { "from": "long.Output", "to": "last.Signal" },
        { "from": "last.Output", "to": "out" }
      ]
    })");
    const int64_t frames = static_cast<int64_t>(x_.size());
    const int64_t span = frames + 200;
    const auto shortPath = convolveRaw(sincKernel({.taps = 31, .pitchKhz = 3.0f}), x_, span);
    const auto longPath = convolveRaw(sincKernel({.taps = 101, .pitchKhz = 6.0f, .highpass = true}), x_, span);
    const auto met = plus(later(shortPath, 52 - 16), longPath);
    const auto last = convolveRaw(sincKernel({.taps = 71, .pitchKhz = 10.0f}), met, span);
    expectAtEveryBlock(file, "out", {compensated(last, 52 + 36, frames)});
    const auto run = patch("run", file, {"--no-latency-compensation"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("latency 88 frames (not compensated)"), std::string::npos) << run.out;
    EXPECT_EQ(firstBitDifference(readSound(folder_ / "out.wav").channels[0], std::vector<float>(last.begin(), last.begin() + frames)), -1);
}

// Paths of different latency into two inputs of one plug-in line up too,
// and two cables into one output channel are summed.
TEST_F(PatchRun, TheInputsOfOnePluginLineUpAndAChannelSumsItsCables) {
    input({x_});
    const auto file = writePatch(folder_, "mix.json", R"({
      "modules": { "tapwell": "{tapwell}", "mixer": "{mixer}" },
      "plugins": {
        "low": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter", "values": { "Taps": 31 } },
        "high": { "module": "tapwell", "plugin": "Orvo Sinc Highpass Filter" },
        "mix": { "module": "mixer", "plugin": "Ulma Test Mixer", "values": { "Delay": 0 } }
      },
      "inputs": { "signal": "in.wav" },
      "outputs": { "out": "out.wav" },
      "cables": [
        { "from": "signal", "to": "low.Signal" },
        { "from": "signal", "to": "high.Signal" },
        { "from": "low.Output", "to": "mix.A" },
        { "from": "high.Output", "to": "mix.B" },
        { "from": "mix.Difference", "to": "out.1" },
        { "from": "low.Output", "to": "out.1" },
        { "from": "mix.Sum", "to": "out.2" }
      ]
    })");
    const int64_t frames = static_cast<int64_t>(x_.size());
    const auto low = later(convolveRaw(sincKernel({.taps = 31}), x_, frames + 86), 70);
    const auto high = convolveRaw(sincKernel({.highpass = true}), x_, frames + 86);
    std::vector<float> difference(low.size()), sum(low.size());
    for (std::size_t t = 0; t < low.size(); ++t) {
        difference[t] = low[t] - high[t];
        sum[t] = low[t] + high[t];
    }
    // Channel 1: the difference, plus the lowpass delayed to the same place.
    expectAtEveryBlock(file, "out", {compensated(plus(difference, low), 86, frames), compensated(sum, 86, frames)});
}

// A curve inside a patch (points as an array) reaches the lowpass at its
// frames; the highpass after it is not disturbed.
TEST_F(PatchRun, AutomationInAPatchSwitchesKernelsAtItsFrames) {
    input({x_});
    const auto file = writePatch(folder_, "swept.json", R"({
      "modules": { "tapwell": "{tapwell}" },
      "plugins": {
        "lowpass": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter",
                     "automation": { "Pitch kHz": [[0, 2], ["0.05s", 6], [3000, 3]] } },
        "highpass": { "module": "tapwell", "plugin": "Orvo Sinc Highpass Filter", "values": { "Taps": 51 } }
      },
      "inputs": { "signal": "in.wav" },
      "outputs": { "out": "out.wav" },
      "automationStep": 100,
      "cables": [
        { "from": "signal", "to": "lowpass.Signal" },
        { "from": "lowpass.Output", "to": "highpass.Signal" },
        { "from": "highpass.Output", "to": "out" }
      ]
    })");
    std::vector<process_test::KernelSwitch> switches{{0, sincKernel({.pitchKhz = 2.0f})}};
    for (const auto& send : process_test::automationSends({{0, 2}, {2205, 6}, {3000, 3}}, 100, 2.0, false))
        switches.push_back({send.frame, sincKernel({.pitchKhz = static_cast<float>(send.value)})});
    const int64_t frames = static_cast<int64_t>(x_.size());
    const auto swept = process_test::convolveSwitching(switches, x_, frames + 86 + 26);
    const auto out = convolveRaw(sincKernel({.taps = 51, .highpass = true}), swept, frames + 86 + 26);
    expectAtEveryBlock(file, "out", {compensated(out, 86 + 26, frames)});
}

// The highpass's input stops streaming at the frame the lowpass declared
// its output silent, N + B after the input ends; the lowpass, asleep, is
// not called again.
TEST_F(PatchRun, StreamingTravelsAlongTheCables) {
    input({std::vector<float>(x_.begin(), x_.begin() + 5000)});
    const auto run = patch("run", kExamples + "/bandpass.json",
                           {"--modules", kModules, "--input", "signal=" + (folder_ / "in.wav").string(), "--output",
                            "bandpass=" + (folder_ / "out.wav").string(), "--trace", (folder_ / "trace.txt").string(),
                            "--tail"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::ifstream in(folder_ / "trace.txt");
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("trace: patch \"bandpass.json\", 2 plug-ins, 44100 Hz, blocks of up to 256 frames\n"),
              std::string::npos)
        << trace;
    // The input's last block is 136 frames long, so the blocks after it
    // start at 5000 + 256k: 5000 + 172 + 256 = 5428 lies in the one from 5256.
    EXPECT_NE(trace.find("block 21, frames 5256 to 5511:\n"
                         "  plug-in \"lowpass\": queryBlockSize -> 256\n"
                         "  plug-in \"lowpass\": reportPinStreaming at 172 for pin 3 \"Output\": not streaming\n"
                         "  plug-in \"highpass\": event at 172: streaming off for pin 0 \"Signal\"\n"),
              std::string::npos)
        << trace;
    const std::string sleeps = "  plug-in \"lowpass\": requestSleep\n";
    const std::size_t asleep = trace.find(sleeps);
    ASSERT_NE(asleep, std::string::npos) << trace;
    EXPECT_EQ(trace.find("plug-in \"lowpass\":", asleep + sleeps.size()), std::string::npos) << trace;
    EXPECT_NE(trace.find("  plug-in \"highpass\": reportPinStreaming at 88 for pin 3 \"Output\": not streaming\n", asleep),
              std::string::npos)
        << trace;
}

// A module that crashes in a patch is placed at its plug-in and frame.
TEST_F(PatchRun, ACrashNamesThePluginOfThePatch) {
    input({x_});
    const auto file = writePatch(folder_, "crash.json", R"({
      "modules": { "tapwell": "{tapwell}", "faulty": "{faulty}" },
      "plugins": {
        "lowpass": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter" },
        "broken": { "module": "faulty", "plugin": "Ulma Test Faulty", "values": { "Fault": 4, "At frame": 3000 } }
      },
      "inputs": { "signal": "in.wav" },
      "outputs": { "out": "out.wav" },
      "cables": [
        { "from": "signal", "to": "lowpass.Signal" },
        { "from": "lowpass.Output", "to": "broken.Signal" },
        { "from": "broken.Output", "to": "out" }
      ]
    })");
    const auto run = patch("run", file);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("ovmhost patch run: " + std::string(ulma_test::kFaultyPluginModule) +
                           ": the module ended its process with status 3 while processing plug-in \"broken\" at "
                           "frame 2816; no output was written"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out.wav"));
}

// Ctrl-C ends a patch whose module hangs at once, and leaves nothing.
TEST_F(PatchRun, AnInterruptEndsAHangingPatch) {
    using namespace std::chrono_literals;
    input({x_});
    const auto file = writePatch(folder_, "hang.json", R"({
      "modules": { "faulty": "{faulty}" },
      "plugins": { "stuck": { "module": "faulty", "plugin": "Ulma Test Faulty", "values": { "Fault": 2, "At frame": 1000 } } },
      "inputs": { "signal": "in.wav" },
      "outputs": { "out": "out.wav" },
      "cables": [ { "from": "signal", "to": "stuck.Signal" }, { "from": "stuck.Output", "to": "out" } ]
    })");
    ulma_test::RunningProcess running({ulma_test::kOvmhost, "patch", "run", file.string()});
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(running.waitFor(0ms), std::nullopt) << "the job ended before it hung: " << running.errorSoFar();
    running.kill(SIGINT);
    const auto ended = running.waitFor(5s);
    ASSERT_TRUE(ended.has_value()) << "ovmhost did not stop within 5 s";
    EXPECT_EQ(ended->exitStatus, 130);
    EXPECT_NE(ended->err.find("ovmhost patch run: interrupted"), std::string::npos) << ended->err;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out.wav"));
}

// A plug-in that never writes its output is refused, named by the patch.
TEST_F(PatchRun, AnUntouchedOutputNamesThePlugin) {
    input({x_});
    const auto file = writePatch(folder_, "idle.json", R"({
      "modules": { "faulty": "{faulty}", "tapwell": "{tapwell}" },
      "plugins": {
        "idle": { "module": "faulty", "plugin": "Ulma Test Idle" },
        "lowpass": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter" }
      },
      "inputs": { "signal": "in.wav" },
      "outputs": { "out": "out.wav" },
      "cables": [
        { "from": "signal", "to": "lowpass.Signal" },
        { "from": "lowpass.Output", "to": "idle.Signal" },
        { "from": "idle.Output", "to": "out" }
      ]
    })");
    const auto run = patch("run", file);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("plug-in \"idle\" (\"Ulma Test Idle\") left its output pin 1 \"Output\" exactly as the "
                           "host filled it"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out.wav"));
}

// Faults stop the run before anything is written, each on its line.
TEST_F(PatchRun, FaultsStopItBeforeAnythingIsWritten) {
    input({x_});
    const auto file = writePatch(folder_, "bad.json", R"({
      "modules": { "tapwell": "{tapwell}" },
      "plugins": { "lowpass": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter", "values": { "Taps": "x" } } },
      "inputs": { "signal": "missing.wav" },
      "outputs": { "out": "out.wav" },
      "cables": [ { "from": "signal", "to": "lowpass.Signal" }, { "from": "lowpass.Output", "to": "out" } ]
    })");
    const auto run = patch("run", file);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_NE(run.err.find(file.string() + ": plugins.lowpass.values.Taps: pin \"Taps\" takes an int value"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(file.string() + ": inputs.signal: cannot read"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out.wav"));
}

}  // namespace
}  // namespace patch_test
