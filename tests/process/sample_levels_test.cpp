// What reaches the output file: overshoot clipped and counted for integer
// encodings (never wrapped), kept for float ones; a tail whose length does
// not depend on the block size; inputs described as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sinc_reference.h"
#include "sound_files.h"

namespace process_test {
namespace {

namespace fs = std::filesystem;

const std::string kTapwell = ulma_test::kTapwellModule;

// A square wave at full scale: the lowpass rings beyond it by some 9 %.
std::vector<float> fullScaleSquare(int64_t frames, int period) {
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int64_t t = 0; t < frames; ++t) x[static_cast<std::size_t>(t)] = (t / (period / 2)) % 2 ? -1.0f : 1.0f;
    return x;
}

// The lowpass's output at the defaults, latency compensated, as the host
// computes it in float before anything is encoded.
std::vector<float> lowpassed(const std::vector<float>& input, float sampleRate) {
    const auto kernel = sincKernel({.sampleRate = sampleRate});
    const auto latency = static_cast<int64_t>(kernel.size() / 2);
    const auto raw = convolveRaw(kernel, input, latency + static_cast<int64_t>(input.size()));
    return std::vector<float>(raw.begin() + latency, raw.end());
}

std::string formatted(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

struct LevelCase {
    const char* name;
    int format;             // of the input, kept by the output
    const char* extension;  // of both files
};

std::ostream& operator<<(std::ostream& out, const LevelCase& c) { return out << c.name; }

class IntegerOutput : public ::testing::TestWithParam<LevelCase> {};

// Every sample beyond full scale is clipped in the host and counted; none
// wraps around to the other sign, as non-PCM encoders would make it.
TEST_P(IntegerOutput, ClipsAndCountsEveryOvershoot) {
    ScratchFolder folder;
    Sound input;
    input.sampleRate = 8000;
    input.format = GetParam().format;
    input.channels.push_back(fullScaleSquare(8000, 64));
    const fs::path in = folder / (std::string("in") + GetParam().extension);
    const fs::path out = folder / (std::string("out") + GetParam().extension);
    writeSound(in, input);
    const Sound stored = readSound(in);
    const std::vector<float> expected = lowpassed(stored.channels[0], 8000.0f);
    int64_t beyond = 0;
    float peak = 0.0f;
    for (float v : expected) {
        beyond += std::abs(v) > 1.0f;
        peak = std::max(peak, std::abs(v));
    }
    ASSERT_GT(beyond, 50) << "the case must overshoot";

    const auto run = ovmhost({"process", kTapwell, "--plugin", kLowpass, in.string(), out.string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string counted = std::to_string(beyond) + " samples clipped, peak " + formatted("%.4g", peak);
    EXPECT_NE(run.out.find("; clipped " + std::to_string(beyond) + " samples beyond full scale (channel 1: " + counted),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("warning: " + std::to_string(beyond) + " samples beyond full scale were clipped"),
              std::string::npos)
        << run.err;

    const Sound output = readSound(out);
    EXPECT_EQ(output.format, input.format);
    ASSERT_GE(output.frames(), 8000) << "ADPCM pads its last block";
    int64_t flipped = 0;
    for (std::size_t t = 0; t < expected.size(); ++t)
        flipped += std::abs(expected[t]) > 0.5f && (expected[t] > 0.0f) != (output.channels[0][t] > 0.0f);
    EXPECT_EQ(flipped, 0) << "samples wrapped around to the other sign";
}

INSTANTIATE_TEST_SUITE_P(Encodings, IntegerOutput,
                         ::testing::Values(LevelCase{"ULaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, ".wav"},
                                           LevelCase{"ALaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, ".wav"},
                                           LevelCase{"ImaAdpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, ".wav"},
                                           LevelCase{"Dwvw16", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, ".aiff"},
                                           LevelCase{"Pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav"},
                                           LevelCase{"Pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, ".wav"}),
                         [](const auto& info) { return info.param.name; });

TEST(FloatOutput, KeepsTheOvershootBitForBit) {
    ScratchFolder folder;
    Sound input;
    input.sampleRate = 8000;
    input.channels.push_back(fullScaleSquare(4000, 64));
    writeSound(folder / "in.wav", input);
    const auto run = ovmhost({"process", kTapwell, "--plugin", kLowpass, (folder / "in.wav").string(),
                              (folder / "out.wav").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("; beyond full scale, kept by the float encoding (channel 1: peak "), std::string::npos)
        << run.out;
    EXPECT_EQ(run.err.find("clipped"), std::string::npos) << run.err;
    EXPECT_EQ(readSound(folder / "out.wav").channels[0], lowpassed(input.channels[0], 8000.0f));
}

// The tail ends at the last frame that is not the silence the filter
// settles on, which lies within half the kernel after the input's end,
// whatever the block size makes the filter declare.
TEST(Tail, DoesNotDependOnTheBlockSize) {
    ScratchFolder folder;
    Sound input;
    input.channels = {testSignal(3000, 8), testSignal(3000, 9)};
    writeSound(folder / "in.wav", input);
    std::vector<Sound> outputs;
    for (const char* block : {"1", "16", "256", "4096", "65536"}) {
        const fs::path out = folder / (std::string("out") + block + ".wav");
        const auto run = ovmhost({"process", kTapwell, "--plugin", kLowpass, "--tail", "--block", block,
                                  (folder / "in.wav").string(), out.string()});
        ASSERT_EQ(run.exitStatus, 0) << block << ": " << run.err;
        outputs.push_back(readSound(out));
    }
    EXPECT_GT(outputs[0].frames(), 3000);
    EXPECT_LE(outputs[0].frames(), 3000 + 86);
    for (const Sound& output : outputs) EXPECT_EQ(output.channels, outputs[0].channels);
}

TEST(Inputs, ATruncatedFileIsProcessedWithAWarning) {
    ScratchFolder folder;
    Sound input;
    input.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    input.channels.push_back(testSignal(10000, 3));
    writeSound(folder / "in.wav", input);
    ASSERT_EQ(::truncate((folder / "in.wav").c_str(), 44 + 2 * 6000), 0);
    const auto run = ovmhost({"process", kTapwell, "--plugin", kLowpass, (folder / "in.wav").string(),
                              (folder / "out.wav").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("warning: \"" + (folder / "in.wav").string() +
                           "\" ends after 6000 frames; its header claims 10000"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readSound(folder / "out.wav").frames(), 6000);
}

class SampleRate : public ::testing::TestWithParam<uint32_t> {};

// The rate field of a WAV header, patched: refused naming the rate, in
// ovmhost's words rather than libsndfile's.
TEST_P(SampleRate, OutsideOneHertzToAMegahertzIsRefusedNamingIt) {
    ScratchFolder folder;
    Sound input;
    input.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    input.channels.push_back(testSignal(100, 3));
    writeSound(folder / "in.wav", input);
    const uint32_t rate = GetParam();
    {
        std::fstream file(folder / "in.wav", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(24);
        file.write(reinterpret_cast<const char*>(&rate), sizeof rate);
    }
    const auto run = ovmhost({"process", kTapwell, "--plugin", kLowpass, (folder / "in.wav").string(),
                              (folder / "out.wav").string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("its header gives a sample rate of " + std::to_string(static_cast<int32_t>(rate)) +
                           " Hz; a sound file's rate must be 1 to 1000000 Hz"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("SF_INFO"), std::string::npos) << run.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(Rates, SampleRate, ::testing::Values(0u, 2000000u, 0x80000000u, 0xFFFFFFFFu),
                         [](const auto& info) { return "Rate" + std::to_string(info.param); });

}  // namespace
}  // namespace process_test
