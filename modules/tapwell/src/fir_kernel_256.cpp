// The 256-bit kernel: AVX, built with -mavx and called only where the
// processor runs it. Multiplies and adds stay separate instructions (no FMA:
// the sums must be rounded after every product).
#include <immintrin.h>

#include "fir_kernel_impl.h"

#ifndef __AVX__
#error "fir_kernel_256.cpp needs -mavx"
#endif
#ifdef __FMA__
#error "fir_kernel_256.cpp must be built without FMA"
#endif

namespace tapwell::kernels {
namespace {

struct Avx256 {
    using V = __m256;
    static constexpr int kWidth = 8;
    // Sixteen registers: no room to keep rows besides the sums.
    static constexpr bool kRows = true;
    static constexpr bool kReuseRows = false;
    static V load(const float* p) noexcept { return _mm256_load_ps(p); }
    static V loadu(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) noexcept { _mm256_store_ps(p, v); }
    static void storeu(float* p, V v) noexcept { _mm256_storeu_ps(p, v); }
    static void storeFirst(float* p, V v, int count) noexcept {
        alignas(32) float lanes[kWidth];
        _mm256_store_ps(lanes, v);
        for (int l = 0; l < count; ++l) p[l] = lanes[l];
    }
    static V broadcast(const float* p) noexcept { return _mm256_broadcast_ss(p); }
    static V mul(V a, V b) noexcept { return _mm256_mul_ps(a, b); }
    static V add(V a, V b) noexcept { return _mm256_add_ps(a, b); }
    using M = __m256;
    static M maskAt(const float* valid, std::ptrdiff_t j) noexcept { return _mm256_loadu_ps(valid + j); }
    // Entry j - u's mask at the u-th input of a walk (see Avx512).
    struct MaskWindow {
        const float* valid;
        std::ptrdiff_t j;
    };
    static MaskWindow maskWindow(const float* valid, std::ptrdiff_t j) noexcept { return {valid, j}; }
    static M maskInWindow(MaskWindow window, std::ptrdiff_t u) noexcept { return maskAt(window.valid, window.j - u); }
    static V addMasked(V acc, V product, M mask) noexcept {
        return _mm256_blendv_ps(acc, _mm256_add_ps(acc, product), mask);
    }
    static void refreshRows(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept;
    static ULMA_ALWAYS_INLINE void makeRowGroup(const float* linear, float* rows, std::ptrdiff_t q) noexcept {
        refreshRowsAll<Avx256>(linear, rows, q, q + kWidth - 1);
    }
};

void Avx256::refreshRows(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept {
    refreshRowsAll<Avx256>(linear, rows, first, last);
}
static_assert(Avx256::kWidth == kWidth256);

}  // namespace

void filter256(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from, const float* in,
               float* out, int32_t n) noexcept {
    filterAll<Avx256, 10>(k, taps, linear, rows, from, in, out, n);
}

void partial256(const float*, int32_t taps, float* sums, float* tables, std::ptrdiff_t ps, const float* in,
                float* out, int32_t n) noexcept {
    partialAll<Avx256, 8>(tables, taps, sums, ps, in, out, n);
}

void refreshRows256(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept {
    Avx256::refreshRows(linear, rows, first, last);
}

}  // namespace tapwell::kernels
