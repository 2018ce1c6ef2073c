#include "tapwell/sinc_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tapwell {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// The double value of the float nearest 1e-7: below it the cutoff counts as zero.
constexpr double kCutoffThreshold = 1.0000000116860974e-7;

// Whether the formula applies to the cutoff ratio f. Below the threshold,
// zero, negative and NaN take the all-zero kernel, and so does a ratio whose
// centre tap 2f would not be a finite float (an infinite f from an overflowing
// cutoff or a zero rate among them): the formula would give a kernel of
// infinities and NaNs and a non-finite output from finite input.
bool formulaApplies(double f) noexcept {
    return f >= kCutoffThreshold && f + f <= static_cast<double>(std::numeric_limits<float>::max());
}

}  // namespace

SincFilterLpHp::SincFilterLpHp() {
    registerPin(signal);
    registerPin(pitchKHz);
    registerPin(taps);
    registerPin(output);
}

SincFilterLpHp::~SincFilterLpHp() = default;

bool SincFilterLpHp::isHighpass() const { return false; }

int32_t SincFilterLpHp::kernelLength(int32_t requested) noexcept {
    const int32_t t = std::clamp(requested, int32_t{1}, kMaxTaps);
    return (t + 3) & ~int32_t{3};
}

void SincFilterLpHp::design() {
    float fs = 0.0f;
    if (audioHost) audioHost->querySampleRate(&fs);

    const int32_t n = kernelLength(taps.value);
    const float p = pitchKHz.value * 1000.0f;
    const float ratio = p / fs;
    const double f = ratio;

    kernel.resize(static_cast<std::size_t>(n));
    const bool hp = isHighpass();
    const int32_t c = n / 2;

    if (formulaApplies(f)) {
        if (window_.size() != static_cast<std::size_t>(n)) {
            // Complete, or as it was if it cannot grow.
            window_.resize(static_cast<std::size_t>(n));
            const double q = 1.0 / n;
            for (int32_t i = 0; i < n; ++i) {
                const double d = c - i;
                window_[static_cast<std::size_t>(i)] = 0.5 - std::cos(((q * d) * kTwoPi) + kPi) * 0.5;
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            const double d = c - i;
            const double w = window_[static_cast<std::size_t>(i)];
            const double x = (kTwoPi * f) * d;
            const double s = std::sin(x) / x;  // NaN at the centre, replaced below
            kernel[static_cast<std::size_t>(i)] = static_cast<float>((w * (f + f)) * s);
        }
        kernel[static_cast<std::size_t>(c)] = static_cast<float>(hp ? (f + f) - 1.0 : f + f);
    } else {
        std::fill(kernel.begin(), kernel.end(), 0.0f);
        if (hp) kernel[static_cast<std::size_t>(c)] = -1.0f;
    }

    int32_t b = 0;
    if (audioHost) audioHost->queryBlockSize(&b);
    history.reset(n, b, kernel.data());

    if (audioHostLatency) audioHostLatency->reportLatency(c);
}

void SincFilterLpHp::onPinsChanged() {
    if (taps.updated || pitchKHz.updated) {
        try {
            design();
        } catch (...) {
            // No room for the arrays, or a host call that threw halfway: the
            // kernel and the history may no longer belong together.
            fallBackToSilence();
        }
    }
    output.declareStreaming(true, -1);
    if (signal.streaming) {
        chooseSubProcess(&SincFilterLpHp::convolveBlock);
    } else {
        tailRemaining = history.length();
        chooseSubProcess(&SincFilterLpHp::convolveBlockWithTail);
    }
}

void SincFilterLpHp::fallBackToSilence() noexcept {
    kernel.clear();
    history = FirHistory{};
    // The host must not keep compensating the delay of a kernel that is gone.
    try {
        if (audioHostLatency) audioHostLatency->reportLatency(0);
    } catch (...) {
        // The host learns nothing more; the filter stays silent all the same.
    }
}

void SincFilterLpHp::convolveBlock(int32_t sampleFrames) {
    // A host that left a buffer unattached gets nothing rather than a crash.
    if (!signal.buffer || !output.buffer) return;
    history.convolve(kernel.data(), signal.buffer + blockPosition, output.buffer + blockPosition, sampleFrames);
}

void SincFilterLpHp::convolveBlockWithTail(int32_t sampleFrames) {
    convolveBlock(sampleFrames);
    if (tailRemaining < sampleFrames && output.streaming) output.declareStreaming(false, blockPosition + tailRemaining);
    // The count stops at 0, where the tail has run out: it cannot run out of
    // range, and an output declared streaming again later (an announcement
    // needs no pin change, so no new tail) is declared silent from the start
    // of its next sub-block, never at a position before it.
    tailRemaining = tailRemaining > sampleFrames ? tailRemaining - sampleFrames : 0;
}

// The highpass adds no fields: the two differ only in isHighpass.
static_assert(sizeof(SincFilterHp) == sizeof(SincFilterLpHp));

bool SincFilterHp::isHighpass() const { return true; }

}  // namespace tapwell
