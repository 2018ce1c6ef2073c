// The two sinc filters driven through their tables with the host's audio
// object: the kernel design, the convolution's bits against the plain loop,
// the streaming and tail protocol, and what the filters do with input outside
// the host's usual contract.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter_rig.h"
#include "ovmhost/block_event_list.h"
#include "ulma/identifiers.h"
#include "tapwell/sinc_filter.h"
#include "ulma_core/registration.h"
#include "test_support.h"

namespace {

using tapwell::ConvolutionPath;
using tapwell::SincFilterLpHp;
using tapwell_test::Filter;
using tapwell_test::measuredKernel;
using tapwell_test::PathGuard;
using tapwell_test::referenceConvolution;
using tapwell_test::Rig;
using tapwell_test::RigConfig;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

std::vector<float> noise(std::size_t length, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(length);
    for (auto& v : x) v = value(rng);
    return x;
}

RigConfig configFor(Filter filter, float rate = 44100.0f, int32_t blockSize = 64) {
    RigConfig config;
    config.filter = filter;
    config.sampleRate = rate;
    config.blockSize = blockSize;
    return config;
}

std::string filterName(Filter filter) { return filter == Filter::lowpass ? "lowpass" : "highpass"; }

// Bit for bit, sample by sample, stopping at the first difference.
void expectSameBits(const std::vector<float>& expected, const std::vector<float>& actual, std::size_t from = 0) {
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t t = from; t < expected.size(); ++t)
        ASSERT_EQ(bits(expected[t]), bits(actual[t])) << "sample " << t << ": " << expected[t] << " vs " << actual[t];
}

// Cases print as their name, or their fields.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The single-precision cutoff ratio as the design forms it.
float cutoffRatio(float kHz, float rate) { return (kHz * 1000.0f) / rate; }

// --- Kernel length ---------------------------------------------------------

struct LengthCase {
    int32_t taps;
    int32_t n;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << "Taps " << c.taps << " -> N " << c.n; }

class KernelLength : public testing::TestWithParam<LengthCase> {};

TEST_P(KernelLength, FollowsTheLengthRuleAndReportsHalfOfIt) {
    const auto [taps, n] = GetParam();
    const std::vector<float> k = measuredKernel(configFor(Filter::lowpass), taps, 1.0f);  // checks latency n / 2
    ASSERT_EQ(static_cast<std::size_t>(n), k.size());
    // The largest tap sits at the centre, and the response ends after N samples.
    EXPECT_EQ(std::max_element(k.begin(), k.end()) - k.begin(), n / 2);
    EXPECT_EQ(0.0f, k[0]);

    Rig rig(configFor(Filter::lowpass));
    rig.design(taps, 1.0f);
    std::vector<float> impulse(static_cast<std::size_t>(n) + 40, 0.0f);
    impulse[3] = 1.0f;
    const auto out = rig.run(impulse);
    EXPECT_NE(0.0f, out[3 + static_cast<std::size_t>(n) / 2]);
    for (std::size_t t = 3 + static_cast<std::size_t>(n); t < out.size(); ++t) EXPECT_EQ(0.0f, out[t]) << t;
}

INSTANTIATE_TEST_SUITE_P(Table, KernelLength,
                         testing::Values(LengthCase{0, 4}, LengthCase{4, 4}, LengthCase{5, 8}, LengthCase{8, 8},
                                         LengthCase{171, 172}, LengthCase{172, 172}, LengthCase{173, 176},
                                         LengthCase{-1, 4}, LengthCase{std::numeric_limits<int32_t>::min(), 4},
                                         // Far beyond the declared range, and still the length rule.
                                         LengthCase{8192, 8192}, LengthCase{8193, 8196}, LengthCase{10000, 10000},
                                         LengthCase{10001, 10004}),
                         [](const auto& info) {
                             const int32_t t = info.param.taps;
                             return (t < 0 ? "minus" + std::to_string(-static_cast<int64_t>(t)) : std::to_string(t));
                         });

// Taps is bounded only where memory requires it: a kernel of 2^20 taps takes
// 4 MiB, its history with one shifted copy per vector lane about 64 MiB more.
TEST(KernelLength, IsBoundedAtTwoToTheTwentiethTaps) {
    EXPECT_EQ(1 << 20, SincFilterLpHp::kMaxTaps);
    EXPECT_EQ(SincFilterLpHp::kMaxTaps, SincFilterLpHp::kernelLength(SincFilterLpHp::kMaxTaps));
    EXPECT_EQ(SincFilterLpHp::kMaxTaps, SincFilterLpHp::kernelLength(SincFilterLpHp::kMaxTaps - 3));
    EXPECT_EQ(SincFilterLpHp::kMaxTaps, SincFilterLpHp::kernelLength(SincFilterLpHp::kMaxTaps + 1));
    EXPECT_EQ(SincFilterLpHp::kMaxTaps, SincFilterLpHp::kernelLength(std::numeric_limits<int32_t>::max()));
}

TEST(KernelLength, BeyondTheBoundTheLatencyIsHalfTheKernelUsed) {
    Rig rig(configFor(Filter::lowpass));
    rig.design(std::numeric_limits<int32_t>::max(), 1.0f);
    const auto in = noise(64, 4);
    const auto out = rig.run(in);
    EXPECT_EQ(SincFilterLpHp::kMaxTaps / 2, rig.host.latency().value_or(-1));
    // Nothing of the input arrives within the first block: it is delayed by
    // half a million samples.
    for (std::size_t t = 0; t < out.size(); ++t) ASSERT_LT(std::abs(out[t]), 1e-3f) << t;
}

// --- Kernel values ---------------------------------------------------------

class DesignAt44100 : public testing::TestWithParam<Filter> {};

TEST_P(DesignAt44100, GivesTheTellingTaps) {
    const Filter filter = GetParam();
    const float f = cutoffRatio(1.0f, 44100.0f);
    EXPECT_EQ(0.022675737738609314, static_cast<double>(f));

    const auto k = measuredKernel(configFor(filter), 171, 1.0f);
    ASSERT_EQ(172u, k.size());
    EXPECT_EQ(0.0f, k[0]);
    EXPECT_NEAR(0.045183118, k[85], 5e-10);
    EXPECT_EQ(bits(k[85]), bits(k[87]));
    if (filter == Filter::lowpass)
        EXPECT_NEAR(0.045351475, k[86], 5e-10);
    else
        EXPECT_NEAR(-0.9546485, k[86], 5e-8);
    // Linear phase: symmetric about the centre (up to the rounding of the
    // window's argument on either side).
    for (std::size_t d = 1; d < 86; ++d) EXPECT_FLOAT_EQ(k[86 - d], k[86 + d]) << d;
}

INSTANTIATE_TEST_SUITE_P(Filters, DesignAt44100, testing::Values(Filter::lowpass, Filter::highpass),
                         [](const auto& info) { return filterName(info.param); });

// The highpass is the lowpass minus a unit impulse at the centre, before the
// centre tap is rounded; every other tap is the same float.
struct PairCase {
    const char* name;
    int32_t taps;
    float kHz;
    float rate;
};

class HighpassAgainstLowpass : public testing::TestWithParam<PairCase> {};

TEST_P(HighpassAgainstLowpass, DifferOnlyInTheCentreTapByOne) {
    const PairCase c = GetParam();
    const auto lp = measuredKernel(configFor(Filter::lowpass, c.rate), c.taps, c.kHz);
    const auto hp = measuredKernel(configFor(Filter::highpass, c.rate), c.taps, c.kHz);
    ASSERT_EQ(lp.size(), hp.size());
    const std::size_t centre = lp.size() / 2;
    for (std::size_t i = 0; i < lp.size(); ++i) {
        if (i == centre) continue;
        ASSERT_EQ(bits(lp[i]), bits(hp[i])) << i;
    }
    const double twoF = 2.0 * static_cast<double>(cutoffRatio(c.kHz, c.rate));
    EXPECT_EQ(static_cast<float>(twoF), lp[centre]);
    EXPECT_EQ(static_cast<float>(twoF - 1.0), hp[centre]);
}

INSTANTIATE_TEST_SUITE_P(Designs, HighpassAgainstLowpass,
                         testing::Values(PairCase{"Default", 171, 1.0f, 44100.0f},
                                         PairCase{"Short", 7, 5.0f, 48000.0f},
                                         PairCase{"Long", 1000, 0.3f, 96000.0f},
                                         PairCase{"AboveHalfTheRate", 64, 20.0f, 32000.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The design's arithmetic once more, as the reference for the kernel's bits:
// window and sinc in double precision, in the order the design states them.
std::vector<float> referenceKernel(int32_t n, float ratio, bool highpass) {
    const double f = ratio;
    const double q = 1.0 / n;
    const int32_t c = n / 2;
    std::vector<float> k(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double d = c - i;
        const double w = 0.5 - std::cos(((q * d) * 6.283185307179586) + 3.141592653589793) * 0.5;
        const double x = (6.283185307179586 * f) * d;
        k[static_cast<std::size_t>(i)] = static_cast<float>((w * (f + f)) * (std::sin(x) / x));
    }
    k[static_cast<std::size_t>(c)] = static_cast<float>(highpass ? (f + f) - 1.0 : f + f);
    return k;
}

class KernelBits : public testing::TestWithParam<std::tuple<PairCase, Filter>> {};

TEST_P(KernelBits, AreTheWindowedSincInItsOrderOfOperations) {
    const auto& [c, filter] = GetParam();
    const auto k = measuredKernel(configFor(filter, c.rate), c.taps, c.kHz);
    const auto expected = referenceKernel(SincFilterLpHp::kernelLength(c.taps), cutoffRatio(c.kHz, c.rate),
                                          filter == Filter::highpass);
    ASSERT_EQ(expected.size(), k.size());
    // The impulse response cannot tell a -0 tap (k[0] often is one) from +0.
    for (std::size_t i = 0; i < k.size(); ++i) {
        if (expected[i] == 0.0f)
            ASSERT_EQ(0.0f, k[i]) << i;
        else
            ASSERT_EQ(bits(expected[i]), bits(k[i])) << i << ": " << expected[i] << " vs " << k[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Designs, KernelBits,
    testing::Combine(testing::Values(PairCase{"Default", 171, 1.0f, 44100.0f}, PairCase{"Short", 7, 5.0f, 48000.0f},
                                     PairCase{"Long", 1000, 0.3f, 96000.0f},
                                     PairCase{"AboveHalfTheRate", 64, 20.0f, 32000.0f}),
                     testing::Values(Filter::lowpass, Filter::highpass)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + filterName(std::get<1>(info.param)); });

// Cutoffs the formula does not take: zero, negative, below the threshold, NaN,
// and (a departure from the plain steps, so that no kernel holds an infinity)
// one whose ratio or centre tap overflows the float range.
struct SilentCase {
    const char* name;
    float kHz;
    float rate;
};

class CutoffWithoutFormula : public testing::TestWithParam<std::tuple<SilentCase, Filter>> {};

TEST_P(CutoffWithoutFormula, SilencesTheLowpassAndInvertsAndDelaysForTheHighpass) {
    const auto& [c, filter] = GetParam();
    Rig rig(configFor(filter, c.rate));
    rig.design(171, c.kHz);
    const auto in = noise(700, 3);
    const auto out = rig.run(in);
    for (std::size_t t = 0; t < out.size(); ++t) {
        const float expected = filter == Filter::lowpass || t < 86 ? 0.0f : -in[t - 86];
        ASSERT_EQ(expected, out[t]) << t;
        ASSERT_TRUE(std::isfinite(out[t])) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cutoffs, CutoffWithoutFormula,
    testing::Combine(testing::Values(SilentCase{"Zero", 0.0f, 44100.0f}, SilentCase{"Negative", -1.0f, 44100.0f},
                                     SilentCase{"NegativeLarge", -20.0f, 44100.0f},
                                     SilentCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 44100.0f},
                                     SilentCase{"CutoffOverflows", std::numeric_limits<float>::max(), 44100.0f},
                                     SilentCase{"InfiniteCutoff", std::numeric_limits<float>::infinity(), 44100.0f},
                                     SilentCase{"NoSampleRate", 1.0f, 0.0f},
                                     SilentCase{"CentreTapOverflows", 1e35f, 0.5f}),
                     testing::Values(Filter::lowpass, Filter::highpass)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + filterName(std::get<1>(info.param)); });

// A Pitch kHz whose ratio at `rate` is exactly `ratio`.
float pitchForRatio(float ratio, float rate) {
    float kHz = static_cast<float>(static_cast<double>(ratio) * rate / 1000.0);
    for (int step = 0; step < 200 && cutoffRatio(kHz, rate) != ratio; ++step)
        kHz = std::nextafter(kHz, cutoffRatio(kHz, rate) < ratio ? 1.0f : 0.0f);
    return kHz;
}

class CutoffThreshold : public testing::TestWithParam<Filter> {};

TEST_P(CutoffThreshold, AtTheFloatNearestTenToTheMinusSevenTheFormulaApplies) {
    const Filter filter = GetParam();
    const float threshold = 1e-7f;
    ASSERT_EQ(1.0000000116860974e-7, static_cast<double>(threshold));
    const float below = std::nextafter(threshold, 0.0f);
    const float atPitch = pitchForRatio(threshold, 44100.0f);
    const float belowPitch = pitchForRatio(below, 44100.0f);
    ASSERT_EQ(threshold, cutoffRatio(atPitch, 44100.0f));
    ASSERT_EQ(below, cutoffRatio(belowPitch, 44100.0f));

    const auto at = measuredKernel(configFor(filter), 171, atPitch);
    const auto under = measuredKernel(configFor(filter), 171, belowPitch);
    const double twoF = 2.0 * static_cast<double>(threshold);
    EXPECT_EQ(static_cast<float>(filter == Filter::lowpass ? twoF : twoF - 1.0), at[86]);
    EXPECT_NE(0.0f, at[85]);
    for (std::size_t i = 0; i < under.size(); ++i)
        EXPECT_EQ(i == 86 && filter == Filter::highpass ? -1.0f : 0.0f, under[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Filters, CutoffThreshold, testing::Values(Filter::lowpass, Filter::highpass),
                         [](const auto& info) { return filterName(info.param); });

TEST(CutoffAboveHalfTheRate, GoesIntoTheFormulaUnclamped) {
    // 20 kHz at 32000 Hz: f = 0.625.
    const auto k = measuredKernel(configFor(Filter::lowpass, 32000.0f), 171, 20.0f);
    EXPECT_EQ(1.25f, k[86]);
    // sin(2 pi 0.625) < 0: the taps next to the centre are negative; clamped to
    // 0.5 they would be sin(pi) = 0.
    EXPECT_LT(k[85], -0.1f);
    EXPECT_FLOAT_EQ(k[85], k[87]);
}

// --- The convolution -------------------------------------------------------

class Paths : public testing::TestWithParam<ConvolutionPath> {
protected:
    void SetUp() override {
        if (!tapwell_test::runnable(GetParam())) GTEST_SKIP() << tapwell_test::missingUnit(GetParam());
        guard_.emplace(GetParam());
    }
    std::optional<PathGuard> guard_;
};

const auto kPaths = testing::ValuesIn(tapwell_test::allPaths());

class ImpulseResponse : public Paths {};

TEST_P(ImpulseResponse, IsTheKernelReversedAfterTheImpulse) {
    const auto k = measuredKernel(configFor(Filter::lowpass), 171, 1.0f);
    Rig rig(configFor(Filter::lowpass));
    rig.design(171, 1.0f);
    const std::size_t t = 37;
    std::vector<float> in(400, 0.0f);
    in[t] = 1.0f;
    const auto out = rig.run(in);
    for (std::size_t j = 0; j <= t; ++j) EXPECT_EQ(0u, bits(out[j])) << "nothing at or before the impulse, " << j;
    for (std::size_t m = 1; m <= 172; ++m) EXPECT_EQ(bits(k[172 - m]), bits(out[t + m])) << m;
    // The centre tap, the largest, 86 samples after the impulse.
    EXPECT_NEAR(0.045351475, out[t + 86], 5e-10);
    for (std::size_t j = t + 173; j < out.size(); ++j) EXPECT_EQ(0.0f, out[j]) << j;
}

INSTANTIATE_TEST_SUITE_P(Paths, ImpulseResponse, kPaths, [](const auto& info) { return tapwell_test::pathName(info.param); });

struct NoiseCase {
    Filter filter;
    int32_t taps;
    float kHz;
    int32_t blockSize;
    std::size_t outputOffset;
    std::size_t inputOffset;
};

void PrintTo(const NoiseCase& c, std::ostream* out) {
    *out << filterName(c.filter) << " taps " << c.taps << " at " << c.kHz << " kHz, block " << c.blockSize
         << ", buffers at +" << c.inputOffset << "/+" << c.outputOffset;
}

class NoiseThroughSplits : public testing::TestWithParam<std::tuple<ConvolutionPath, NoiseCase>> {
protected:
    void SetUp() override {
        if (!tapwell_test::runnable(std::get<0>(GetParam())))
            GTEST_SKIP() << tapwell_test::missingUnit(std::get<0>(GetParam()));
        guard_.emplace(std::get<0>(GetParam()));
    }
    std::optional<PathGuard> guard_;
};

TEST_P(NoiseThroughSplits, MatchesThePlainLoopBitForBit) {
    const NoiseCase c = std::get<1>(GetParam());
    RigConfig config = configFor(c.filter, 44100.0f, c.blockSize);
    config.outputOffset = c.outputOffset;
    config.inputOffset = c.inputOffset;
    const auto k = measuredKernel(config, c.taps, c.kHz);

    Rig rig(config);
    rig.design(c.taps, c.kHz);
    const std::size_t length = 40 * static_cast<std::size_t>(c.blockSize) + 3 * k.size();
    // Sub-blocks cut at random points: by events no pin knows, and by
    // streaming events that repeat the input's state (they reach
    // onPinsChanged, which must not redesign).
    std::mt19937 rng(static_cast<uint32_t>(c.taps * 131 + c.blockSize));
    for (int cuts = 0; cuts < 120; ++cuts) {
        const auto at = static_cast<int64_t>(rng() % length);
        if (rng() % 3 == 0)
            rig.streaming(at, true);
        else
            rig.cut(at);
    }
    const auto in = noise(length, 11);
    expectSameBits(referenceConvolution(k, in), rig.run(in));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseThroughSplits,
    testing::Combine(kPaths, testing::Values(NoiseCase{Filter::lowpass, 171, 1.0f, 64, 0, 0},
                                             NoiseCase{Filter::highpass, 171, 1.0f, 64, 1, 3},
                                             NoiseCase{Filter::lowpass, 7, 3.0f, 64, 2, 1},
                                             NoiseCase{Filter::highpass, 32, 8.0f, 17, 3, 2},
                                             NoiseCase{Filter::lowpass, 1024, 0.5f, 256, 1, 0},
                                             NoiseCase{Filter::lowpass, 4, 12.0f, 5, 3, 3})),
    [](const auto& info) {
        const NoiseCase& c = std::get<1>(info.param);
        return tapwell_test::pathName(std::get<0>(info.param)) + "_" + filterName(c.filter) + "_taps" +
               std::to_string(c.taps) + "_B" + std::to_string(c.blockSize) + "_out" + std::to_string(c.outputOffset);
    });

// Hosts with short blocks (up to N / 8 samples, at least 4, at most 16) get
// the partial sums: the same bits, through the same cuts and streaming
// events.
INSTANTIATE_TEST_SUITE_P(
    PartialSums, NoiseThroughSplits,
    testing::Combine(kPaths, testing::Values(NoiseCase{Filter::lowpass, 171, 1.0f, 1, 0, 0},
                                             NoiseCase{Filter::highpass, 171, 1.0f, 8, 1, 3},
                                             NoiseCase{Filter::lowpass, 13, 9.0f, 3, 2, 1},
                                             NoiseCase{Filter::highpass, 1000, 0.3f, 16, 3, 2})),
    [](const auto& info) {
        const NoiseCase& c = std::get<1>(info.param);
        return tapwell_test::pathName(std::get<0>(info.param)) + "_" + filterName(c.filter) + "_taps" +
               std::to_string(c.taps) + "_B" + std::to_string(c.blockSize) + "_out" + std::to_string(c.outputOffset);
    });

// --- Pin changes -----------------------------------------------------------

class Redesign : public Paths {};

TEST_P(Redesign, ANewCutoffForgetsEarlierInput) {
    const auto k1 = measuredKernel(configFor(Filter::lowpass), 171, 1.0f);
    const auto k2 = measuredKernel(configFor(Filter::lowpass), 171, 2.0f);
    Rig rig(configFor(Filter::lowpass));
    rig.design(171, 1.0f);
    const std::size_t change = 300;  // inside the fifth block
    rig.pitch(static_cast<int64_t>(change), 2.0f);
    const auto in = noise(900, 5);
    const auto out = rig.run(in);

    const std::vector<float> before(in.begin(), in.begin() + change);
    const std::vector<float> after(in.begin() + change, in.end());
    expectSameBits(referenceConvolution(k1, before), std::vector<float>(out.begin(), out.begin() + change));
    // As if everything before the change had been silence.
    expectSameBits(referenceConvolution(k2, after), std::vector<float>(out.begin() + change, out.end()));
}

INSTANTIATE_TEST_SUITE_P(Paths, Redesign, kPaths, [](const auto& info) { return tapwell_test::pathName(info.param); });

// Redesigns in one object: new cutoffs at one length, which reuse the
// window of the design before, new lengths, which make it again, and a
// cutoff without the formula between. Each segment is filtered with its own
// design's kernel from a silent past.
TEST(Redesign, EachOfASequenceGivesItsOwnKernelsBits) {
    struct Step {
        int64_t at;
        int32_t taps;
        float kHz;
    };
    const Step steps[] = {{0, 171, 1.0f},   {300, 171, 2.0f}, {700, 64, 2.0f},   {1100, 64, 5.0f},
                          {1500, 171, 5.0f}, {1900, 171, 0.0f}, {2300, 171, 3.0f}, {2700, 8, 3.0f}};
    const int64_t end = 3100;
    for (const Filter filter : {Filter::lowpass, Filter::highpass}) {
        Rig rig(configFor(filter));
        rig.design(steps[0].taps, steps[0].kHz);
        for (std::size_t i = 1; i < std::size(steps); ++i) {
            if (steps[i].taps != steps[i - 1].taps) rig.taps(steps[i].at, steps[i].taps);
            if (steps[i].kHz != steps[i - 1].kHz) rig.pitch(steps[i].at, steps[i].kHz);
        }
        const auto in = noise(static_cast<std::size_t>(end), 8);
        const auto out = rig.run(in);
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const auto from = static_cast<std::ptrdiff_t>(steps[i].at);
            const auto to = static_cast<std::ptrdiff_t>(i + 1 < std::size(steps) ? steps[i + 1].at : end);
            const float ratio = cutoffRatio(steps[i].kHz, 44100.0f);
            std::vector<float> k(static_cast<std::size_t>(SincFilterLpHp::kernelLength(steps[i].taps)), 0.0f);
            if (ratio > 0.0f)
                k = referenceKernel(SincFilterLpHp::kernelLength(steps[i].taps), ratio, filter == Filter::highpass);
            else if (filter == Filter::highpass)
                k[k.size() / 2] = -1.0f;
            SCOPED_TRACE("step " + std::to_string(i) + ", " + filterName(filter));
            expectSameBits(referenceConvolution(k, std::vector<float>(in.begin() + from, in.begin() + to)),
                           std::vector<float>(out.begin() + from, out.begin() + to));
        }
    }
}

TEST(StreamingChange, AloneDoesNotRedesignButDeclaresTheOutputAgain) {
    const auto in = noise(800, 6);
    Rig plain(configFor(Filter::highpass));
    plain.design(171, 1.0f);
    const auto expected = plain.run(in);

    Rig switched(configFor(Filter::highpass));
    switched.design(171, 1.0f);
    switched.streaming(200, false);
    switched.streaming(330, true);
    switched.streaming(330, true);  // a repeat in the same group changes nothing more
    const auto out = switched.run(in);
    expectSameBits(expected, out);

    std::vector<int64_t> declaredStreaming;
    for (const auto& report : switched.outputReports) {
        EXPECT_TRUE(report.streaming) << "the tail of 236 samples never ran out, at " << report.at;
        declaredStreaming.push_back(report.at);
    }
    EXPECT_EQ((std::vector<int64_t>{0, 200, 330}), declaredStreaming);
}

// --- Tail and sleep --------------------------------------------------------

std::vector<int64_t> silentAt(const Rig& rig) {
    std::vector<int64_t> at;
    for (const auto& report : rig.outputReports)
        if (!report.streaming) at.push_back(report.at);
    return at;
}

TEST(Tail, OutputFallsSilentNPlusBSamplesAfterTheInputStopsThenTheFilterSleeps) {
    Rig rig(configFor(Filter::lowpass));
    rig.design(171, 1.0f);
    const int64_t stop = 300;
    rig.streaming(stop, false);
    auto in = noise(1000, 7);
    std::fill(in.begin() + stop, in.end(), 0.0f);
    rig.run(in);

    ASSERT_EQ((std::vector<int64_t>{stop + 236}), silentAt(rig));
    // Declared inside the block at 512; the host's block of 64 more samples
    // runs out in the next one, which ends with the sleep request.
    ASSERT_FALSE(rig.sleepBlocks.empty());
    EXPECT_EQ(576, rig.sleepBlocks.front());
}

TEST(Tail, AStreamingChangeRestartsIt) {
    Rig rig(configFor(Filter::lowpass));
    rig.design(171, 1.0f);
    rig.streaming(100, false);
    rig.streaming(250, false);  // repeated: the tail starts again from here
    rig.run(std::vector<float>(1000, 0.0f));
    EXPECT_EQ((std::vector<int64_t>{250 + 236}), silentAt(rig));
}

TEST(Tail, EndingExactlyAtASubBlockFallsOnItsFirstSample) {
    // Stop at 64 (a block start): the tail of 236 ends at sample 300, inside
    // the sub-block cut there.
    Rig rig(configFor(Filter::lowpass));
    rig.design(171, 1.0f);
    rig.streaming(64, false);
    rig.cut(300);
    rig.run(std::vector<float>(700, 0.0f));
    EXPECT_EQ((std::vector<int64_t>{300}), silentAt(rig));
}

// After the tail has run out, something declares the output streaming again;
// the filter answers at once that it is silent, at that sub-block's start
// (never before it), or starts a new tail for a pin change.
struct AfterTailCase {
    const char* name;
    bool announce;  // or a new Pitch kHz
    int64_t at;
    std::vector<int64_t> silentAt;
};

class AfterTheTail : public testing::TestWithParam<AfterTailCase> {};

TEST_P(AfterTheTail, TheOutputIsDeclaredSilentAgainInsideTheBlock) {
    const AfterTailCase c = GetParam();
    Rig rig(configFor(Filter::lowpass));
    rig.design(171, 1.0f);
    rig.streaming(10, false);  // the tail of 236 ends at 246, 54 into the block at 192
    if (c.announce)
        rig.announce(c.at);
    else
        rig.pitch(c.at, 2.0f);
    rig.run(std::vector<float>(1200, 0.0f));  // the rig checks every report's offset
    EXPECT_EQ(c.silentAt, silentAt(rig));
    bool streamingAgain = false;
    for (const auto& report : rig.outputReports) streamingAgain |= report.streaming && report.at == c.at;
    EXPECT_TRUE(streamingAgain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AfterTheTail,
    testing::Values(AfterTailCase{"AnnounceAtABlocksStart", true, 256, {246, 256}},
                    AfterTailCase{"AnnounceInsideABlock", true, 300, {246, 300}},
                    AfterTailCase{"AnnounceInTheBlockTheTailEnded", true, 250, {246, 250}},
                    AfterTailCase{"PinChangeStartsANewTail", false, 300, {246, 300 + 236}}),
    [](const auto& info) { return std::string(info.param.name); });

// Exposes the count, to show that it stops once the output is silent.
class PeekLowpass final : public SincFilterLpHp {
public:
    int32_t tail() const { return tailRemaining; }
};

TEST(Tail, CountStopsOnceTheOutputIsDeclaredSilent) {
    RigConfig config = configFor(Filter::lowpass);
    config.create = &ulma::createPluginObject<PeekLowpass>;
    Rig rig(config);
    const auto* peek = static_cast<PeekLowpass*>(rig.plugin);
    rig.design(171, 1.0f);
    rig.streaming(10, false);
    rig.run(std::vector<float>(320, 0.0f));  // declared silent at 246
    ASSERT_EQ((std::vector<int64_t>{246}), silentAt(rig));
    const int32_t frozen = peek->tail();
    EXPECT_EQ(frozen, 0);
    // Every later block is cut, so the sleep watcher keeps running the tail for
    // a frame before it asks for sleep: the count does not move.
    for (int64_t block = 5; block < 400; ++block) rig.cut(block * 64 + 1);
    rig.run(std::vector<float>(395 * 64, 0.0f));
    EXPECT_GT(rig.sleepBlocks.size(), 300u);
    EXPECT_EQ(frozen, peek->tail());
}

// --- Hosts ------------------------------------------------------------------

TEST(Host, WithoutTheLatencyInterfaceGetsNoReportAndTheSameOutput) {
    const auto in = noise(500, 8);
    Rig with(configFor(Filter::lowpass));
    with.design(171, 1.0f);
    const auto expected = with.run(in);
    EXPECT_EQ(86, with.host.latency().value_or(-1));

    RigConfig config = configFor(Filter::lowpass);
    config.latency = false;
    Rig without(config);
    without.design(171, 1.0f);
    const auto out = without.run(in);
    EXPECT_FALSE(without.host.latency().has_value());
    EXPECT_EQ(0, without.host.counts().latencyReports);
    expectSameBits(expected, out);
}

TEST(Host, StreamingBeforeAnyDesignGivesSilenceUntilTheFirstDesign) {
    const auto k = measuredKernel(configFor(Filter::highpass), 171, 1.0f);
    Rig rig(configFor(Filter::highpass));
    rig.streaming(0, true);
    rig.taps(150, 171);
    rig.pitch(150, 1.0f);
    const auto in = noise(600, 9);
    const auto out = rig.run(in);
    for (std::size_t t = 0; t < 150; ++t) ASSERT_EQ(0u, bits(out[t])) << t;
    const std::vector<float> after(in.begin() + 150, in.end());
    expectSameBits(referenceConvolution(k, after), std::vector<float>(out.begin() + 150, out.end()));
}

TEST(Host, InputStoppingBeforeAnyDesignEndsTheSilentOutputAtOnce) {
    Rig rig(configFor(Filter::lowpass));
    rig.streaming(0, true);
    rig.streaming(70, false);
    const auto out = rig.run(noise(300, 10));
    EXPECT_EQ((std::vector<int64_t>{70}), silentAt(rig));
    // One more host block of silence, then sleep: from 192 on nothing is computed.
    ASSERT_FALSE(rig.sleepBlocks.empty());
    EXPECT_EQ(128, rig.sleepBlocks.front());
    for (std::size_t t = 0; t < 192; ++t) ASSERT_EQ(0u, bits(out[t])) << t;
}

// A plain host (44100 Hz, blocks of 64) whose queryBlockSize throws when told
// to: a call the design makes after it has begun to change the kernel.
class ThrowingHost final : public ulma::IAudioHostServices, public ulma::IAudioHostLatency {
public:
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) override {
        *out = nullptr;
        if (*iid == ulma::kIidAudioHostServices)
            *out = static_cast<ulma::IAudioHostServices*>(this);
        else if (*iid == ulma::kIidAudioHostLatency)
            *out = static_cast<ulma::IAudioHostLatency*>(this);
        else
            return ulma::MP_RESULT_UNSUPPORTED;
        ++references;
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() override { return ++references; }
    int32_t ULMA_CALL release() override { return --references; }
    int32_t ULMA_CALL reportPinValue(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t ULMA_CALL reportPinStreaming(int32_t, int32_t, bool) override { return 0; }
    int32_t ULMA_CALL requestSleep() override { return 0; }
    int32_t ULMA_CALL hostServicesReserved6() override { return -1; }
    int32_t ULMA_CALL queryBlockSize(int32_t* frames) override {
        if (throwOnBlockSize) throw std::runtime_error("block size unknown");
        *frames = 64;
        return 0;
    }
    int32_t ULMA_CALL querySampleRate(float* rate) override {
        *rate = 44100.0f;
        return 0;
    }
    int32_t ULMA_CALL hostLatencyReserved3() override { return -1; }
    int32_t ULMA_CALL hostLatencyReserved4() override { return -1; }
    int32_t ULMA_CALL reportLatency(int32_t samples) override {
        latency = samples;
        return 0;
    }

    bool throwOnBlockSize = false;
    int32_t references = 1;
    int32_t latency = -1;
};

TEST(Host, ARedesignInterruptedByAThrowingHostCallFallsBackToSilence) {
    ThrowingHost host;
    auto* plugin = static_cast<ulma::IMpPlugin2*>(ulma::createPluginObject<SincFilterLpHp>());
    ASSERT_EQ(plugin->bindHost(static_cast<ulma::IAudioHostServices*>(&host)), ulma::MP_RESULT_OK);
    alignas(64) float in[64 + 16] = {};
    alignas(64) float out[64 + 16] = {};
    ASSERT_EQ(plugin->attachBuffer(Rig::kSignal, in), ulma::MP_RESULT_OK);
    ASSERT_EQ(plugin->attachBuffer(Rig::kOutput, out), ulma::MP_RESULT_OK);
    const auto x = noise(64 * 30, 13);
    auto block = [&](int b, const ulma::BlockEvent* events) {
        std::copy_n(x.begin() + 64 * b, 64, in);
        plugin->processBlock(64, events);
    };

    ovmhost::BlockEventList list;
    list.pinValue(0, Rig::kTaps, int32_t{1000}).pinValue(0, Rig::kPitch, 1.0f).streaming(0, Rig::kSignal, true);
    for (int b = 0; b < 20; ++b) block(b, b == 0 ? list.head() : nullptr);
    ASSERT_EQ(host.latency, 500);
    ASSERT_NE(0.0f, out[10]);

    // A shorter kernel asked for, and the host throws halfway through.
    host.throwOnBlockSize = true;
    list.clear();
    list.pinValue(0, Rig::kTaps, int32_t{100});
    block(20, list.head());
    host.throwOnBlockSize = false;

    // Neither the new kernel against the old history nor a mix of the two:
    // the undesigned filter's silence until the next design.
    for (int b = 21; b < 30; ++b) {
        block(b, nullptr);
        for (int j = 0; j < 64; ++j) ASSERT_EQ(0u, bits(out[j])) << "block " << b << ", sample " << j;
    }
    EXPECT_EQ(0, host.latency) << "the silent filter delays nothing";
    EXPECT_EQ(0, plugin->release());
    EXPECT_EQ(1, host.references);
}

struct BlockCase {
    const char* name;
    int32_t reported;   // the block size the host reports at the design
    int32_t processed;  // the frames it then passes per processBlock
};

class LongerBlocks : public testing::TestWithParam<std::tuple<ConvolutionPath, BlockCase>> {
protected:
    void SetUp() override {
        if (!tapwell_test::runnable(std::get<0>(GetParam())))
            GTEST_SKIP() << tapwell_test::missingUnit(std::get<0>(GetParam()));
        guard_.emplace(std::get<0>(GetParam()));
    }
    std::optional<PathGuard> guard_;
};

TEST_P(LongerBlocks, AreFilteredInPiecesWithTheSameBits) {
    const BlockCase c = std::get<1>(GetParam());
    RigConfig config = configFor(Filter::lowpass, 44100.0f, c.reported);
    config.framesPerBlock = c.processed;
    const auto k = measuredKernel(configFor(Filter::lowpass), 171, 1.0f);
    Rig rig(config);
    rig.design(171, 1.0f);
    const auto in = noise(static_cast<std::size_t>(c.processed) * 6 + 13, 12);
    expectSameBits(referenceConvolution(k, in), rig.run(in));
}

INSTANTIATE_TEST_SUITE_P(Cases, LongerBlocks,
                         testing::Combine(kPaths, testing::Values(BlockCase{"NoBlockSize", 0, 100},
                                                                  BlockCase{"LongerThanReported", 64, 1000},
                                                                  BlockCase{"FarLonger", 16, 20000})),
                         [](const auto& info) {
                             return tapwell_test::pathName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

TEST(Host, WithoutABlockSizeTheTailIsTheKernelLength) {
    Rig rig(configFor(Filter::lowpass, 44100.0f, 0));
    rig.design(171, 1.0f);
    rig.streaming(40, false);
    rig.cut(212);
    rig.run(std::vector<float>(400, 0.0f));
    EXPECT_EQ((std::vector<int64_t>{40 + 172}), silentAt(rig));
}

}  // namespace
