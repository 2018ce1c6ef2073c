// The sinc filters of Tapwell.ovm, the Windows DLL, driven through their
// tables by the host's audio object (the rig of the Linux tests, whose
// filters come here from the DLL's factory): impulse and noise responses bit
// for bit against the reference, built with this platform's sin and cos,
// and the tail and sleep protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "filter_rig.h"
#include "module_library.h"
#include "sinc_reference.h"

namespace tapwell_test {

namespace {

ulma_test::ModuleLibrary& tapwell() {
    static ulma_test::ModuleLibrary library(TAPWELL_DLL);
    return library;
}

}  // namespace

ulma::IMpUnknown* createFilter(Filter filter) {
    ulma::IMpUnknown* object = nullptr;
    const char16_t* id = filter == Filter::lowpass ? u"Orvo Sinc Lowpass Filter" : u"Orvo Sinc Highpass Filter";
    EXPECT_EQ(tapwell().factory().createPlugin(id, ulma::PLUGIN_SUBTYPE_AUDIO, &object), ulma::MP_RESULT_OK);
    return object;
}

namespace {

std::vector<float> noise(std::size_t length, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(length);
    for (float& sample : x) sample = value(generator);
    return x;
}

// Where two streams first differ in their bits, or -1.
std::ptrdiff_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

struct Design {
    const char* name;
    Filter filter;
    int32_t taps;
    float kHz;
    float rate;
    int32_t blockSize;       // reported to the filter
    int32_t framesPerBlock;  // passed to each processBlock
};

void PrintTo(const Design& design, std::ostream* out) { *out << design.name; }

RigConfig configFor(const Design& design) {
    RigConfig config;
    config.filter = design.filter;
    config.sampleRate = design.rate;
    config.blockSize = design.blockSize;
    config.framesPerBlock = design.framesPerBlock;
    return config;
}

process_test::SincDesign referenceFor(const Design& design) {
    return {design.taps, design.kHz, design.rate, design.filter == Filter::highpass};
}

class Responses : public testing::TestWithParam<Design> {};

TEST_P(Responses, ImpulseIsTheReferenceBitForBit) {
    const Design d = GetParam();
    Rig rig(configFor(d));
    rig.design(d.taps, d.kHz);
    const int32_t n = process_test::kernelLength(d.taps);
    std::vector<float> impulse(static_cast<std::size_t>(n) + 40, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> response = rig.run(impulse);
    EXPECT_EQ(n / 2, rig.host.latency().value_or(-1));
    const std::vector<float> expected =
        process_test::convolveRaw(process_test::sincKernel(referenceFor(d)), impulse,
                                  static_cast<int64_t>(impulse.size()));
    EXPECT_EQ(-1, firstDifference(expected, response)) << "the first sample that differs";
}

TEST_P(Responses, NoiseIsTheReferenceBitForBit) {
    const Design d = GetParam();
    Rig rig(configFor(d));
    rig.design(d.taps, d.kHz);
    const std::vector<float> x = noise(3000, static_cast<uint32_t>(d.taps));
    const std::vector<float> response = rig.run(x);
    const std::vector<float> expected = process_test::convolveRaw(process_test::sincKernel(referenceFor(d)), x,
                                                                  static_cast<int64_t>(x.size()));
    EXPECT_EQ(-1, firstDifference(expected, response)) << "the first sample that differs";
}

// Kernels of either storage layout (below and from 128 taps), blocks that
// split the input at every length, and a cutoff above half the rate.
INSTANTIATE_TEST_SUITE_P(
    Designs, Responses,
    testing::Values(Design{"LowpassDefaults", Filter::lowpass, 171, 1.0f, 44100.0f, 64, 64},
                    Design{"HighpassDefaults", Filter::highpass, 171, 1.0f, 44100.0f, 64, 64},
                    Design{"LowpassSevenTapsOneFrameBlocks", Filter::lowpass, 7, 5.0f, 48000.0f, 1, 1},
                    Design{"HighpassShortKernelOddBlocks", Filter::highpass, 64, 0.5f, 22050.0f, 37, 37},
                    Design{"LowpassLongKernelLongBlocks", Filter::lowpass, 1000, 15.0f, 96000.0f, 1024, 1000},
                    Design{"HighpassLongKernelShortBlocks", Filter::highpass, 4096, 2.5f, 44100.0f, 16, 16},
                    Design{"LowpassAboveHalfTheRate", Filter::lowpass, 101, 20.0f, 32000.0f, 256, 256},
                    Design{"HighpassLowCutoff", Filter::highpass, 255, 0.02f, 192000.0f, 128, 100}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<int64_t> silentAt(const Rig& rig) {
    std::vector<int64_t> at;
    for (const auto& report : rig.outputReports)
        if (!report.streaming) at.push_back(report.at);
    return at;
}

TEST(Tail, OutputFallsSilentNPlusBSamplesAfterTheInputStopsThenTheFilterSleeps) {
    RigConfig config;
    Rig rig(config);
    rig.design(171, 1.0f);
    const int64_t stop = 300;
    rig.streaming(stop, false);
    std::vector<float> in = noise(1000, 7);
    std::fill(in.begin() + stop, in.end(), 0.0f);
    rig.run(in);

    // N + B = 172 + 64 samples after the input stopped.
    ASSERT_EQ((std::vector<int64_t>{stop + 236}), silentAt(rig));
    // Declared inside the block at 512; the host's block of 64 more samples
    // runs out in the next one, which ends with the sleep request.
    ASSERT_FALSE(rig.sleepBlocks.empty());
    EXPECT_EQ(576, rig.sleepBlocks.front());
}

TEST(Tail, AStreamingChangeRestartsIt) {
    RigConfig config;
    config.filter = Filter::highpass;
    Rig rig(config);
    rig.design(171, 1.0f);
    rig.streaming(100, false);
    rig.streaming(250, false);
    rig.run(std::vector<float>(1000, 0.0f));
    EXPECT_EQ((std::vector<int64_t>{250 + 236}), silentAt(rig));
}

}  // namespace
}  // namespace tapwell_test
