// The 512-bit kernel: AVX-512F, built with -mavx512f and called only where the
// processor and the operating system run it. Multiplies and adds stay
// separate instructions: no FMA, and no contraction either, which this
// instruction set would otherwise allow even without -mfma (its intrinsics
// are plain vector arithmetic to the compiler).
#include <immintrin.h>

#include <cstdint>
#include <algorithm>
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
    // The masks of entries j - 15 .. j in one register, for a walk that
    // takes them one by one, j - u at its u-th input: a shift and a move
    // into a mask register each, where a load of each mask cost a short
    // block's run a fifth of its time. Needs j >= 16.
    using MaskWindow = std::uint32_t;
    static MaskWindow maskWindow(const float* valid, std::ptrdiff_t j) noexcept {
        return static_cast<std::uint32_t>(maskAt(valid, j - 16)) | static_cast<std::uint32_t>(maskAt(valid, j)) << 16;
    }
    static M maskInWindow(MaskWindow window, std::ptrdiff_t u) noexcept {
        return static_cast<M>(window >> (16 - u));
    }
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

// --- The decimated form (fir_kernels.h, decimated512).

constexpr std::ptrdiff_t kChunk = kDecimation * 16;  // outputs per chunk: four vectors of 16

ULMA_ALWAYS_INLINE const float* splitAt(const float* streams, std::ptrdiff_t stride, std::ptrdiff_t q) noexcept {
    return streams + (q & (kDecimation - 1)) * stride + (q >> 2);
}

// Samples in[0 .. n-1] at positions at .. at + n - 1 of the split streams.
// Each group of 64 gives every stream 16 consecutive entries: from four
// vectors of input, two two-source permutes and a blend per stream.
void appendSplit(float* streams, std::ptrdiff_t stride, std::ptrdiff_t at, const float* in, int32_t n) noexcept {
    // Lane m of stream c's vector takes input offset + 4 (m mod 8) of its half.
    const __m512i everyFourth = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 4, 8, 12, 16, 20, 24, 28);
    int32_t u = 0;
    for (; u + kChunk <= n; u += static_cast<int32_t>(kChunk)) {
        const __m512 a = _mm512_loadu_ps(in + u), b = _mm512_loadu_ps(in + u + 16);
        const __m512 c = _mm512_loadu_ps(in + u + 32), d = _mm512_loadu_ps(in + u + 48);
        const std::ptrdiff_t q = at + u;
        ULMA_UNROLL(4)
        for (std::ptrdiff_t s = 0; s < kDecimation; ++s) {
            const std::ptrdiff_t offset = (s - q) & (kDecimation - 1);  // the first input that goes to stream s
            const __m512i index = _mm512_add_epi32(everyFourth, _mm512_set1_epi32(static_cast<int>(offset)));
            const __m512 low = _mm512_permutex2var_ps(a, index, b);
            const __m512 high = _mm512_permutex2var_ps(c, index, d);
            _mm512_storeu_ps(streams + s * stride + ((q + offset) >> 2), _mm512_mask_blend_ps(0xff00, low, high));
        }
    }
    for (; u < n; ++u) streams[((at + u) & (kDecimation - 1)) * stride + ((at + u) >> 2)] = in[u];
}

// Tap i = 4 t + U of splitRun: loads position q0 + i + 3 into
// x[][(U + 3) mod 4], entry t of base[3] for U = 0, else entry t + 1 of
// base[U - 1]; then sum r takes x[][(U + r) mod 4].
template <int C, int U, bool First>
ULMA_ALWAYS_INLINE void splitTap(float tapValue, const float* const (&base)[kDecimation], std::ptrdiff_t t,
                                 __m512 (&x)[C][kDecimation], __m512 (&acc)[C][kDecimation]) noexcept {
    constexpr int kNew = (U + 3) % kDecimation;
    const float* from = U == 0 ? base[3] + t : base[U == 0 ? 0 : U - 1] + t + 1;
    const __m512 kb = _mm512_set1_ps(tapValue);
    ULMA_UNROLL(4)
    for (int c = 0; c < C; ++c) {
        x[c][kNew] = _mm512_loadu_ps(from + 16 * c);
        ULMA_UNROLL(4)
        for (int r = 0; r < kDecimation; ++r) {
            const __m512 product = _mm512_mul_ps(kb, x[c][(U + r) % kDecimation]);
            // Tap 0 initialises the sums: 0 + k[0] * h would turn a product of -0 into +0.
            if constexpr (First)
                acc[c][r] = product;
            else
                acc[c][r] = _mm512_add_ps(acc[c][r], product);
        }
    }
}

// C chunks of 64 outputs, out[0 .. lanes - 1] (lanes > 64 (C - 1)); q0 is
// the position tap 0 multiplies into out[0]. Sum r of chunk c, lane l, is
// output 64 c + r + 4 l: at tap i it takes the sample at q0 + 64 c + i + r +
// 4 l, which is entries (q0 + i + r) / 4 + 16 c .. + 15 of split stream
// (q0 + i + r) mod 4. So sum r at tap i reads what sum r + 1 read at tap
// i - 1, and the four vectors of a chunk rotate through x[c][] with one new
// load per tap, renamed statically by unrolling four taps (the taps are a
// multiple of 4). No barriers as in convolveRun: with at most twelve sums
// the compiler spills nothing left free, and the register moves the
// barriers cost it took a tenth of the speed at 64 samples, on the units
// the sums need.
template <int C>
void splitRun(const float* k, int32_t taps, const float* streams, std::ptrdiff_t stride, std::ptrdiff_t q0,
              float* out, int32_t lanes) noexcept {
    // Entry t of base[s] holds position q0 + s + 4 t.
    const float* base[kDecimation];
    ULMA_UNROLL(4)
    for (int s = 0; s < kDecimation; ++s) base[s] = splitAt(streams, stride, q0 + s);
    __m512 x[C][kDecimation];
    __m512 acc[C][kDecimation];
    ULMA_UNROLL(4)
    for (int c = 0; c < C; ++c) {
        ULMA_UNROLL(4)
        for (int s = 0; s + 1 < kDecimation; ++s) x[c][s] = _mm512_loadu_ps(base[s] + 16 * c);
    }
    splitTap<C, 0, true>(k[0], base, 0, x, acc);
    splitTap<C, 1, false>(k[1], base, 0, x, acc);
    splitTap<C, 2, false>(k[2], base, 0, x, acc);
    splitTap<C, 3, false>(k[3], base, 0, x, acc);
    for (std::ptrdiff_t t = 1; t < taps / kDecimation; ++t) {
        const float* kt = k + 4 * t;
        splitTap<C, 0, false>(kt[0], base, t, x, acc);
        splitTap<C, 1, false>(kt[1], base, t, x, acc);
        splitTap<C, 2, false>(kt[2], base, t, x, acc);
        splitTap<C, 3, false>(kt[3], base, t, x, acc);
    }

    // Back to consecutive order: output vector v of a chunk, lane m, is sum
    // m mod 4, lane 4 v + m / 4. Pairs of sums give the even and the odd
    // lanes of each group of four, a blend puts the pairs together.
    ULMA_UNROLL(4)
    for (int c = 0; c < C; ++c) {
        ULMA_UNROLL(4)
        for (int v = 0; v < 4; ++v) {
            const __m512i index = _mm512_setr_epi32(4 * v, 16 + 4 * v, 4 * v, 16 + 4 * v, 4 * v + 1, 17 + 4 * v,
                                                    4 * v + 1, 17 + 4 * v, 4 * v + 2, 18 + 4 * v, 4 * v + 2,
                                                    18 + 4 * v, 4 * v + 3, 19 + 4 * v, 4 * v + 3, 19 + 4 * v);
            const __m512 evenPair = _mm512_permutex2var_ps(acc[c][0], index, acc[c][1]);
            const __m512 oddPair = _mm512_permutex2var_ps(acc[c][2], index, acc[c][3]);
            const __m512 result = _mm512_mask_blend_ps(0xcccc, evenPair, oddPair);
            const int32_t at = static_cast<int32_t>(kChunk * c + 16 * v);
            if (at + 16 <= lanes)
                _mm512_storeu_ps(out + at, result);
            else if (at < lanes)
                Avx512::storeFirst(out + at, result, lanes - at);
        }
    }
}

using SplitRunFunction = void (*)(const float*, int32_t, const float*, std::ptrdiff_t, std::ptrdiff_t, float*,
                                  int32_t) noexcept;
// Up to three chunks, twelve sums, per walk over the taps: four sums of an
// adder latency of two on two adders leave them no slack.
constexpr int kMaxChunks = 3;
constexpr SplitRunFunction kSplitRuns[kMaxChunks] = {&splitRun<1>, &splitRun<2>, &splitRun<3>};

// --- Partial sums in the decimated layout (fir_kernels.h, decimatedSums512).

ULMA_ALWAYS_INLINE __mmask16 sumMask(const unsigned char* word) noexcept {
    std::uint16_t bits;
    std::memcpy(&bits, word, sizeof bits);
    return static_cast<__mmask16>(bits);
}

// Input step U (of four) of sumRun, in round `round`: vector 0 of each group
// takes a new kernel vector, entry E = e0 - U - 4 round of the tables, into
// slot (4 - U) mod 4; vector r takes slot (r - U) mod 4, which vector r - 1
// took the step before. With masks (vector r's is entry E + r's word, which
// the compiler keeps as it keeps the kernel's vectors), a lane that is no tap
// at this input, a sum complete or not begun, keeps its value.
template <int C, bool Masked, int U>
ULMA_ALWAYS_INLINE void sumStep(float x, const float* const (&kp)[kDecimation],
                                const unsigned char* const (&mp)[kDecimation], std::ptrdiff_t round,
                                const std::ptrdiff_t (&offset)[C], __m512 (&kv)[C][kDecimation],
                                __m512 (&acc)[C][kDecimation]) noexcept {
    constexpr int kNew = (kDecimation - U) % kDecimation;
    const __m512 xb = _mm512_set1_ps(x);
    ULMA_UNROLL(4)
    for (int c = 0; c < C; ++c) {
        kv[c][kNew] = _mm512_loadu_ps(kp[U] - round + 16 * offset[c]);
        const unsigned char* masks = mp[U] - 2 * kDecimation * round + 2 * kSumGroup * offset[c];
        ULMA_UNROLL(4)
        for (int r = 0; r < kDecimation; ++r) {
            constexpr int kSlots = kDecimation;
            const int slot = (r + kSlots - U) % kSlots;
            const __m512 product = _mm512_mul_ps(kv[c][slot], xb);
            if constexpr (Masked)
                acc[c][r] = _mm512_mask_add_ps(acc[c][r], sumMask(masks + 2 * r), acc[c][r], product);
            else
                acc[c][r] = _mm512_add_ps(acc[c][r], product);
        }
    }
}

// Groups groups[0 .. C - 1] of sums (group g holds sums 64 g .. 64 g + 63)
// for inputs in[lo .. hi], input u at position ps + u. Vector r of a group
// at S0 = 64 g, lane l, is sum S0 + r + 4 l, which input u reaches at
// reversed tap D + 4 l, D = S0 - ps - u - 1 + r: entry E = D + kSumPad of
// the tables, stream E mod 4 at E / 4. Without masks, every lane of every
// vector must be a tap at every input.
template <int C, bool Masked>
void sumRun(const float* tables, std::ptrdiff_t length, float* sums, const std::ptrdiff_t* groups, std::ptrdiff_t ps,
            const float* in, std::ptrdiff_t lo, std::ptrdiff_t hi) noexcept {
    const auto* masks = reinterpret_cast<const unsigned char*>(tables);
    const float* streams = tables + 2 * length;
    std::ptrdiff_t offset[C];
    ULMA_UNROLL(4)
    for (int c = 0; c < C; ++c) offset[c] = groups[c] - groups[0];
    // Entry of vector 0 of the first group at input lo.
    const std::ptrdiff_t e0 = kSumGroup * groups[0] - ps - 1 + kSumPad - lo;
    const float* kp[kDecimation];
    const unsigned char* mp[kDecimation];
    ULMA_UNROLL(4)
    for (int u = 0; u < kDecimation; ++u) {
        const std::ptrdiff_t e = e0 - u;
        kp[u] = streams + (e & (kDecimation - 1)) * length + (e >> 2);
        mp[u] = masks + 2 * e;
    }
    __m512 acc[C][kDecimation];
    __m512 kv[C][kDecimation];
    ULMA_UNROLL(4)
    for (int c = 0; c < C; ++c) {
        ULMA_UNROLL(4)
        for (int r = 0; r < kDecimation; ++r) acc[c][r] = _mm512_load_ps(sums + kSumGroup * groups[c] + 16 * r);
        // Vectors 1 .. 3 at input lo: entry e0 + r, the one step 4 - r
        // would take a round earlier.
        ULMA_UNROLL(4)
        for (int r = 1; r < kDecimation; ++r) kv[c][r] = _mm512_loadu_ps(kp[kDecimation - r] + 1 + 16 * offset[c]);
    }
    const float* x = in + lo;
    const std::ptrdiff_t count = hi - lo + 1;
    std::ptrdiff_t round = 0;
    for (; kDecimation * round + kDecimation <= count; ++round, x += kDecimation) {
        sumStep<C, Masked, 0>(x[0], kp, mp, round, offset, kv, acc);
        sumStep<C, Masked, 1>(x[1], kp, mp, round, offset, kv, acc);
        sumStep<C, Masked, 2>(x[2], kp, mp, round, offset, kv, acc);
        sumStep<C, Masked, 3>(x[3], kp, mp, round, offset, kv, acc);
    }
    const std::ptrdiff_t left = count - kDecimation * round;
    if (left > 0) sumStep<C, Masked, 0>(x[0], kp, mp, round, offset, kv, acc);
    if (left > 1) sumStep<C, Masked, 1>(x[1], kp, mp, round, offset, kv, acc);
    if (left > 2) sumStep<C, Masked, 2>(x[2], kp, mp, round, offset, kv, acc);
    ULMA_UNROLL(4)
    for (int c = 0; c < C; ++c) {
        ULMA_UNROLL(4)
        for (int r = 0; r < kDecimation; ++r) _mm512_store_ps(sums + kSumGroup * groups[c] + 16 * r, acc[c][r]);
    }
}

using SumRunFunction = void (*)(const float*, std::ptrdiff_t, float*, const std::ptrdiff_t*, std::ptrdiff_t,
                                const float*, std::ptrdiff_t, std::ptrdiff_t) noexcept;
// Up to three groups, twelve sums, per walk without masks; with them up to
// two, as fast as three and one instantiation fewer to compile (keeping the
// masks in registers instead of loading them was no faster either).
constexpr int kMaxSumGroups = 3;
constexpr int kMaxEdgeGroups = 2;
constexpr SumRunFunction kSumRuns[kMaxSumGroups] = {&sumRun<1, false>, &sumRun<2, false>, &sumRun<3, false>};
constexpr SumRunFunction kEdgeRuns[kMaxEdgeGroups] = {&sumRun<1, true>, &sumRun<2, true>};

// Sums ps .. ps + n - 1 out of their groups, in order.
void readSums(const float* sums, std::ptrdiff_t ps, float* out, int32_t n) noexcept {
    for (int32_t j = 0; j < n; j += 16) {
        const std::ptrdiff_t s = ps + j;
        const int32_t count = std::min(n - j, int32_t{16});
        if ((s & 15) != 0) {
            for (int32_t m = 0; m < count; ++m) out[j + m] = sums[decimatedSumAt(s + m)];
            continue;
        }
        // A quarter v of a group: lane m is vector m mod 4, lane 4 v + m / 4,
        // as at the end of splitRun.
        const float* group = sums + (s & ~(kSumGroup - 1));
        const int v = static_cast<int>((s & (kSumGroup - 1)) / 16);
        const __m512i index = _mm512_add_epi32(
            _mm512_setr_epi32(0, 16, 0, 16, 1, 17, 1, 17, 2, 18, 2, 18, 3, 19, 3, 19), _mm512_set1_epi32(4 * v));
        const __m512 evenPair = _mm512_permutex2var_ps(_mm512_load_ps(group), index, _mm512_load_ps(group + 16));
        const __m512 oddPair = _mm512_permutex2var_ps(_mm512_load_ps(group + 32), index, _mm512_load_ps(group + 48));
        const __m512 result = _mm512_mask_blend_ps(0xcccc, evenPair, oddPair);
        if (count == 16)
            _mm512_storeu_ps(out + j, result);
        else
            Avx512::storeFirst(out + j, result, count);
    }
}

// Up to kSumSpan inputs over every group they reach: those whose every lane
// each input reaches at a tap in runs without masks, the others (sums that
// complete or begin inside the span) with masks, each over the inputs that
// reach any of its lanes.
void sumPass(const float* tables, int32_t taps, float* sums, std::ptrdiff_t ps, const float* in, float* out,
             int32_t n) noexcept {
    const std::ptrdiff_t length = decimatedSumStreamLength(taps);
    const std::ptrdiff_t N = taps;
    const std::ptrdiff_t first = (ps + 1) / kSumGroup;
    const std::ptrdiff_t last = (ps + n + N - 1) / kSumGroup;
    // Group g is whole at every input where ps + n <= 64 g <= ps + N - 63.
    const std::ptrdiff_t innerFirst = std::max(first, (ps + n + kSumGroup - 1) / kSumGroup);
    const std::ptrdiff_t innerLast =
        std::min(last, ps + N - (kSumGroup - 1) >= 0 ? (ps + N - (kSumGroup - 1)) / kSumGroup : std::ptrdiff_t{-1});
    // At most 8 groups are not whole (n <= 64).
    std::ptrdiff_t groups[16] = {};
    if (innerFirst <= innerLast) {
        inEvenRuns(static_cast<int32_t>(innerLast - innerFirst + 1), kMaxSumGroups, [&](int32_t at, int32_t size) {
            for (int32_t c = 0; c < size; ++c) groups[c] = innerFirst + at + c;
            kSumRuns[size - 1](tables, length, sums, groups, ps, in, 0, n - 1);
        });
    }
    // The edges: below the whole groups and above them (all groups if none is whole).
    const bool inner = innerFirst <= innerLast;
    std::ptrdiff_t edges = 0;
    for (std::ptrdiff_t g = first; g <= last; ++g)
        if (!inner || g < innerFirst || g > innerLast) groups[edges++] = g;
    for (std::ptrdiff_t at = 0; at < edges; at += kMaxEdgeGroups) {
        const int size = static_cast<int>(std::min<std::ptrdiff_t>(kMaxEdgeGroups, edges - at));
        // Input u reaches group g where 64 g - N - ps <= u <= 64 g + 62 - ps;
        // a walk takes the inputs that reach any of its groups (the masks
        // keep the others' sums as they are).
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, kSumGroup * groups[at] - N - ps);
        const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(n - 1, kSumGroup * groups[at + size - 1] + kSumGroup - 2 - ps);
        kEdgeRuns[size - 1](tables, length, sums, groups + at, ps, in, lo, hi);
    }
    // Read only now: `in` and `out` may be the same buffer.
    readSums(sums, ps, out, n);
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

void decimated512(const float* k, int32_t taps, float* linear, float* streams, std::ptrdiff_t from, const float* in,
                  float* out, int32_t n) noexcept {
    if (n <= 0) return;
    const std::ptrdiff_t at = from + taps;
    const std::ptrdiff_t stride = decimatedStride(taps);
    appendAll<Avx512>(linear, at, in, n);
    appendSplit(streams, stride, at, in, n);
    // A sub-block shorter than a chunk (a block split at an event) would
    // still pay for the whole chunk: the direct form's walk over the stream
    // is a third faster there.
    if (n < kChunk) {
        convolveAll<Avx512, false, 12>(k, taps, StreamView{linear, nullptr}, from, out, n, nullptr);
        return;
    }
    // A partial last chunk is computed whole and stored in part: alone in a
    // run it takes what a shorter walk of the direct form would, which waits
    // on the adder as well; beside others it takes a share of the adders.
    const int32_t chunks = static_cast<int32_t>((n + kChunk - 1) / kChunk);
    inEvenRuns(chunks, kMaxChunks, [&](int32_t first, int32_t size) {
        const auto j = static_cast<int32_t>(first * kChunk);
        const int32_t lanes = std::min(n - j, static_cast<int32_t>(size * kChunk));
        kSplitRuns[size - 1](k, taps, streams, stride, from + j, out + j, lanes);
    });
}

void decimatedSums512(const float*, int32_t taps, float* sums, float* tables, std::ptrdiff_t ps, const float* in,
                      float* out, int32_t n) noexcept {
    for (int32_t done = 0; done < n; done += kSumSpan)
        sumPass(tables, taps, sums, ps + done, in + done, out + done, std::min(n - done, kSumSpan));
}

void refreshRows512(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept {
    Avx512::refreshRows(linear, rows, first, last);
}

}  // namespace tapwell::kernels
