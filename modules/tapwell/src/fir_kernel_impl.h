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

#include <cstddef>
#include <cstdint>

#include "fir_kernels.h"

namespace tapwell::kernels {
// Internal linkage on purpose: each kernel file compiles these templates for
// its own instruction set, and the linker must never merge an instantiation
// from one file into another.
namespace {

// Ops: V (vector of kWidth floats), load and store (aligned), loadu and
// storeu (any alignment), broadcast, mul, add.
//
// Shifted: the history holds kWidth copies of the stream (see StreamView), and
// every load is aligned; otherwise one copy and unaligned loads.
template <class Ops, bool Shifted>
struct Layout {
    static constexpr std::ptrdiff_t W = Ops::kWidth;
    // Where stream[q .. q + W - 1] starts.
    static const float* row(StreamView view, std::ptrdiff_t q) noexcept {
        if constexpr (Shifted) {
            const auto copy = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(q) % W);
            return view.base + copy * view.stride + (q - copy);
        } else {
            return view.base + q;
        }
    }
    static typename Ops::V load(const float* p) noexcept {
        if constexpr (Shifted)
            return Ops::load(p);
        else
            return Ops::loadu(p);
    }
};

// Outputs j = 0 .. lanes - 1 of one run, lanes <= R * kWidth; stream[q0 + j]
// is the history sample tap 0 multiplies into out[j].
template <class Ops, bool Shifted, int R>
void convolveRun(const float* k, int32_t taps, StreamView view, std::ptrdiff_t q0, float* out,
                 int32_t lanes) noexcept {
    using V = typename Ops::V;
    using L = Layout<Ops, Shifted>;
    constexpr int W = Ops::kWidth;

    // Tap 0 initialises the sums: 0 + k[0] * h would turn a product of -0 into +0.
    V acc[R];
    {
        const float* row = L::row(view, q0);
        const V kb = Ops::broadcast(k);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) acc[r] = Ops::mul(kb, L::load(row + W * r));
    }

    // Steps of W taps: with shifted copies tap i reads copy (q0 + i) % W, so
    // taps i and i + W read the same copy, W samples further on.
    const float* rows[W];
#pragma GCC unroll 16
    for (int t = 0; t < W; ++t) rows[t] = L::row(view, q0 + 1 + t);

    int32_t i = 1;
    std::ptrdiff_t step = 0;
    for (; i + W <= taps; i += W, step += W) {
#pragma GCC unroll 16
        for (int t = 0; t < W; ++t) {
            const V kb = Ops::broadcast(k + i + t);
            const float* row = rows[t] + step;
            // Hides that tap i + W reads what tap i read one vector later:
            // carrying those loads in registers would spill the sums.
            __asm__("" : "+r"(row));
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) acc[r] = Ops::add(acc[r], Ops::mul(kb, L::load(row + W * r)));
        }
    }
    for (; i < taps; ++i) {
        const V kb = Ops::broadcast(k + i);
        const float* row = L::row(view, q0 + i);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) acc[r] = Ops::add(acc[r], Ops::mul(kb, L::load(row + W * r)));
    }

    // Exactly `lanes` samples: the ragged end goes through a scratch vector,
    // so nothing behind the sub-block is touched.
    const int full = lanes / W;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        if (r < full) {
            Ops::storeu(out + W * r, acc[r]);
        } else if (r == full) {
            alignas(64) float last[W];
            Ops::storeu(last, acc[r]);
            for (int l = 0; l < lanes - W * full; ++l) out[W * r + l] = last[l];
        }
    }
}

// Picks the instantiation for a run of `size` vectors, 1 <= size <= R.
template <class Ops, bool Shifted, int R>
inline void convolveSized(int32_t size, const float* k, int32_t taps, StreamView view, std::ptrdiff_t q0,
                          float* out, int32_t lanes) noexcept {
    if constexpr (R > 1) {
        if (size < R) {
            convolveSized<Ops, Shifted, R - 1>(size, k, taps, view, q0, out, lanes);
            return;
        }
    }
    convolveRun<Ops, Shifted, R>(k, taps, view, q0, out, lanes);
}

// The whole sub-block in runs of at most RMax vectors, sized evenly: a short
// last run would leave too few independent sums to hide the adder's latency.
template <class Ops, bool Shifted, int RMax>
void convolveAll(const float* k, int32_t taps, StreamView view, std::ptrdiff_t from, float* out,
                 int32_t n) noexcept {
    constexpr int W = Ops::kWidth;
    if (n <= 0) return;
    const int32_t vectors = (n + W - 1) / W;
    const int32_t runs = (vectors + RMax - 1) / RMax;
    const int32_t smaller = vectors / runs;
    const int32_t larger = vectors % runs;  // the first `larger` runs take one vector more
    int32_t j = 0;
    for (int32_t run = 0; run < runs; ++run) {
        const int32_t size = smaller + (run < larger ? 1 : 0);
        const int32_t lanes = (n - j < size * W) ? n - j : size * W;
        convolveSized<Ops, Shifted, RMax>(size, k, taps, view, from + j, out + j, lanes);
        j += size * W;
    }
}

template <class Ops, int RMax>
void convolveAny(const float* k, int32_t taps, StreamView view, std::ptrdiff_t from, float* out,
                 int32_t n) noexcept {
    if (view.copies > 1)
        convolveAll<Ops, true, RMax>(k, taps, view, from, out, n);
    else
        convolveAll<Ops, false, RMax>(k, taps, view, from, out, n);
}

template <class Ops>
void appendAll(StreamView view, std::ptrdiff_t at, const float* in, int32_t n) noexcept {
    constexpr int W = Ops::kWidth;
    if (n <= 0) return;
    float* const first = const_cast<float*>(view.base);
    int32_t t = 0;
    for (; t + W <= n; t += W) Ops::storeu(first + at + t, Ops::loadu(in + t));
    for (; t < n; ++t) first[at + t] = in[t];
    if (view.copies == 1) return;
    // Copy s holds stream[x + s] at x: aligned stores, unaligned loads.
    for (int s = 1; s < W; ++s) {
        float* const copy = first + s * view.stride;
        const std::ptrdiff_t from = (at - s) / W * W;
        const std::ptrdiff_t last = at + n - 1 - s;
        for (std::ptrdiff_t x = from; x <= last; x += W) Ops::store(copy + x, Ops::loadu(first + x + s));
    }
}

}  // namespace
}  // namespace tapwell::kernels
