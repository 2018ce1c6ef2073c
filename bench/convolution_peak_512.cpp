// Built with -mavx512f and without FMA.
#include <immintrin.h>

#include "convolution_peak.h"

namespace tapwell_bench {

double multiplyAddPeak512(int64_t rounds) {
    // Thirty-two registers: twelve chains of each, more than the multiplier's
    // latency times its units needs.
    constexpr int kChains = 12;
    __m512 m[kChains], a[kChains];
    for (int c = 0; c < kChains; ++c) {
        m[c] = _mm512_set1_ps(1.0f);
        a[c] = _mm512_setzero_ps();
        __asm__("" : "+v"(m[c]), "+v"(a[c]));
    }
    for (int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
        for (int c = 0; c < kChains; ++c) {
            m[c] = _mm512_mul_ps(m[c], m[c]);
            a[c] = _mm512_add_ps(a[c], a[c]);
        }
    }
    for (int c = 0; c < kChains; ++c) __asm__ volatile("" : : "v"(m[c]), "v"(a[c]));
    return 16.0 * kChains * static_cast<double>(rounds);
}

}  // namespace tapwell_bench
