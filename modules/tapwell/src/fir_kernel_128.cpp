// The 128-bit kernel: SSE2, which every x86-64 processor runs.
#include <emmintrin.h>

#include "fir_kernel_impl.h"

namespace tapwell::kernels {
namespace {

struct Sse128 {
    using V = __m128;
    static constexpr int kWidth = 4;
    static V load(const float* p) noexcept { return _mm_load_ps(p); }
    static V loadu(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, V v) noexcept { _mm_store_ps(p, v); }
    static V broadcast(const float* p) noexcept { return _mm_set1_ps(*p); }
    static V mul(V a, V b) noexcept { return _mm_mul_ps(a, b); }
    static V add(V a, V b) noexcept { return _mm_add_ps(a, b); }
    static void storeu(float* p, V v) noexcept { _mm_storeu_ps(p, v); }
};
static_assert(Sse128::kWidth == kWidth128);

}  // namespace

void convolve128(const float* k, int32_t taps, StreamView view, std::ptrdiff_t from, float* out,
                 int32_t n) noexcept {
    convolveAny<Sse128, 10>(k, taps, view, from, out, n);
}

void append128(StreamView view, std::ptrdiff_t at, const float* in, int32_t n) noexcept {
    appendAll<Sse128>(view, at, in, n);
}

}  // namespace tapwell::kernels
