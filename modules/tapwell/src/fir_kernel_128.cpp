// The 128-bit kernel: SSE2, which every x86-64 processor runs.
#include <emmintrin.h>

#include "fir_kernel_impl.h"

namespace tapwell::kernels {
namespace {

struct Sse128 {
    using V = __m128;
    static constexpr int kWidth = 4;
    // The stream alone: rows of four samples would cost four stores per input
    // sample and gain the loads too little.
    static constexpr bool kRows = false;
    static constexpr bool kReuseRows = false;
    static V load(const float* p) noexcept { return _mm_load_ps(p); }
    static V loadu(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, V v) noexcept { _mm_store_ps(p, v); }
    static void storeu(float* p, V v) noexcept { _mm_storeu_ps(p, v); }
    static void storeFirst(float* p, V v, int count) noexcept {
        alignas(16) float lanes[kWidth];
        _mm_store_ps(lanes, v);
        for (int l = 0; l < count; ++l) p[l] = lanes[l];
    }
    static V broadcast(const float* p) noexcept { return _mm_set1_ps(*p); }
    static V mul(V a, V b) noexcept { return _mm_mul_ps(a, b); }
    static V add(V a, V b) noexcept { return _mm_add_ps(a, b); }
    using M = __m128;
    static M maskAt(const float* valid, std::ptrdiff_t j) noexcept { return _mm_loadu_ps(valid + j); }
    // Entry j - u's mask at the u-th input of a walk (see Avx512).
    struct MaskWindow {
        const float* valid;
        std::ptrdiff_t j;
    };
    static MaskWindow maskWindow(const float* valid, std::ptrdiff_t j) noexcept { return {valid, j}; }
    static M maskInWindow(MaskWindow window, std::ptrdiff_t u) noexcept { return maskAt(window.valid, window.j - u); }
    static V addMasked(V acc, V product, M mask) noexcept {
        return _mm_or_ps(_mm_and_ps(mask, _mm_add_ps(acc, product)), _mm_andnot_ps(mask, acc));
    }
};
static_assert(Sse128::kWidth == kWidth128);

}  // namespace

void filter128(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from, const float* in,
               float* out, int32_t n) noexcept {
    filterAll<Sse128, 10>(k, taps, linear, rows, from, in, out, n);
}

void partial128(const float*, int32_t taps, float* sums, float* tables, std::ptrdiff_t ps, const float* in,
                float* out, int32_t n) noexcept {
    partialAll<Sse128, 8>(tables, taps, sums, ps, in, out, n);
}

}  // namespace tapwell::kernels
