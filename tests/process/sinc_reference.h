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

}  // namespace process_test
