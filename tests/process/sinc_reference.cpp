/*
 * Works out in plain loops what a sinc filter should give, so that a test can compare bit for bit.
 * A kernel from sincKernel goes to convolveRaw, or into the switches of convolveSwitching, and
 * firstBitDifference compares two runs; automationSends stands apart and lists the values a curve
 * sends. No state is kept between calls. The order and width of the float operations are part of
 * the result.
 */
#include "sinc_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace process_test {

// 171 becomes 174, then 172 with the low two bits cleared; zero and negative counts give 4.
int32_t kernelLength(int32_t taps) { return (std::max(taps, 1) + 3) & ~3; }

std::vector<float> sincKernel(const SincDesign& design) {
    const int32_t n = kernelLength(design.taps);
    const int32_t centre = n / 2;
    const float p = static_cast<float>(design.pitchKhz * 1000.0);
    const double f = static_cast<float>(p / design.sampleRate);
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kPi = 3.141592653589793;
    std::vector<float> k(static_cast<std::size_t>(n), 0.0f);
    if (f >= 1.0000000116860974e-7) {
        const double q = 1.0 / n;
        for (int32_t i = 0; i < n; ++i) {
            const double d = centre - i;
            // The window is 0 at i = 0, where d is n / 2, and 1 at the centre.
            const double w = 0.5 - std::cos(((q * d) * kTwoPi) + kPi) * 0.5;
            const double x = (kTwoPi * f) * d;
            // At the centre x is 0 and this is NaN, so the assignment after the loop must stay.
            const double s = std::sin(x) / x;
            k[static_cast<std::size_t>(i)] = static_cast<float>((w * (f + f)) * s);
        }
        // The limit of the sinc at 0: 1 kHz at 44100 Hz gives about 0.04535, or -0.95465 for the
        // highpass.
        k[static_cast<std::size_t>(centre)] = static_cast<float>(design.highpass ? (f + f) - 1.0 : f + f);
    } else if (design.highpass) {
        k[static_cast<std::size_t>(centre)] = -1.0f;
    }
    return k;
}

std::vector<float> convolveRaw(const std::vector<float>& kernel, const std::vector<float>& x, int64_t frames) {
    const auto n = static_cast<int64_t>(kernel.size());
    const auto length = static_cast<int64_t>(x.size());
    const auto at = [&](int64_t t) { return t >= 0 && t < length ? x[static_cast<std::size_t>(t)] : 0.0f; };
    std::vector<float> y(static_cast<std::size_t>(frames));
    for (int64_t t = 0; t < frames; ++t) {
        // The newest sample used is x[t - 1]. Adding in rising i fixes the rounding; the kernel
        // must not be empty.
        float sum = kernel[0] * at(t - n);
        for (int64_t i = 1; i < n; ++i) sum = sum + kernel[static_cast<std::size_t>(i)] * at(t - n + i);
        y[static_cast<std::size_t>(t)] = sum;
    }
    return y;
}

std::vector<float> convolveSwitching(const std::vector<KernelSwitch>& switches, const std::vector<float>& x,
                                     int64_t frames) {
    const auto length = static_cast<int64_t>(x.size());
    std::vector<float> y(static_cast<std::size_t>(frames));
    // Moves forward with t, so the switches must be non-empty and sorted by frame.
    std::size_t current = 0;
    for (int64_t t = 0; t < frames; ++t) {
        while (current + 1 < switches.size() && switches[current + 1].frame <= t) ++current;
        const KernelSwitch& in = switches[current];
        const auto n = static_cast<int64_t>(in.kernel.size());
        const auto at = [&](int64_t s) { return s >= in.frame && s < length ? x[static_cast<std::size_t>(s)] : 0.0f; };
        float sum = in.kernel[0] * at(t - n);
        for (int64_t i = 1; i < n; ++i) sum = sum + in.kernel[static_cast<std::size_t>(i)] * at(t - n + i);
        y[static_cast<std::size_t>(t)] = sum;
    }
    return y;
}

std::vector<SentValue> automationSends(const std::vector<CurvePoint>& points, int32_t step, double start, bool isInt) {
    const auto typed = [isInt](double v) { return isInt ? std::round(v) : static_cast<double>(static_cast<float>(v)); };
    std::vector<SentValue> candidates;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Of points sharing a frame the last is sent, though the ramp before them heads for the
        // first.
        if (i + 1 < points.size() && points[i + 1].frame == points[i].frame) continue;
        candidates.push_back({points[i].frame, typed(points[i].value)});
        if (i + 1 == points.size()) continue;
        const CurvePoint& p = points[i];
        const CurvePoint& q = points[i + 1];
        // The step must be positive. From (0, 0) to (10, 1) in steps of 4 this adds 0.4 and 0.8.
        for (int64_t t = p.frame + step; t < q.frame; t += step)
            candidates.push_back(
                {t, typed(p.value + (q.value - p.value) * static_cast<double>(t - p.frame) / static_cast<double>(q.frame - p.frame))});
    }
    std::vector<SentValue> sends;
    // Rounded to integers that ramp gives 0, 0, 1, 1, so from a start of 0 just the 1 at frame 8
    // is sent.
    double last = typed(start);
    for (const SentValue& c : candidates) {
        if (c.value == last) continue;
        sends.push_back(c);
        last = c.value;
    }
    return sends;
}

// Compares bytes, so 0.0 and -0.0 differ while NaNs with the same bits match.
int64_t firstBitDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(std::min(a.size(), b.size()));
}

}  // namespace process_test
