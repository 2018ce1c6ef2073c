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
    static V load(const float* p) noexcept { return _mm256_load_ps(p); }
    static V loadu(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) noexcept { _mm256_store_ps(p, v); }
    static V broadcast(const float* p) noexcept { return _mm256_broadcast_ss(p); }
    static V mul(V a, V b) noexcept { return _mm256_mul_ps(a, b); }
    static V add(V a, V b) noexcept { return _mm256_add_ps(a, b); }
    static void storeu(float* p, V v) noexcept { _mm256_storeu_ps(p, v); }
};
static_assert(Avx256::kWidth == kWidth256);

}  // namespace

void convolve256(const float* k, int32_t taps, StreamView view, std::ptrdiff_t from, float* out,
                 int32_t n) noexcept {
    convolveAny<Avx256, 10>(k, taps, view, from, out, n);
}

void append256(StreamView view, std::ptrdiff_t at, const float* in, int32_t n) noexcept {
    appendAll<Avx256>(view, at, in, n);
}

}  // namespace tapwell::kernels
