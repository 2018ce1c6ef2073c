// Built with -mavx and without FMA.
#include <immintrin.h>

#include "convolution_peak.h"

namespace tapwell_bench {

double multiplyAddPeak256(int64_t rounds) {
    // As the 128-bit peak: sixteen registers, eight chains of each.
    constexpr int kChains = 8;
    __m256 m[kChains], a[kChains];
    for (int c = 0; c < kChains; ++c) {
        m[c] = _mm256_set1_ps(1.0f);
        a[c] = _mm256_setzero_ps();
        __asm__("" : "+x"(m[c]), "+x"(a[c]));
    }
    for (int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 8
        for (int c = 0; c < kChains; ++c) {
            m[c] = _mm256_mul_ps(m[c], m[c]);
            a[c] = _mm256_add_ps(a[c], a[c]);
        }
    }
    for (int c = 0; c < kChains; ++c) __asm__ volatile("" : : "x"(m[c]), "x"(a[c]));
    return 8.0 * kChains * static_cast<double>(rounds);
}

}  // namespace tapwell_bench
