// An independent reference for the sinc filters: the kernel designed from
// its formula and the direct-form convolution in tap order, in plain scalar
// code.
#pragma once

#include <cstdint>
#include <vector>

namespace process_test {

struct SincDesign {
    int32_t taps = 171;
    float pitchKhz = 1.0f;
    float sampleRate = 44100.0f;
    bool highpass = false;
};

// Kernel length: the tap count rounded up to a multiple of four, at least 4.
int32_t kernelLength(int32_t taps);

// The Hann-windowed sinc: N taps centred on N / 2, cutoff f = 1000 * kHz /
// rate, the highpass one less at the centre.
std::vector<float> sincKernel(const SincDesign& design);

// The filter's output stream as it comes out, `frames` long:
//   y[t] = k[0] * x[t - N], then + k[i] * x[t - N + i] for i = 1 .. N - 1,
// every product and sum rounded to float, x = 0 outside the input.
std::vector<float> convolveRaw(const std::vector<float>& kernel, const std::vector<float>& x, int64_t frames);

// The kernel in use from `frame` on: each redesign forgets the past input,
// so from its frame on the output is the new kernel over the input from
// that frame on, with silence before.
struct KernelSwitch {
    int64_t frame = 0;
    std::vector<float> kernel;
};
// The output stream of a filter redesigned at each switch (the first at
// frame 0): as convolveRaw within each stretch, the input before the
// stretch's first frame counted as silence.
std::vector<float> convolveSwitching(const std::vector<KernelSwitch>& switches, const std::vector<float>& x,
                                     int64_t frames);

// The values an automation curve sends, worked out the plain way: each
// point at its frame unless a later point shares it, every `step` frames
// along a ramp the value v0 + (v1 - v0) * (t - t0) / (t1 - t0) rounded to
// the pin's type, and no value that equals the one sent before it
// (starting from `start`).
struct CurvePoint {
    int64_t frame;
    double value;
};
struct SentValue {
    int64_t frame;
    double value;  // exactly the typed value
};
std::vector<SentValue> automationSends(const std::vector<CurvePoint>& points, int32_t step, double start, bool isInt);

// The first position where two sample runs differ in their bits (or in
// length), or -1.
int64_t firstBitDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace process_test
