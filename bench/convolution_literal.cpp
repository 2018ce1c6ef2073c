/*
 * Builds the output one tap at a time over a history that carries the last samples from block to
 * block.
 */
#include "convolution_literal.h"

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace tapwell_bench {

LiteralConvolution::LiteralConvolution(std::vector<float> kernel, int32_t blockSize)
    : kernel_(std::move(kernel)), history_(kernel_.size() + static_cast<std::size_t>(blockSize) + 3, 0.0f) {}

void LiteralConvolution::convolveBlock(const float* in, float* out, int32_t n) {
    const int32_t taps = static_cast<int32_t>(kernel_.size());
    const float* k = kernel_.data();
    float* h = history_.data();

    // n must not exceed blockSize. out[j] reads h[j] to h[j + taps - 1], so in[j] first counts in
    // out[j + 1].
    std::memcpy(h + taps, in, static_cast<std::size_t>(n) * sizeof(float));
    for (int32_t j = 0; j < n; ++j) out[j] = k[0] * h[j];
    for (int32_t i = 1; i < taps; ++i) {
        int32_t j = 0;
        while (j < n && reinterpret_cast<std::uintptr_t>(out + j) % 16 != 0) {
            out[j] = out[j] + k[i] * h[i + j];
            ++j;
        }
        // With nothing left, -1 / 4 + 1 would still give one group.
        if (j < n) {
            const __m128 ki = _mm_set1_ps(k[i]);
            // Rounds up: 10 samples left make 9 / 4 + 1 = 3 groups.
            for (int32_t g = (n - j - 1) / 4 + 1; g > 0; --g, j += 4) {
                const __m128 product = _mm_mul_ps(_mm_loadu_ps(h + i + j), ki);
                _mm_store_ps(out + j, _mm_add_ps(_mm_load_ps(out + j), product));
            }
        }
    }
    // The ranges overlap when n < taps, hence memmove.
    std::memmove(h, h + n, static_cast<std::size_t>(taps) * sizeof(float));
}

}  // namespace tapwell_bench
