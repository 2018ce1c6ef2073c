// ovmhost process end to end: generated float WAV files through each filter,
// compared bit for bit with the reference convolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sinc_reference.h"
#include "sound_files.h"

namespace process_test {
namespace {

struct FilterCase {
    const char* name;
    bool highpass;
    int channels;
    int64_t frames;
    int32_t sampleRate;
    int32_t block;                  // 0: no --block, the host's 256
    std::vector<std::string> sets;  // --set arguments
    int32_t taps;                   // what the plug-in must design from them
    float pitchKhz;
    bool compensate;
    bool tail;
};

std::ostream& operator<<(std::ostream& out, const FilterCase& c) { return out << c.name; }

const FilterCase kFilterCases[] = {
    // 5000 frames: 19 blocks of 256 and a short one of 136.
    {"LowpassMono", false, 1, 5000, 44100, 0, {}, 171, 1.0f, true, false},
    {"HighpassMono", true, 1, 5000, 44100, 0, {}, 171, 1.0f, true, false},
    {"LowpassStereoRaw", false, 2, 5000, 44100, 0, {}, 171, 1.0f, false, false},
    {"HighpassStereoRaw", true, 2, 5000, 44100, 0, {}, 171, 1.0f, false, false},
    {"LowpassStereoBlock100", false, 2, 5003, 44100, 100, {}, 171, 1.0f, true, false},
    {"HighpassMonoBlock3", true, 1, 1001, 44100, 3, {}, 171, 1.0f, true, false},
    {"LowpassMonoBlock1", false, 1, 700, 44100, 1, {}, 171, 1.0f, false, false},
    {"LowpassMonoTail", false, 1, 5000, 44100, 0, {}, 171, 1.0f, true, true},
    {"HighpassStereoTailRawBlock96", true, 2, 3000, 44100, 96, {}, 171, 1.0f, false, true},
    {"LowpassStereo48k", false, 2, 4000, 48000, 0, {}, 171, 1.0f, true, false},
    {"LowpassTaps31", false, 1, 3000, 44100, 0, {"Taps=31"}, 31, 1.0f, true, false},
    {"HighpassTaps101Pitch2500", true, 2, 3000, 44100, 0, {"Taps=101", "Pitch kHz=2.5"}, 101, 2.5f, true, true},
    {"LowpassTaps7Pitch20", false, 1, 2000, 44100, 64, {"Pitch kHz=20", "Taps=7"}, 7, 20.0f, false, false},
    {"LowpassEmpty", false, 1, 0, 44100, 0, {}, 171, 1.0f, true, false},
    // Files are read and written in chunks of 2^17 samples (131072 mono
    // frames, 65536 stereo) through rings of four: six chunks and a part go
    // round the rings more than once, and four whole chunks end on a chunk's
    // boundary, with an empty read after them.
    {"LowpassMonoRoundTheRings", false, 1, 6 * 131072 + 1000, 44100, 0, {}, 171, 1.0f, true, true},
    {"HighpassStereoWholeChunks", true, 2, 4 * 65536, 44100, 0, {}, 171, 1.0f, true, false},
    {"LowpassStereoChunksOfBlock100", false, 2, 200000, 44100, 100, {}, 171, 1.0f, false, false},
};

class ProcessFilter : public ::testing::TestWithParam<FilterCase> {};

// The first position where two sample runs differ in their bits, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(std::min(a.size(), b.size()));
}

TEST_P(ProcessFilter, MatchesTheReferenceConvolutionBitForBit) {
    const FilterCase& c = GetParam();
    ScratchFolder folder;
    Sound input;
    input.sampleRate = c.sampleRate;
    for (int ch = 0; ch < c.channels; ++ch) input.channels.push_back(testSignal(c.frames, 7u + ch));
    writeSound(folder / "in.wav", input);

    std::vector<std::string> arguments{"process", ulma_test::kTapwellModule, "--plugin", c.highpass ? kHighpass : kLowpass};
    for (const std::string& set : c.sets) arguments.insert(arguments.end(), {"--set", set});
    if (c.block > 0) arguments.insert(arguments.end(), {"--block", std::to_string(c.block)});
    if (c.tail) arguments.push_back("--tail");
    if (!c.compensate) arguments.push_back("--no-latency-compensation");
    arguments.insert(arguments.end(), {(folder / "in.wav").string(), (folder / "out.wav").string()});
    const auto run = ovmhost(arguments);
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const Sound output = readSound(folder / "out.wav");
    EXPECT_EQ(output.sampleRate, c.sampleRate);
    EXPECT_EQ(output.format, input.format);
    ASSERT_EQ(output.channels.size(), input.channels.size());

    const std::vector<float> kernel =
        sincKernel({.taps = c.taps, .pitchKhz = c.pitchKhz, .sampleRate = static_cast<float>(c.sampleRate),
                    .highpass = c.highpass});
    const auto n = static_cast<int64_t>(kernel.size());
    const int64_t latency = c.compensate ? n / 2 : 0;
    // The tail runs to the last frame, over all channels, that is not the
    // silence the filter settles on; no input reaches past frames + N.
    int64_t end = latency + c.frames;
    if (c.tail) {
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::vector<float> raw = convolveRaw(kernel, input.channels[static_cast<std::size_t>(ch)], c.frames + n);
            for (int64_t i = static_cast<int64_t>(raw.size()) - 1; i >= end; --i)
                if (raw[static_cast<std::size_t>(i)] != 0.0f) {
                    end = i + 1;
                    break;
                }
        }
    }
    for (int ch = 0; ch < c.channels; ++ch) {
        const std::vector<float> raw = convolveRaw(kernel, input.channels[static_cast<std::size_t>(ch)], end);
        const std::vector<float> expected(raw.begin() + latency, raw.end());
        const std::vector<float>& got = output.channels[static_cast<std::size_t>(ch)];
        ASSERT_EQ(got.size(), expected.size()) << "channel " << ch;
        const int64_t at = firstDifference(got, expected);
        EXPECT_EQ(at, -1) << "channel " << ch << " differs at frame " << at << ": " << got[static_cast<std::size_t>(at)]
                          << " instead of " << expected[static_cast<std::size_t>(at)];
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, ProcessFilter, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// A value outside the documented range is reported and still sent: Taps 500
// gives a 500-tap kernel.
TEST(ProcessCommand, ValueOutsideItsRangeWarnsAndIsSent) {
    ScratchFolder folder;
    Sound input;
    input.channels.push_back(testSignal(3000, 3));
    writeSound(folder / "in.wav", input);
    const auto run = ovmhost({"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "--set", "Taps=500",
                              (folder / "in.wav").string(), (folder / "out.wav").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("warning: pin \"Taps\" is set to 500, outside its documented range 7 to 171"),
              std::string::npos)
        << run.err;

    const auto kernel = sincKernel({.taps = 500});
    const auto raw = convolveRaw(kernel, input.channels[0], 250 + 3000);
    const std::vector<float> expected(raw.begin() + 250, raw.end());
    EXPECT_EQ(firstDifference(readSound(folder / "out.wav").channels[0], expected), -1);
}

// The output keeps an integer format, and the samples are the filtered
// input to within one step of that format.
TEST(ProcessCommand, KeepsTheInputsFormatRateAndChannels) {
    ScratchFolder folder;
    Sound input;
    input.sampleRate = 22050;
    input.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    for (int ch = 0; ch < 3; ++ch) input.channels.push_back(testSignal(2000, 11u + ch));
    writeSound(folder / "in.wav", input);
    const Sound stored = readSound(folder / "in.wav");  // the input as 16-bit samples
    const auto run = ovmhost({"process", ulma_test::kTapwellModule, "--plugin", kHighpass,
                              (folder / "in.wav").string(), (folder / "out.wav").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const Sound output = readSound(folder / "out.wav");
    EXPECT_EQ(output.sampleRate, 22050);
    EXPECT_EQ(output.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(output.channels.size(), 3u);
    const auto kernel = sincKernel({.sampleRate = 22050.0f, .highpass = true});
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const auto raw = convolveRaw(kernel, stored.channels[ch], 86 + 2000);
        ASSERT_EQ(output.channels[ch].size(), 2000u);
        for (std::size_t t = 0; t < 2000; ++t)
            ASSERT_NEAR(output.channels[ch][t], std::clamp(raw[86 + t], -1.0f, 1.0f), 1.0 / 32768 + 1e-7)
                << "channel " << ch << " frame " << t;
    }
}

TEST(ProcessCommand, SummarisesTheJobOnOneLine) {
    ScratchFolder folder;
    Sound input;
    input.sampleRate = 48000;
    input.channels = {testSignal(4800, 1), testSignal(4800, 2)};
    writeSound(folder / "in.wav", input);
    const auto run = ovmhost({"process", ulma_test::kTapwellModule, "--plugin", kLowpass, "--set", "Taps=31",
                              (folder / "in.wav").string(), (folder / "out.wav").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    for (const char* part : {"4800 frames in, 4800 out", "2 channels", "48000 Hz", "latency 16 frames (compensated)",
                             "0.10 s of audio", "x real time"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " in " << run.out;
    // stderr is no terminal here: no progress bar, no warnings.
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace process_test
