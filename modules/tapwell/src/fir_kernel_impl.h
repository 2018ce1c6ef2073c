// The register-blocked convolution, written once over a vector type and
// instantiated by each kernel file for its own instruction set.
//
// A run of R output vectors stays in registers while the walk goes over all
// taps: per tap one broadcast of k[i], then for each vector one load of the
// history, one multiply and one add. Every lane is one output sample and
// receives its products in tap order, so the bits are those of the plain
// per-tap loop; only the loads and stores of the output between taps are gone.
//
// Include only from a kernel file, after the vector operations it needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "fir_kernels.h"
#include "ulma/compiler.h"

namespace tapwell::kernels {
// Internal linkage on purpose: each kernel file compiles these templates for
// its own instruction set, and the linker must never merge an instantiation
// from one file into another.
namespace {

// Ops: V (vector of kWidth floats), load and store (aligned), loadu and
// storeu (any alignment), storeFirst (the first `count` < kWidth lanes, any
// alignment), broadcast, mul, add; kRows (whether the path reads rows at
// all), kReuseRows (see convolveRun);
// refreshRows(linear, rows, first, last), which may also refresh up to
// kWidth - 1 rows on either side and read the stream up to
// last + 2 * kWidth - 1 (refreshRowsAll does neither).
//
// Rows: the history's rows (row q = stream[q .. q + W - 1] at rows + W * q,
// aligned); otherwise the linear stream with unaligned loads. Either way the
// sample that tap i of output vector r multiplies lies a fixed step further on
// for each tap and for each vector, so one pointer walks the taps.
template <class Ops, bool Rows>
struct Walk {
    static constexpr std::ptrdiff_t W = Ops::kWidth;
    static constexpr std::ptrdiff_t kTap = Rows ? W : 1;         // floats from tap i to tap i + 1
    static constexpr std::ptrdiff_t kVector = Rows ? W * W : W;  // floats from vector r to r + 1
    static const float* at(StreamView view, std::ptrdiff_t q) noexcept {
        return Rows ? view.rows + W * q : view.linear + q;
    }
    static typename Ops::V load(const float* p) noexcept {
        if constexpr (Rows)
            return Ops::load(p);
        else
            return Ops::loadu(p);
    }
};

// Every sum of one tap is formed before any of the next. Left free, the
// compiler runs whole chains one after the other and keeps every broadcast tap
// alive meanwhile, which spills the sums; each neighbouring pair shares a
// vector barrier, which chains the order through all of them.
template <class V, int R>
ULMA_ALWAYS_INLINE void holdTapOrder(V (&acc)[R]) noexcept {
    if constexpr (R == 1) {
        ULMA_VECTOR_BARRIER(acc[0]);
    } else {
        ULMA_UNROLL(16)
        for (int r = 0; r + 1 < R; ++r) ULMA_VECTOR_BARRIER_PAIR(acc[r], acc[r + 1]);
    }
}

// Outputs j = 0 .. lanes - 1 of one run, lanes <= R * kWidth; stream[q0 + j]
// is the history sample tap 0 multiplies into out[j].
template <class Ops, bool Rows, int R>
void convolveRun(const float* k, int32_t taps, StreamView view, std::ptrdiff_t q0, float* out,
                 int32_t lanes) noexcept {
    using V = typename Ops::V;
    using P = Walk<Ops, Rows>;
    constexpr int W = Ops::kWidth;

    const float* p = P::at(view, q0);
    // Tap 0 initialises the sums: 0 + k[0] * h would turn a product of -0 into +0.
    V acc[R];
    {
        const V kb = Ops::broadcast(k);
        ULMA_UNROLL(16)
        for (int r = 0; r < R; ++r) acc[r] = Ops::mul(kb, P::load(p + P::kVector * r));
    }
    int32_t i = 1;
    p += P::kTap;

    // The row that vector R - 1 reads at tap i is the one vector R - 2 reads at
    // tap i + W: kept in a register over W taps, it saves one of the R loads
    // per tap, where loads and not the arithmetic set the pace (a broadcast
    // and R loads per R multiply-adds). Needs W registers besides the sums.
    if constexpr (Rows && Ops::kReuseRows && R >= 2) {
        if (taps >= 1 + 2 * W) {
            V kept[W];
            ULMA_UNROLL(16)
            for (int t = 0; t < W; ++t) {
                const V kb = Ops::broadcast(k + i + t);
                const float* row = p + P::kTap * t;
                ULMA_UNROLL(16)
                for (int r = 0; r < R; ++r) {
                    const V x = P::load(row + P::kVector * r);
                    if (r == R - 1) kept[t] = x;
                    acc[r] = Ops::add(acc[r], Ops::mul(kb, x));
                }
                holdTapOrder(acc);
            }
            i += W;
            p += P::kTap * W;
            for (; i + W <= taps; i += W, p += P::kTap * W) {
                ULMA_UNROLL(16)
                for (int t = 0; t < W; ++t) {
                    const V kb = Ops::broadcast(k + i + t);
                    const float* row = p + P::kTap * t;
                    // Hides that other rows, too, come round again W taps on:
                    // carrying those would take registers the sums need.
                    ULMA_OPTIMIZATION_BARRIER(row);
                    ULMA_UNROLL(16)
                    for (int r = 0; r < R; ++r) {
                        const V x = r == R - 2 ? kept[t] : P::load(row + P::kVector * r);
                        if (r == R - 1) kept[t] = x;
                        acc[r] = Ops::add(acc[r], Ops::mul(kb, x));
                    }
                    holdTapOrder(acc);
                }
            }
        }
    }

    // Four taps per round, so the loop's own instructions stay few.
    for (; i + 4 <= taps; i += 4, p += 4 * P::kTap) {
        const float* row = p;
        // Tap i + W reads what tap i read one vector later; carrying those
        // loads in registers would spill the sums.
        ULMA_OPTIMIZATION_BARRIER(row);
        ULMA_UNROLL(4)
        for (int t = 0; t < 4; ++t) {
            const V kb = Ops::broadcast(k + i + t);
            ULMA_UNROLL(16)
            for (int r = 0; r < R; ++r)
                acc[r] = Ops::add(acc[r], Ops::mul(kb, P::load(row + P::kTap * t + P::kVector * r)));
            holdTapOrder(acc);
        }
    }
    for (; i < taps; ++i, p += P::kTap) {
        const V kb = Ops::broadcast(k + i);
        const float* row = p;
        ULMA_OPTIMIZATION_BARRIER(row);
        ULMA_UNROLL(16)
        for (int r = 0; r < R; ++r) acc[r] = Ops::add(acc[r], Ops::mul(kb, P::load(row + P::kVector * r)));
        holdTapOrder(acc);
    }

    // Exactly `lanes` samples, so nothing behind the sub-block is touched.
    const int full = lanes / W;
    ULMA_UNROLL(16)
    for (int r = 0; r < R; ++r) {
        if (r < full)
            Ops::storeu(out + W * r, acc[r]);
        else if (r == full && lanes > W * full)
            Ops::storeFirst(out + W * r, acc[r], lanes - W * full);
    }
}

using RunFunction = void (*)(const float* k, int32_t taps, StreamView view, std::ptrdiff_t q0, float* out,
                            int32_t lanes) noexcept;

// The instantiations for runs of 1 .. RMax vectors, one jump away.
template <class Ops, bool Rows, int... R>
constexpr std::array<RunFunction, sizeof...(R)> runTable(std::integer_sequence<int, R...>) noexcept {
    return {&convolveRun<Ops, Rows, R + 1>...};
}

// The whole sub-block in runs of at most RMax vectors, sized evenly: a short
// last run would leave too few independent sums to hide the adder's latency.
template <class Ops, bool Rows, int RMax>
void convolveAll(const float* k, int32_t taps, StreamView view, std::ptrdiff_t from, float* out,
                 int32_t n) noexcept {
    constexpr int W = Ops::kWidth;
    static constexpr std::array<RunFunction, RMax> kRuns = runTable<Ops, Rows>(std::make_integer_sequence<int, RMax>{});
    if (n <= 0) return;
    const int32_t vectors = (n + W - 1) / W;
    if (vectors <= RMax) {
        kRuns[static_cast<std::size_t>(vectors - 1)](k, taps, view, from, out, n);
        return;
    }
    const int32_t runs = (vectors + RMax - 1) / RMax;
    const int32_t smaller = vectors / runs;
    const int32_t larger = vectors % runs;  // the first `larger` runs take one vector more
    int32_t j = 0;
    for (int32_t run = 0; run < runs; ++run) {
        const int32_t size = smaller + (run < larger ? 1 : 0);
        const int32_t lanes = (n - j < size * W) ? n - j : size * W;
        kRuns[static_cast<std::size_t>(size - 1)](k, taps, view, from + j, out + j, lanes);
        j += size * W;
    }
}

template <class Ops, int RMax>
void convolveAny(const float* k, int32_t taps, StreamView view, std::ptrdiff_t from, float* out,
                 int32_t n) noexcept {
    if constexpr (Ops::kRows) {
        if (view.rows) {
            convolveAll<Ops, true, RMax>(k, taps, view, from, out, n);
            return;
        }
    }
    convolveAll<Ops, false, RMax>(k, taps, view, from, out, n);
}

// Rows first .. last from the linear stream, which must hold their samples
// (up to stream[last + W - 1]): one unaligned load and one store each.
template <class Ops>
void refreshRowsAll(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept {
    constexpr std::ptrdiff_t W = Ops::kWidth;
    for (std::ptrdiff_t q = first; q <= last; ++q) Ops::store(rows + W * q, Ops::loadu(linear + q));
}

template <class Ops>
void appendAll(float* linear, float* rows, std::ptrdiff_t at, const float* in, int32_t n) noexcept {
    constexpr int W = Ops::kWidth;
    if (n <= 0) return;
    int32_t t = 0;
    for (; t + W <= n; t += W) Ops::storeu(linear + at + t, Ops::loadu(in + t));
    for (; t < n; ++t) linear[at + t] = in[t];
    // Every row that holds one of the new samples; the last W - 1 of them also
    // hold scratch from behind the stream, which only lanes never stored read.
    if constexpr (Ops::kRows) {
        if (rows) Ops::refreshRows(linear, rows, at - W + 1, at + n - 1);
    }
}

template <class Ops, int RMax>
void filterAll(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from, const float* in,
               float* out, int32_t n) noexcept {
    appendAll<Ops>(linear, rows, from + taps, in, n);
    convolveAny<Ops, RMax>(k, taps, StreamView{linear, rows}, from, out, n);
}

}  // namespace
}  // namespace tapwell::kernels
