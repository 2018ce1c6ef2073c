// The convolution against a plain scalar loop in tap order: same bits for any
// split into sub-blocks, any alignment of the buffers, every kernel length and
// every vector path this processor runs; nothing written behind the
// sub-block, input unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "tapwell/fir_convolution.h"

namespace {

using tapwell::ConvolutionForm;
using tapwell::ConvolutionPath;
using tapwell::FirHistory;
using tapwell_test::referenceConvolution;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Marks every sample the filter must not write.
constexpr uint32_t kGuardBits = 0x7fc0dead;  // a quiet NaN no arithmetic produces
const float kGuard = std::bit_cast<float>(kGuardBits);

// noise: random kernel and input. zeroKernel: the silent lowpass, an all-zero
// kernel, on runs of negative and positive input; in a negative run every
// product is -0 and so is the sum, which a sum started from +0 would lose.
enum class Signal { noise, zeroKernel };

std::vector<float> makeKernel(int32_t taps, Signal kind, std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> k(static_cast<std::size_t>(taps), 0.0f);
    if (kind == Signal::noise)
        for (auto& v : k) v = value(rng);
    return k;
}

std::vector<float> makeInput(std::size_t length, int32_t taps, Signal kind, std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(length);
    float sign = -1.0f;
    std::size_t runLeft = 0;
    for (std::size_t t = 0; t < length; ++t) {
        x[t] = value(rng);
        if (kind == Signal::zeroKernel) {
            if (runLeft == 0) {
                sign = -sign;
                runLeft = 1 + rng() % static_cast<uint32_t>(3 * taps);
            }
            --runLeft;
            x[t] = sign * std::abs(x[t]);
        }
    }
    return x;
}

// Sub-block lengths: every n from 0 to the block size once, then random ones
// (longer than the history's room now and then) up to `total` samples.
std::vector<int32_t> makeSplits(int32_t blockSize, int32_t room, std::size_t total, std::mt19937& rng) {
    std::vector<int32_t> splits;
    std::size_t sum = 0;
    // Every length up to the block size first, never past the input's end.
    for (int32_t n = 0; n <= blockSize && sum < total; ++n) {
        const auto length = static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n), total - sum));
        splits.push_back(length);
        sum += static_cast<std::size_t>(length);
    }
    while (sum < total) {
        int32_t n = static_cast<int32_t>(rng() % static_cast<uint32_t>(std::max(blockSize, 1) + 1));
        if (rng() % 16 == 0) n = room + static_cast<int32_t>(rng() % static_cast<uint32_t>(2 * room));
        if (rng() % 8 == 0) n = static_cast<int32_t>(rng() % 5);
        n = static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n), total - sum));
        splits.push_back(n);
        sum += static_cast<std::size_t>(n);
    }
    return splits;
}

// Feeds `x` through `history` in the given sub-blocks and checks the whole
// output against `expected` bit for bit, where a NaN may be any NaN (which
// NaN an add of two passes on depends on its operands' order, which the
// compiler may swap).
void expectBitsUpToNaN(FirHistory& history, const std::vector<float>& k, const std::vector<float>& x,
                       const std::vector<float>& expected, const std::vector<int32_t>& splits, int32_t block) {
    std::vector<float> out(x.size(), kGuard);
    std::size_t t = 0;
    for (const int32_t n : splits) {
        history.convolve(k.data(), x.data() + t, out.data() + t, n);
        t += static_cast<std::size_t>(n);
    }
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (std::isnan(expected[j]))
            ASSERT_TRUE(std::isnan(out[j])) << j << ", blocks of " << block;
        else
            ASSERT_EQ(bits(expected[j]), bits(out[j])) << j << ", blocks of " << block;
    }
}

// Feeds `x` through `history` in the given sub-blocks, each at a random
// alignment of input and output inside guarded scratch buffers, and checks
// every sub-block against `expected` as it goes.
void runSplits(FirHistory& history, const std::vector<float>& k, const std::vector<float>& x,
               const std::vector<float>& expected, const std::vector<int32_t>& splits, std::mt19937& rng) {
    constexpr std::size_t kMargin = 32;
    std::size_t t = 0;
    for (const int32_t n : splits) {
        const std::size_t count = static_cast<std::size_t>(n);
        // The input ends where the sub-block does, so that a read past it
        // leaves the allocation (the bounds build catches that).
        const std::size_t inAt = rng() % 16;
        std::vector<float> inBuffer(inAt + count, kGuard);
        std::vector<float> outBuffer(count + 2 * kMargin, kGuard);
        const std::size_t outAt = kMargin - 16 + rng() % 16;
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(t), count, inBuffer.begin() + static_cast<std::ptrdiff_t>(inAt));
        const std::vector<float> inBefore = inBuffer;

        history.convolve(k.data(), inBuffer.data() + inAt, outBuffer.data() + outAt, n);

        // An empty buffer may have no storage at all, which memcmp must not see.
        ASSERT_TRUE(inBuffer.empty() ||
                    std::memcmp(inBefore.data(), inBuffer.data(), inBuffer.size() * sizeof(float)) == 0)
            << "input changed, sub-block at " << t << " of " << n;
        for (std::size_t j = 0; j < outBuffer.size(); ++j) {
            const bool inside = j >= outAt && j < outAt + count;
            if (inside) {
                ASSERT_EQ(bits(expected[t + j - outAt]), bits(outBuffer[j]))
                    << "sample " << t + j - outAt << " in a sub-block of " << n << " at " << t
                    << ", output offset " << outAt % 16;
            } else {
                ASSERT_EQ(kGuardBits, bits(outBuffer[j]))
                    << "wrote " << (j < outAt ? "before" : "behind") << " a sub-block of " << n << " at " << t
                    << " (offset " << static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(outAt) << ")";
            }
        }
        t += count;
    }
}

// Input that leaves every part of the storage dirty: noise with infinities
// and NaN now and then, in sub-blocks of every length up to the block size
// and pieces longer than the room, so that the kept samples move to the
// front several times.
void leaveDirty(FirHistory& history, const std::vector<float>& k, int32_t block, std::mt19937& rng) {
    auto x = makeInput(4 * static_cast<std::size_t>(history.room()) + 3000, history.taps(), Signal::noise, rng);
    for (std::size_t t = 97; t < x.size(); t += 389) x[t] = std::numeric_limits<float>::infinity();
    for (std::size_t t = 211; t < x.size(); t += 499) x[t] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> out(x.size());
    std::size_t t = 0;
    for (const int32_t n : makeSplits(block, history.room(), x.size(), rng)) {
        history.convolve(k.data(), x.data() + t, out.data() + t, n);
        t += static_cast<std::size_t>(n);
    }
}

using tapwell_test::PathGuard;
using tapwell_test::pathName;

void skipUnlessRunnable(ConvolutionPath path) {
    if (!tapwell_test::runnable(path)) GTEST_SKIP() << tapwell_test::missingUnit(path);
}

class FormGuard {
public:
    explicit FormGuard(ConvolutionForm form) { tapwell::forceConvolutionForm(form); }
    ~FormGuard() { tapwell::chooseConvolutionFormBySize(); }
    FormGuard(const FormGuard&) = delete;
    FormGuard& operator=(const FormGuard&) = delete;
};

// The forms that keep the input, direct and decimated; the decimated form
// exists on the 512-bit path only.
void skipUnlessFormRuns(ConvolutionPath path, ConvolutionForm form) {
    if (!tapwell_test::runnable(path)) GTEST_SKIP() << tapwell_test::missingUnit(path);
    if ((form == ConvolutionForm::decimated || form == ConvolutionForm::decimatedSums) &&
        path != ConvolutionPath::vector512)
        GTEST_SKIP() << "skipped: the decimated forms are the 512-bit path's alone";
}

std::string formName(ConvolutionForm form) {
    switch (form) {
        case ConvolutionForm::direct: return "_direct";
        case ConvolutionForm::partialSums: return "_partial";
        case ConvolutionForm::decimated: return "_decimated";
        case ConvolutionForm::decimatedSums: return "_decimatedsums";
    }
    return "_unknown";
}

struct SweepCase {
    int32_t taps;
    int32_t blockSize;
};

class ConvolutionSweep
    : public testing::TestWithParam<std::tuple<ConvolutionPath, SweepCase, Signal, ConvolutionForm>> {};

TEST_P(ConvolutionSweep, MatchesScalarTapOrderForAnySplitAndAlignment) {
    const auto [path, sweep, kind, form] = GetParam();
    skipUnlessFormRuns(path, form);
    if (testing::Test::IsSkipped()) return;
    PathGuard guard(path);
    FormGuard formGuard(form);
    std::mt19937 rng(static_cast<uint32_t>(sweep.taps * 7919 + sweep.blockSize * 31 + static_cast<int>(kind)));

    FirHistory history;
    history.reset(sweep.taps, sweep.blockSize);
    ASSERT_EQ(path, history.path());
    ASSERT_EQ(form, history.form());
    ASSERT_EQ(sweep.taps, history.taps());

    // Long enough that the kept samples move back to the front of the
    // storage several times.
    const std::size_t total =
        static_cast<std::size_t>(3 * (2 * sweep.taps + 3 * history.room())) + static_cast<std::size_t>(sweep.blockSize) * (sweep.blockSize + 1) / 2;
    const std::vector<float> k = makeKernel(sweep.taps, kind, rng);
    const std::vector<float> x = makeInput(total, sweep.taps, kind, rng);
    const std::vector<float> expected = referenceConvolution(k, x);
    if (kind == Signal::zeroKernel) {
        // The case only tells if some sums really come out as -0.
        ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](float v) { return bits(v) == 0x80000000u; }));
    }
    runSplits(history, k, x, expected, makeSplits(sweep.blockSize, history.room(), total, rng), rng);
}

std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    for (int32_t taps = 4; taps <= 68; taps += 4) cases.push_back({taps, 64});
    for (int32_t taps : {92, 100, 172, 256, 340, 512, 1020, 1024, 1028}) cases.push_back({taps, 64});
    for (int32_t taps : {4, 172, 1024}) {
        cases.push_back({taps, 0});     // no block size reported
        cases.push_back({taps, 1});
        cases.push_back({taps, 1024});
    }
    cases.push_back({8192, 16});
    return cases;
}

std::string sweepName(const testing::TestParamInfo<ConvolutionSweep::ParamType>& info) {
    const SweepCase sweep = std::get<1>(info.param);
    return pathName(std::get<0>(info.param)) + "_N" + std::to_string(sweep.taps) + "_B" +
           std::to_string(sweep.blockSize) + (std::get<2>(info.param) == Signal::noise ? "_noise" : "_zerokernel") +
           formName(std::get<3>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Sweep, ConvolutionSweep,
                         testing::Combine(testing::ValuesIn(tapwell_test::allPaths()), testing::ValuesIn(sweepCases()),
                                          testing::Values(Signal::noise, Signal::zeroKernel),
                                          testing::Values(ConvolutionForm::direct)),
                         sweepName);
INSTANTIATE_TEST_SUITE_P(Decimated, ConvolutionSweep,
                         testing::Combine(testing::Values(ConvolutionPath::vector512), testing::ValuesIn(sweepCases()),
                                          testing::Values(Signal::noise, Signal::zeroKernel),
                                          testing::Values(ConvolutionForm::decimated)),
                         sweepName);

// The sweep covers both layouts of the history on the paths that have rows,
// whatever the thresholds between them; the 128-bit path reads the stream
// alone (its rows would cost four stores per sample for too little gain).
TEST(ConvolutionSweepCases, CoverTheStreamAndTheRows) {
    for (const ConvolutionPath path : tapwell_test::allPaths()) {
        if (!tapwell_test::runnable(path)) continue;
        PathGuard guard(path);
        FormGuard form(ConvolutionForm::direct);
        bool stream = false, rows = false;
        for (const SweepCase& c : sweepCases()) {
            FirHistory history;
            history.reset(c.taps, c.blockSize);
            (history.alignedRows() ? rows : stream) = true;
        }
        EXPECT_TRUE(stream) << pathName(path);
        EXPECT_EQ(path != ConvolutionPath::vector128, rows) << pathName(path);
    }
}

// The direct form (the decimated one has its own tests below).
class ConvolutionPaths : public testing::TestWithParam<ConvolutionPath> {
protected:
    void SetUp() override {
        skipUnlessRunnable(GetParam());
        guard_.emplace(GetParam());
    }
    std::optional<PathGuard> guard_;
    FormGuard form_{ConvolutionForm::direct};
};

TEST_P(ConvolutionPaths, InPlaceGivesTheSameBits) {
    std::mt19937 rng(5);
    FirHistory history;
    history.reset(172, 64);
    const auto k = makeKernel(172, Signal::noise, rng);
    const auto x = makeInput(64 * 20, 16, Signal::noise, rng);
    const auto expected = referenceConvolution(k, x);
    std::vector<float> buffer = x;
    for (std::size_t t = 0; t < buffer.size(); t += 64) history.convolve(k.data(), &buffer[t], &buffer[t], 64);
    for (std::size_t t = 0; t < buffer.size(); ++t) ASSERT_EQ(bits(expected[t]), bits(buffer[t])) << t;
}

TEST_P(ConvolutionPaths, ResetForgetsEarlierInput) {
    std::mt19937 rng(6);
    FirHistory history;
    history.reset(64, 32);
    const auto k = makeKernel(64, Signal::noise, rng);
    const auto first = makeInput(200, 16, Signal::noise, rng);
    std::vector<float> out(200);
    history.convolve(k.data(), first.data(), out.data(), 200);

    history.reset(64, 32);
    const auto second = makeInput(100, 16, Signal::noise, rng);
    const auto expected = referenceConvolution(k, second);
    history.convolve(k.data(), second.data(), out.data(), 100);
    for (std::size_t t = 0; t < 100; ++t) ASSERT_EQ(bits(expected[t]), bits(out[t])) << t;
}

// A redesign that fits the storage reuses it and clears only the window a
// silent past is read from: whatever earlier input left behind that window,
// moved around, not finite, or laid out for another size, reaches no sample
// that is stored.
TEST_P(ConvolutionPaths, ARedesignAfterAnyInputStartsFromASilentPast) {
    std::mt19937 rng(9);
    FirHistory history;
    for (const auto& [taps, block] : {std::pair{64, 32}, std::pair{172, 64}, std::pair{1024, 256},
                                      std::pair{172, 64}, std::pair{20, 16}, std::pair{172, 32}}) {
        const auto k = makeKernel(taps, Signal::noise, rng);
        history.reset(taps, block);
        leaveDirty(history, k, block, rng);
        history.reset(taps, block);
        EXPECT_EQ(GetParam() != ConvolutionPath::vector128 && taps >= 128, history.alignedRows()) << taps;
        const auto x = makeInput(2000, taps, Signal::noise, rng);
        runSplits(history, k, x, referenceConvolution(k, x), makeSplits(block, history.room(), x.size(), rng), rng);
    }
}

// A move takes the kept samples along; the source is left undesigned (silent,
// reading no kernel) rather than sharing the storage.
TEST_P(ConvolutionPaths, AMoveTakesTheHistoryAlongAndLeavesTheSourceSilent) {
    std::mt19937 rng(8);
    FirHistory first;
    first.reset(172, 64);
    const auto k = makeKernel(172, Signal::noise, rng);
    const auto x = makeInput(640, 16, Signal::noise, rng);
    const auto expected = referenceConvolution(k, x);
    std::vector<float> out(640, kGuard);
    first.convolve(k.data(), x.data(), out.data(), 320);
    FirHistory second(std::move(first));
    FirHistory third;
    third = std::move(second);
    third.convolve(k.data(), x.data() + 320, out.data() + 320, 320);
    for (std::size_t t = 0; t < out.size(); ++t) ASSERT_EQ(bits(expected[t]), bits(out[t])) << t;

    for (FirHistory* moved : {&first, &second}) {
        EXPECT_EQ(0, moved->taps());
        std::vector<float> silence(64, kGuard);
        moved->convolve(nullptr, x.data(), silence.data(), 64);
        for (const float v : silence) ASSERT_EQ(0u, bits(v));
    }
}

TEST_P(ConvolutionPaths, LengthOutsideTheBoundsIsClampedToAMultipleOfFour) {
    FirHistory history;
    history.reset(FirHistory::kMaxTaps * 4, 64);
    EXPECT_EQ(FirHistory::kMaxTaps, history.taps());
    history.reset(0, 64);
    EXPECT_EQ(4, history.taps());
    history.reset(-5, -64);
    EXPECT_EQ(4, history.taps());
    EXPECT_EQ(FirHistory::kMinRoom, history.room());
    history.reset(8, 1 << 30);
    EXPECT_EQ(FirHistory::kMaxRoom, history.room());
}

// The largest kernel: far beyond the sizes of the sweep, with the history's
// rows where the path has them, in sub-blocks of the block size, of single
// samples and longer than the room.
TEST_P(ConvolutionPaths, TheLargestKernelGivesThePlainLoopsBits) {
    std::mt19937 rng(9);
    FirHistory history;
    history.reset(FirHistory::kMaxTaps, 64);
    ASSERT_EQ(FirHistory::kMaxTaps, history.taps());
    EXPECT_EQ(FirHistory::kMaxTaps + 64, history.length());
    EXPECT_EQ(GetParam() != ConvolutionPath::vector128, history.alignedRows());
    const auto k = makeKernel(FirHistory::kMaxTaps, Signal::noise, rng);
    const auto x = makeInput(330, 16, Signal::noise, rng);
    ASSERT_GT(262, history.room());
    runSplits(history, k, x, referenceConvolution(k, x), {64, 1, 3, 262}, rng);
}

INSTANTIATE_TEST_SUITE_P(Paths, ConvolutionPaths, testing::ValuesIn(tapwell_test::allPaths()),
                         [](const auto& info) { return pathName(info.param); });

TEST(Convolution, BeforeTheFirstResetWritesSilenceAndReadsNoKernel) {
    FirHistory history;
    std::vector<float> in(40, 1.0f);
    std::vector<float> out(48, kGuard);
    history.convolve(nullptr, in.data(), out.data() + 4, 40);
    for (std::size_t j = 0; j < out.size(); ++j) {
        if (j >= 4 && j < 44)
            EXPECT_EQ(0u, bits(out[j])) << j;
        else
            EXPECT_EQ(kGuardBits, bits(out[j])) << j;
    }
}

TEST(Convolution, ZeroOrNegativeLengthChangesNothing) {
    std::mt19937 rng(7);
    FirHistory history;
    history.reset(16, 16);
    const auto k = makeKernel(16, Signal::noise, rng);
    const auto x = makeInput(48, 16, Signal::noise, rng);
    const auto expected = referenceConvolution(k, x);
    std::vector<float> out(48, kGuard);
    history.convolve(k.data(), x.data(), out.data(), 20);
    history.convolve(k.data(), nullptr, nullptr, 0);
    history.convolve(k.data(), nullptr, nullptr, -3);
    history.convolve(k.data(), x.data() + 20, out.data() + 20, 28);
    for (std::size_t t = 0; t < 48; ++t) ASSERT_EQ(bits(expected[t]), bits(out[t])) << t;
}

TEST(Convolution, TheWidestPathIsPreferredWhereItPays) {
    const ConvolutionPath widest = tapwell::widestConvolutionPath();
    EXPECT_TRUE(tapwell::convolutionPathSupported(widest));
    EXPECT_TRUE(tapwell::convolutionPathSupported(ConvolutionPath::vector128));
    EXPECT_EQ(widest, tapwell::preferredConvolutionPath(172, 64));
    EXPECT_EQ(widest, tapwell::preferredConvolutionPath(1024, 0)) << "no block size reported";
    EXPECT_EQ(widest, tapwell::preferredConvolutionPath(172, 16));
    // Very short blocks and very short kernels: the sums wait on the adder
    // whatever the width, and the 512-bit vectors only add bookkeeping.
    for (const auto& [taps, block] : {std::pair{172, 8}, std::pair{1024, 1}, std::pair{32, 16}, std::pair{8, 64}}) {
        const ConvolutionPath path = tapwell::preferredConvolutionPath(taps, block);
        EXPECT_NE(ConvolutionPath::vector512, path) << taps << " taps, blocks of " << block;
        EXPECT_EQ(widest == ConvolutionPath::vector128 ? ConvolutionPath::vector128 : ConvolutionPath::vector256, path)
            << taps << " taps, blocks of " << block;
    }
}

TEST(Convolution, AForcedPathHoldsWhereTheProcessorRunsIt) {
    for (const ConvolutionPath path : tapwell_test::allPaths()) {
        {
            PathGuard guard(path);
            FirHistory history;
            history.reset(172, 8);
            EXPECT_EQ(tapwell_test::runnable(path) ? path : tapwell::preferredConvolutionPath(172, 8), history.path())
                << pathName(path);
        }
        FirHistory history;
        history.reset(172, 64);
        EXPECT_EQ(tapwell::preferredConvolutionPath(172, 64), history.path()) << "the choice by size is back";
    }
}


// --- The partial-sum form: the same bits as the plain loop, from the reset
// on, whatever the split, the alignment, the kernel and the input.

// noise: random kernel and input. zeroKernel: as above. negativeKernel: every
// tap negative and the input silent (+0) for its first 2N samples, then
// noise with runs of +0 and -0: every product of the silent start is -0, so
// the sums the reset starts with must be -0 too, and later ones meet signed
// zeros of both kinds.
enum class PartialSignal { noise, zeroKernel, negativeKernel };

std::pair<std::vector<float>, std::vector<float>> partialCase(int32_t taps, std::size_t length, PartialSignal kind,
                                                             std::mt19937& rng) {
    if (kind != PartialSignal::negativeKernel) {
        const Signal plain = kind == PartialSignal::noise ? Signal::noise : Signal::zeroKernel;
        auto k = makeKernel(taps, plain, rng);
        return {k, makeInput(length, taps, plain, rng)};
    }
    auto k = makeKernel(taps, Signal::noise, rng);
    for (auto& v : k) v = -std::abs(v);
    auto x = makeInput(length, taps, Signal::noise, rng);
    for (std::size_t t = 0; t < x.size(); ++t) {
        if (t < static_cast<std::size_t>(2 * taps) || (t / 7) % 3 == 0) x[t] = 0.0f;
        if ((t / 11) % 4 == 1) x[t] = -0.0f;
    }
    return {k, x};
}

std::string signalName(PartialSignal kind) {
    switch (kind) {
        case PartialSignal::noise: return "_noise";
        case PartialSignal::zeroKernel: return "_zerokernel";
        case PartialSignal::negativeKernel: return "_negativekernel";
    }
    return "_unknown";
}

struct PartialCase {
    int32_t taps;
    int32_t blockSize;
};

class PartialSumSweep
    : public testing::TestWithParam<std::tuple<ConvolutionPath, PartialCase, PartialSignal, ConvolutionForm>> {};

TEST_P(PartialSumSweep, MatchesScalarTapOrderForAnySplitAndAlignment) {
    const auto [path, sweep, kind, sumForm] = GetParam();
    skipUnlessFormRuns(path, sumForm);
    if (testing::Test::IsSkipped()) return;
    PathGuard guard(path);
    FormGuard form(sumForm);
    std::mt19937 rng(static_cast<uint32_t>(sweep.taps * 613 + sweep.blockSize * 7 + static_cast<int>(kind)));
    FirHistory history;
    const std::size_t total = static_cast<std::size_t>(3 * (2 * sweep.taps + 3 * std::max(sweep.blockSize, 256))) +
                              static_cast<std::size_t>(sweep.blockSize) * (sweep.blockSize + 1) / 2;
    const auto [k, x] = partialCase(sweep.taps, total, kind, rng);
    history.reset(sweep.taps, sweep.blockSize, k.data());
    ASSERT_EQ(sumForm, history.form());
    ASSERT_EQ(path, history.path());
    ASSERT_FALSE(history.alignedRows());
    const std::vector<float> expected = referenceConvolution(k, x);
    if (kind != PartialSignal::noise) {
        ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](float v) { return bits(v) == 0x80000000u; }));
    }
    runSplits(history, k, x, expected, makeSplits(sweep.blockSize, history.room(), total, rng), rng);
}

std::vector<PartialCase> partialCases() {
    std::vector<PartialCase> cases;
    for (int32_t taps : {4, 8, 12, 16, 20, 28, 32, 36, 60, 64, 68, 100, 172, 252, 256, 1020, 1024})
        for (int32_t block : {1, 16, 64}) cases.push_back({taps, block});
    cases.push_back({172, 0});
    cases.push_back({172, 300});
    return cases;
}

// The decimated sums besides: groups of 64 sums, walks of up to 64 inputs,
// kernels shorter than a group, as long as a few and not a multiple of it.
std::vector<PartialCase> decimatedSumCases() {
    std::vector<PartialCase> cases;
    for (int32_t taps : {4, 8, 12, 16, 20, 28, 32, 36, 60, 64, 68, 100, 124, 128, 132, 172, 188, 192, 196, 252, 256,
                         1020, 1024})
        for (int32_t block : {1, 16, 32, 48, 63, 64, 65}) cases.push_back({taps, block});
    for (int32_t block : {0, 17, 300}) cases.push_back({172, block});
    cases.push_back({8192, 16});
    return cases;
}

std::string partialSweepName(const testing::TestParamInfo<PartialSumSweep::ParamType>& info) {
    const PartialCase sweep = std::get<1>(info.param);
    const bool decimated = std::get<3>(info.param) == ConvolutionForm::decimatedSums;
    return pathName(std::get<0>(info.param)) + "_N" + std::to_string(sweep.taps) + "_B" +
           std::to_string(sweep.blockSize) + signalName(std::get<2>(info.param)) + (decimated ? "_decimated" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, PartialSumSweep,
    testing::Combine(testing::ValuesIn(tapwell_test::allPaths()), testing::ValuesIn(partialCases()),
                     testing::Values(PartialSignal::noise, PartialSignal::zeroKernel, PartialSignal::negativeKernel),
                     testing::Values(ConvolutionForm::partialSums)),
    partialSweepName);
INSTANTIATE_TEST_SUITE_P(
    DecimatedSums, PartialSumSweep,
    testing::Combine(testing::Values(ConvolutionPath::vector512), testing::ValuesIn(decimatedSumCases()),
                     testing::Values(PartialSignal::noise, PartialSignal::zeroKernel, PartialSignal::negativeKernel),
                     testing::Values(ConvolutionForm::decimatedSums)),
    partialSweepName);

// Either kind of partial sums on every path that has it.
class PartialSumPaths : public testing::TestWithParam<std::tuple<ConvolutionPath, ConvolutionForm>> {
protected:
    void SetUp() override {
        skipUnlessFormRuns(path(), form());
        if (testing::Test::IsSkipped()) return;
        guard_.emplace(path());
        form_.emplace(form());
    }
    static ConvolutionPath path() { return std::get<0>(GetParam()); }
    static ConvolutionForm form() { return std::get<1>(GetParam()); }
    std::optional<PathGuard> guard_;
    std::optional<FormGuard> form_;
};

// Infinite and NaN input, and a kernel with an infinite tap: products of 0
// and infinity are NaN, which a padding tap of 0 would also produce in a sum
// it does not belong to. Where the plain loop gives a number, the bits are
// its bits; where it gives NaN, so does the filter (which NaN depends on the
// order of the operands, which the compiler may swap in the reference).
TEST_P(PartialSumPaths, NonFiniteInputAndTapsGiveThePlainLoopsValues) {
    // 100 taps: no group of 64 decimated sums is whole; 300: most are.
    for (const auto& [kTaps, infiniteTap] : {std::pair{100, false}, std::pair{100, true}, std::pair{300, false}}) {
        for (const int32_t block : {1, 16, 37, 64}) {
            std::mt19937 rng(static_cast<uint32_t>(block + (infiniteTap ? 1000 : 0) + kTaps));
            auto k = makeKernel(kTaps, Signal::noise, rng);
            if (infiniteTap) k[37] = std::numeric_limits<float>::infinity();
            auto x = makeInput(3000, kTaps, Signal::noise, rng);
            // Non-finite samples now and then, with long finite runs between
            // them, so that most outputs are numbers (a sum that met none).
            for (std::size_t t = 400; t < x.size(); t += 701) x[t] = std::numeric_limits<float>::infinity();
            for (std::size_t t = 650; t < x.size(); t += 911) x[t] = -std::numeric_limits<float>::infinity();
            for (std::size_t t = 1500; t < x.size(); t += 1103) x[t] = std::numeric_limits<float>::quiet_NaN();
            if (infiniteTap)
                for (std::size_t t = 0; t < x.size(); t += 5) x[t] = t % 10 == 0 ? 0.0f : -0.0f;
            const auto expected = referenceConvolution(k, x);
            ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](float v) { return std::isnan(v); }));
            if (!infiniteTap) {
                ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](float v) { return std::isfinite(v); }));
            }
            FirHistory history;
            history.reset(kTaps, block, k.data());
            ASSERT_EQ(form(), history.form());
            expectBitsUpToNaN(history, k, x, expected, makeSplits(block, history.room(), x.size(), rng), block);
        }
    }
}

// A reset with another kernel (a redesign) or the same one forgets the input
// before it: the sums it starts with are those of a silent past.
TEST_P(PartialSumPaths, AResetStartsFromASilentPastWithTheNewKernel) {
    std::mt19937 rng(11);
    FirHistory history;
    for (const int32_t taps : {172, 64, 172, 20}) {
        const auto k = makeKernel(taps, Signal::noise, rng);
        const auto x = makeInput(900, taps, Signal::noise, rng);
        history.reset(taps, 16, k.data());
        ASSERT_EQ(form(), history.form());
        runSplits(history, k, x, referenceConvolution(k, x), makeSplits(16, history.room(), x.size(), rng), rng);
    }
}

TEST_P(PartialSumPaths, InPlaceGivesTheSameBits) {
    std::mt19937 rng(12);
    FirHistory history;
    const auto k = makeKernel(172, Signal::noise, rng);
    history.reset(172, 16, k.data());
    const auto x = makeInput(16 * 200, 16, Signal::noise, rng);
    const auto expected = referenceConvolution(k, x);
    std::vector<float> buffer = x;
    for (std::size_t t = 0; t < buffer.size(); t += 16) history.convolve(k.data(), &buffer[t], &buffer[t], 16);
    for (std::size_t t = 0; t < buffer.size(); ++t) ASSERT_EQ(bits(expected[t]), bits(buffer[t])) << t;
}

TEST_P(PartialSumPaths, AMoveTakesTheSumsAlong) {
    std::mt19937 rng(13);
    FirHistory first;
    const auto k = makeKernel(172, Signal::noise, rng);
    first.reset(172, 1, k.data());
    const auto x = makeInput(640, 16, Signal::noise, rng);
    const auto expected = referenceConvolution(k, x);
    std::vector<float> out(640, kGuard);
    for (std::size_t t = 0; t < 320; ++t) first.convolve(k.data(), &x[t], &out[t], 1);
    FirHistory second(std::move(first));
    EXPECT_EQ(form(), second.form());
    EXPECT_EQ(ConvolutionForm::direct, first.form());
    second.convolve(k.data(), x.data() + 320, out.data() + 320, 320);
    for (std::size_t t = 0; t < out.size(); ++t) ASSERT_EQ(bits(expected[t]), bits(out[t])) << t;
}

std::string partialPathName(const testing::TestParamInfo<PartialSumPaths::ParamType>& info) {
    const bool decimated = std::get<1>(info.param) == ConvolutionForm::decimatedSums;
    return pathName(std::get<0>(info.param)) + (decimated ? "_decimated" : "");
}

INSTANTIATE_TEST_SUITE_P(Paths, PartialSumPaths,
                         testing::Combine(testing::ValuesIn(tapwell_test::allPaths()),
                                          testing::Values(ConvolutionForm::partialSums)),
                         partialPathName);
INSTANTIATE_TEST_SUITE_P(DecimatedSums, PartialSumPaths,
                         testing::Combine(testing::Values(ConvolutionPath::vector512),
                                          testing::Values(ConvolutionForm::decimatedSums)),
                         partialPathName);

// --- The decimated form, beyond the sweep: what the history goes through
// between blocks (redesigns, moves, buffers shared) and input whose spare
// lanes, those of a partial last chunk, meet infinities and NaN.

class DecimatedForm : public testing::Test {
protected:
    void SetUp() override { skipUnlessFormRuns(ConvolutionPath::vector512, ConvolutionForm::decimated); }
    PathGuard path_{ConvolutionPath::vector512};
    FormGuard form_{ConvolutionForm::decimated};
};

// Redesigns reuse the storage, longer ones allocate it anew; each starts
// from a silent past, with its own split streams, whichever came before.
TEST_F(DecimatedForm, AResetStartsFromASilentPastWithTheNewKernel) {
    std::mt19937 rng(21);
    FirHistory history;
    for (const auto& [taps, block] : {std::pair{172, 64}, std::pair{1024, 256}, std::pair{172, 64},
                                      std::pair{20, 64}, std::pair{1028, 1}, std::pair{4, 1024}}) {
        const auto k = makeKernel(taps, Signal::noise, rng);
        // makeSplits first gives every length up to the block size once.
        const auto x = makeInput(3000 + static_cast<std::size_t>(block) * (block + 1) / 2, taps, Signal::noise, rng);
        history.reset(taps, block, k.data());
        ASSERT_EQ(ConvolutionForm::decimated, history.form());
        ASSERT_FALSE(history.alignedRows());
        runSplits(history, k, x, referenceConvolution(k, x), makeSplits(block, history.room(), x.size(), rng), rng);
    }
}

// As for the direct form: the split streams behind the window keep what
// earlier input left there, which no stored sample reads.
TEST_F(DecimatedForm, ARedesignAfterAnyInputStartsFromASilentPast) {
    std::mt19937 rng(23);
    FirHistory history;
    for (const auto& [taps, block] : {std::pair{172, 64}, std::pair{1024, 256}, std::pair{172, 64},
                                      std::pair{20, 64}, std::pair{172, 1024}}) {
        const auto k = makeKernel(taps, Signal::noise, rng);
        history.reset(taps, block, k.data());
        leaveDirty(history, k, block, rng);
        history.reset(taps, block, k.data());
        ASSERT_EQ(ConvolutionForm::decimated, history.form());
        const auto x = makeInput(3000, taps, Signal::noise, rng);
        // A whole block first: its chunks read the window from the split streams.
        std::vector<int32_t> splits{block};
        const auto rest = makeSplits(block, history.room(), x.size() - static_cast<std::size_t>(block), rng);
        splits.insert(splits.end(), rest.begin(), rest.end());
        runSplits(history, k, x, referenceConvolution(k, x), splits, rng);
    }
}

TEST_F(DecimatedForm, InPlaceGivesTheSameBits) {
    std::mt19937 rng(22);
    for (const int32_t block : {64, 100, 1024}) {
        FirHistory history;
        const auto k = makeKernel(172, Signal::noise, rng);
        history.reset(172, block, k.data());
        const auto x = makeInput(static_cast<std::size_t>(block) * 20, 16, Signal::noise, rng);
        const auto expected = referenceConvolution(k, x);
        std::vector<float> buffer = x;
        for (std::size_t t = 0; t < buffer.size(); t += static_cast<std::size_t>(block))
            history.convolve(k.data(), &buffer[t], &buffer[t], block);
        for (std::size_t t = 0; t < buffer.size(); ++t) ASSERT_EQ(bits(expected[t]), bits(buffer[t])) << t;
    }
}

TEST_F(DecimatedForm, AMoveTakesTheSplitStreamsAlong) {
    std::mt19937 rng(23);
    FirHistory first;
    const auto k = makeKernel(172, Signal::noise, rng);
    first.reset(172, 64, k.data());
    const auto x = makeInput(6000, 16, Signal::noise, rng);
    const auto expected = referenceConvolution(k, x);
    std::vector<float> out(x.size(), kGuard);
    first.convolve(k.data(), x.data(), out.data(), 3001);
    FirHistory second(std::move(first));
    EXPECT_EQ(ConvolutionForm::decimated, second.form());
    second.convolve(k.data(), x.data() + 3001, out.data() + 3001, 2999);
    for (std::size_t t = 0; t < out.size(); ++t) ASSERT_EQ(bits(expected[t]), bits(out[t])) << t;
}

// Infinite and NaN input now and then: where the plain loop gives a number,
// so does the filter, with its bits, though the spare lanes of partial
// chunks read samples of earlier blocks (and, after a move to the front,
// the non-finite ones the history kept there).
TEST_F(DecimatedForm, NonFiniteInputStaysInTheSumsItBelongsTo) {
    for (const int32_t block : {1, 37, 64, 200}) {
        std::mt19937 rng(static_cast<uint32_t>(24 + block));
        constexpr int32_t kTaps = 100;
        const auto k = makeKernel(kTaps, Signal::noise, rng);
        auto x = makeInput(12000 + static_cast<std::size_t>(block) * (block + 1) / 2, kTaps, Signal::noise, rng);
        for (std::size_t t = 400; t < x.size(); t += 1701) x[t] = std::numeric_limits<float>::infinity();
        for (std::size_t t = 650; t < x.size(); t += 1911) x[t] = std::numeric_limits<float>::quiet_NaN();
        const auto expected = referenceConvolution(k, x);
        ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](float v) { return std::isnan(v); }));
        FirHistory history;
        history.reset(kTaps, block, k.data());
        ASSERT_EQ(ConvolutionForm::decimated, history.form());
        expectBitsUpToNaN(history, k, x, expected, makeSplits(block, history.room(), x.size(), rng), block);
    }
}

TEST_F(DecimatedForm, TheLargestKernelGivesThePlainLoopsBits) {
    std::mt19937 rng(25);
    FirHistory history;
    history.reset(FirHistory::kMaxTaps, 64);
    ASSERT_EQ(ConvolutionForm::decimated, history.form());
    const auto k = makeKernel(FirHistory::kMaxTaps, Signal::noise, rng);
    const auto x = makeInput(330, 16, Signal::noise, rng);
    runSplits(history, k, x, referenceConvolution(k, x), {64, 1, 3, 262}, rng);
}

// Elsewhere the decimated form is the direct one.
TEST(ConvolutionForms, TheDecimatedFormIsTheDirectOneWithoutTheWidestPath) {
    FormGuard form(ConvolutionForm::decimated);
    for (const ConvolutionPath path : {ConvolutionPath::vector128, ConvolutionPath::vector256}) {
        if (!tapwell_test::runnable(path)) continue;
        PathGuard guard(path);
        FirHistory history;
        history.reset(172, 64);
        EXPECT_EQ(ConvolutionForm::direct, history.form()) << pathName(path);
    }
}

TEST(ConvolutionForms, PartialSumsForShortBlocksWhereAKernelIsGiven) {
    std::mt19937 rng(14);
    const auto k = makeKernel(172, Signal::noise, rng);
    const bool avx512 = tapwell_test::runnable(ConvolutionPath::vector512);
    const ConvolutionForm longBlocks = avx512 ? ConvolutionForm::decimated : ConvolutionForm::direct;
    for (const auto& [block, form] : {std::pair{1, ConvolutionForm::partialSums},
                                      std::pair{8, ConvolutionForm::partialSums},
                                      std::pair{0, ConvolutionForm::direct},
                                      std::pair{32, ConvolutionForm::direct},
                                      std::pair{64, longBlocks},
                                      std::pair{4096, longBlocks}}) {
        EXPECT_EQ(form, tapwell::preferredConvolutionForm(172, block)) << "blocks of " << block;
        FirHistory history;
        history.reset(172, block, k.data());
        EXPECT_EQ(form, history.form()) << "blocks of " << block;
        // The partial sums need the kernel, the other forms do not.
        const ConvolutionForm withoutKernel = form == ConvolutionForm::partialSums ? ConvolutionForm::direct : form;
        history.reset(172, block);
        EXPECT_EQ(withoutKernel, history.form()) << "no kernel given, blocks of " << block;
        history.reset(172, block, nullptr);
        EXPECT_EQ(withoutKernel, history.form()) << "a null kernel, blocks of " << block;
    }
    // The decimated form from 16 taps on, and on the 512-bit path even where
    // the direct form would take the 256-bit one.
    EXPECT_EQ(ConvolutionForm::direct, tapwell::preferredConvolutionForm(12, 64));
    EXPECT_EQ(longBlocks, tapwell::preferredConvolutionForm(16, 64));
    if (avx512) {
        ASSERT_EQ(ConvolutionPath::vector256, tapwell::preferredConvolutionPath(16, 64));
        FirHistory history;
        history.reset(16, 64);
        EXPECT_EQ(ConvolutionForm::decimated, history.form());
        EXPECT_EQ(ConvolutionPath::vector512, history.path());
    }
    // The longer the kernel, the longer the blocks that keep partial sums.
    EXPECT_EQ(ConvolutionForm::partialSums, tapwell::preferredConvolutionForm(16, 4));
    EXPECT_EQ(ConvolutionForm::direct, tapwell::preferredConvolutionForm(16, 8));
    EXPECT_EQ(ConvolutionForm::partialSums, tapwell::preferredConvolutionForm(64, 8));
    EXPECT_EQ(ConvolutionForm::direct, tapwell::preferredConvolutionForm(64, 16));
    EXPECT_EQ(ConvolutionForm::partialSums, tapwell::preferredConvolutionForm(172, 16));
    const ConvolutionForm longKernel = avx512 ? ConvolutionForm::decimatedSums : ConvolutionForm::partialSums;
    EXPECT_EQ(longKernel, tapwell::preferredConvolutionForm(1024, 16));
    EXPECT_EQ(avx512 ? ConvolutionForm::decimatedSums : ConvolutionForm::direct,
              tapwell::preferredConvolutionForm(1024, 32));
    EXPECT_EQ(ConvolutionForm::partialSums, tapwell::preferredConvolutionForm(8192, 1))
        << "blocks of one beyond the tables' bound";
    EXPECT_EQ(avx512 ? ConvolutionForm::decimatedSums : ConvolutionForm::direct,
              tapwell::preferredConvolutionForm(8192, 2))
        << "beyond the partial sums' tables' bound";
    FormGuard guard(ConvolutionForm::direct);
    FirHistory history;
    history.reset(172, 1, k.data());
    EXPECT_EQ(ConvolutionForm::direct, history.form()) << "forced";
}

// The decimated sums where the 512-bit path runs, for kernels long enough
// and blocks neither shorter than the partial sums pay for nor as long as a
// chunk of the decimated form; elsewhere the forms as before, and where
// forced on a path without them, the partial sums.
TEST(ConvolutionForms, DecimatedSumsForLongKernelsAndShortBlocks) {
    const bool avx512 = tapwell_test::runnable(ConvolutionPath::vector512);
    struct Case {
        int32_t taps, block;
        ConvolutionForm with512, without;
    };
    const ConvolutionForm sums = ConvolutionForm::decimatedSums, partial = ConvolutionForm::partialSums;
    const ConvolutionForm direct = ConvolutionForm::direct;
    const ConvolutionForm chunks = avx512 ? ConvolutionForm::decimated : direct;
    for (const Case& c : {Case{172, 16, partial, partial}, Case{172, 32, direct, direct}, Case{252, 16, partial, partial},
                          Case{256, 15, partial, partial}, Case{256, 16, sums, partial}, Case{256, 17, direct, direct},
                          Case{512, 7, partial, partial}, Case{512, 8, sums, partial}, Case{512, 32, sums, direct},
                          Case{512, 33, direct, direct}, Case{1024, 3, partial, partial}, Case{1024, 4, sums, partial},
                          Case{1024, 48, sums, direct}, Case{1024, 49, direct, direct}, Case{2048, 63, sums, direct},
                          Case{2048, 64, chunks, direct}, Case{4096, 3, partial, partial}, Case{4097, 1, partial, partial},
                          Case{4097, 2, sums, direct},
                          Case{8192, 0, direct, direct}}) {
        const ConvolutionForm expected = avx512 ? c.with512 : c.without;
        EXPECT_EQ(expected == ConvolutionForm::decimated ? chunks : expected,
                  tapwell::preferredConvolutionForm(c.taps, c.block))
            << c.taps << " taps, blocks of " << c.block;
    }
    std::mt19937 rng(15);
    const auto k = makeKernel(1024, Signal::noise, rng);
    FirHistory history;
    if (avx512) {
        history.reset(1024, 16, k.data());
        EXPECT_EQ(sums, history.form());
        EXPECT_EQ(ConvolutionPath::vector512, history.path());
        EXPECT_FALSE(history.alignedRows());
        history.reset(1024, 16);
        EXPECT_EQ(direct, history.form()) << "no kernel given";
    }
    FormGuard form(sums);
    for (const ConvolutionPath path : {ConvolutionPath::vector128, ConvolutionPath::vector256}) {
        if (!tapwell_test::runnable(path)) continue;
        PathGuard guard(path);
        history.reset(1024, 16, k.data());
        EXPECT_EQ(partial, history.form()) << pathName(path);
    }
}

// The longest kernel, whose tables and sums are the largest the form lays out.
TEST(ConvolutionForms, TheDecimatedSumsOfTheLargestKernelGiveThePlainLoopsBits) {
    skipUnlessFormRuns(ConvolutionPath::vector512, ConvolutionForm::decimatedSums);
    if (testing::Test::IsSkipped()) return;
    PathGuard path(ConvolutionPath::vector512);
    FormGuard form(ConvolutionForm::decimatedSums);
    std::mt19937 rng(26);
    const auto k = makeKernel(FirHistory::kMaxTaps, Signal::noise, rng);
    FirHistory history;
    history.reset(FirHistory::kMaxTaps, 16, k.data());
    ASSERT_EQ(ConvolutionForm::decimatedSums, history.form());
    const auto x = makeInput(330, 16, Signal::noise, rng);
    runSplits(history, k, x, referenceConvolution(k, x), {16, 1, 3, 45, 265}, rng);
}

}  // namespace
