// The 512-bit kernel: AVX-512F, built with -mavx512f and called only where the
// processor and the operating system run it. Multiplies and adds stay
// separate instructions: no FMA, and no contraction either, which this
// instruction set would otherwise allow even without -mfma (its intrinsics
// are plain vector arithmetic to the compiler).
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "fir_kernel_impl.h"

#ifndef __AVX512F__
#error "fir_kernel_512.cpp needs -mavx512f"
#endif
#ifdef __FMA__
#error "fir_kernel_512.cpp must be built without FMA"
#endif

namespace tapwell::kernels {
namespace {

struct Avx512 {
    using V = __m512;
    static constexpr int kWidth = 16;
    // Thirty-two registers: sixteen kept rows, up to twelve sums, the
    // broadcast tap and the products.
    static constexpr bool kRows = true;
    static constexpr bool kReuseRows = true;
    static V load(const float* p) noexcept { return _mm512_load_ps(p); }
    static V loadu(const float* p) noexcept { return _mm512_loadu_ps(p); }
    static void store(float* p, V v) noexcept { _mm512_store_ps(p, v); }
    static void storeu(float* p, V v) noexcept { _mm512_storeu_ps(p, v); }
    static void storeFirst(float* p, V v, int count) noexcept {
        _mm512_mask_storeu_ps(p, static_cast<__mmask16>((1u << count) - 1u), v);
    }
    static V broadcast(const float* p) noexcept { return _mm512_set1_ps(*p); }
    static V mul(V a, V b) noexcept { return _mm512_mul_ps(a, b); }
    static V add(V a, V b) noexcept { return _mm512_add_ps(a, b); }
    using M = __mmask16;
    // The masks are stored whole, one 16-bit word per entry: a mask
    // register loaded straight from memory, where a vector of entries would
    // need a test on the arithmetic units the sums run on.
    static M maskAt(const float* valid, std::ptrdiff_t j) noexcept {
        std::uint16_t bits;
        std::memcpy(&bits, reinterpret_cast<const unsigned char*>(valid) + 2 * j, sizeof bits);
        return static_cast<M>(bits);
    }
    static V addMasked(V acc, V product, M mask) noexcept { return _mm512_mask_add_ps(acc, mask, acc, product); }
    static void refreshRows(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept;
    static void makeRowGroup(const float* linear, float* rows, std::ptrdiff_t q) noexcept;
};

// Row q + S of a group (q a multiple of 16) is the stream's aligned vectors
// at q and q + 16 shifted by S lanes.
template <int... S>
inline void refreshGroup(const float* linear, float* rows, std::ptrdiff_t q, std::integer_sequence<int, S...>) noexcept {
    const __m512i low = _mm512_load_si512(linear + q);
    const __m512i high = _mm512_load_si512(linear + q + 16);
    (_mm512_store_si512(rows + 16 * (q + S), _mm512_mask_alignr_epi32(low, __mmask16(0xffff), high, low, S)), ...);
}

// Whole groups of 16 rows, two aligned loads and a shift per row: an
// unaligned load per row, which crosses a cache line 15 times in 16, would
// take two of the load slots that the convolution is short of. The rows of a
// group outside first .. last get what the stream holds there, which is
// either what they held or scratch in lanes no sum reads.
ULMA_ALWAYS_INLINE void Avx512::makeRowGroup(const float* linear, float* rows, std::ptrdiff_t q) noexcept {
    refreshGroup(linear, rows, q, std::make_integer_sequence<int, 16>{});
}
void Avx512::refreshRows(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept {
    for (std::ptrdiff_t q = first / 16 * 16; q <= last; q += 16) makeRowGroup(linear, rows, q);
}

}  // namespace

void filter512(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from, const float* in,
               float* out, int32_t n) noexcept {
    filterAll<Avx512, 12>(k, taps, linear, rows, from, in, out, n);
}

void partial512(const float*, int32_t taps, float* sums, float* tables, std::ptrdiff_t ps, const float* in,
                float* out, int32_t n) noexcept {
    partialAll<Avx512, 12>(tables, taps, sums, ps, in, out, n);
}

void refreshRows512(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept {
    Avx512::refreshRows(linear, rows, first, last);
}

}  // namespace tapwell::kernels
