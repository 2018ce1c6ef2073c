// The block convolution written the way the filter's algorithm is stated:
// one pass over the output per tap, loading and storing four samples at a
// time. Kept only as the benchmark's baseline; it computes the same bits as
// the filter.
#pragma once

#include <cstdint>
#include <vector>

namespace tapwell_bench {

class LiteralConvolution {
public:
    LiteralConvolution(std::vector<float> kernel, int32_t blockSize);
    // Filters in[0 .. n-1] into out; out's last group of four may write up to
    // three samples past out[n - 1], never past the next 16-byte boundary.
    void convolveBlock(const float* in, float* out, int32_t n);

private:
    std::vector<float> kernel_;
    std::vector<float> history_;  // N + B entries, and three spare for the last group's loads
};

}  // namespace tapwell_bench
