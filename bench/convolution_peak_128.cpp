#include <emmintrin.h>

#include "convolution_peak.h"

namespace tapwell_bench {

double multiplyAddPeak128(int64_t rounds) {
    // Sixteen registers, eight chains of each: every chain squares 1.0 or
    // doubles 0.0, so none needs a register for a constant and the values
    // never change.
    constexpr int kChains = 8;
    __m128 m[kChains], a[kChains];
    for (int c = 0; c < kChains; ++c) {
        m[c] = _mm_set1_ps(1.0f);
        a[c] = _mm_setzero_ps();
        __asm__("" : "+x"(m[c]), "+x"(a[c]));  // not known to be 1 and 0, so nothing folds away
    }
    for (int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 8
        for (int c = 0; c < kChains; ++c) {
            m[c] = _mm_mul_ps(m[c], m[c]);
            a[c] = _mm_add_ps(a[c], a[c]);
        }
    }
    for (int c = 0; c < kChains; ++c) __asm__ volatile("" : : "x"(m[c]), "x"(a[c]));
    return 4.0 * kChains * static_cast<double>(rounds);
}

}  // namespace tapwell_bench
