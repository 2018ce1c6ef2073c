#include <emmintrin.h>

#include "convolution_peak.h"

namespace tapwell_bench {

double multiplyAddPeak128(int64_t rounds) {
    constexpr int kChains = 7;  // 7 multiply and 7 add chains, one register for the factor
    __m128 one = _mm_set1_ps(1.0f);
    __asm__("" : "+x"(one));  // not known to be 1, so nothing folds away
    __m128 m[kChains], a[kChains];
    for (int c = 0; c < kChains; ++c) {
        m[c] = _mm_set1_ps(1.0f + static_cast<float>(c));
        a[c] = _mm_setzero_ps();
    }
    for (int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 8
        for (int c = 0; c < kChains; ++c) {
            m[c] = _mm_mul_ps(m[c], one);
            a[c] = _mm_add_ps(a[c], one);
        }
    }
    for (int c = 0; c < kChains; ++c) __asm__ volatile("" : : "x"(m[c]), "x"(a[c]));
    return 4.0 * kChains * static_cast<double>(rounds);
}

}  // namespace tapwell_bench
