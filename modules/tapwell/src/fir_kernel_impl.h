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

#include <algorithm>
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
// last + 2 * kWidth - 1 (refreshRowsAll does neither); makeRowGroup(linear,
// rows, q), rows q .. q + kWidth - 1 for q a multiple of kWidth, inline.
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

// The rows of the samples a block appended, made a group of W at a time
// just ahead of the tap walk that reads them: their stores then overlap the
// walk's multiply-adds, where making them all before the walk took a fifth
// of a 64-sample block's time. Every row is made before any read of it, so
// the rows read are those a refresh before the walk would have made.
template <class Ops>
struct PendingRows {
    static constexpr std::ptrdiff_t W = Ops::kWidth;
    const float* linear;
    float* rows;
    std::ptrdiff_t next;  // the first row not made yet, a multiple of W
    std::ptrdiff_t last;  // the last row to make

    PendingRows(const float* stream, float* rowStore, std::ptrdiff_t first, std::ptrdiff_t lastRow) noexcept
        : linear(stream), rows(rowStore), next(first - ((first % W) + W) % W), last(lastRow) {}

    // Every row up to `through` is made (with the rest of its group).
    ULMA_ALWAYS_INLINE void makeThrough(std::ptrdiff_t through) noexcept {
        const std::ptrdiff_t end = through < last ? through : last;
        for (; next <= end; next += W) Ops::makeRowGroup(linear, rows, next);
    }
    void finish() noexcept { makeThrough(last); }
};

// Groups of rows made ahead of the walk's reads, so that a row is stored
// well before it is loaded.
inline constexpr std::ptrdiff_t kRowLead = 2;

template <class Ops, bool Rows>
ULMA_ALWAYS_INLINE void makeRows(PendingRows<Ops>* pending, std::ptrdiff_t through) noexcept {
    if constexpr (Rows) {
        if (pending) pending->makeThrough(through);
    }
}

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
// With rows, `pending` (or null) holds the rows still to make; the walk
// makes each before it reads it: the rows a round of taps i .. i + T - 1
// reads end at q0 + W (R - 1) + i + T - 1.
template <class Ops, bool Rows, int R>
void convolveRun(const float* k, int32_t taps, StreamView view, std::ptrdiff_t q0, float* out, int32_t lanes,
                 PendingRows<Ops>* pending) noexcept {
    using V = typename Ops::V;
    using P = Walk<Ops, Rows>;
    constexpr int W = Ops::kWidth;
    // Made before the round whose last tap is i: the rows through ahead + i.
    const std::ptrdiff_t ahead = q0 + W * (R - 1) + kRowLead * W;

    makeRows<Ops, Rows>(pending, ahead);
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
            makeRows<Ops, Rows>(pending, ahead + i + W - 1);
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
                makeRows<Ops, Rows>(pending, ahead + i + W - 1);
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
        makeRows<Ops, Rows>(pending, ahead + i + 3);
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
        makeRows<Ops, Rows>(pending, ahead + i);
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

template <class Ops>
using RunFunction = void (*)(const float* k, int32_t taps, StreamView view, std::ptrdiff_t q0, float* out,
                             int32_t lanes, PendingRows<Ops>* pending) noexcept;

// The instantiations for runs of 1 .. RMax vectors, one jump away.
template <class Ops, bool Rows, int... R>
constexpr std::array<RunFunction<Ops>, sizeof...(R)> runTable(std::integer_sequence<int, R...>) noexcept {
    return {&convolveRun<Ops, Rows, R + 1>...};
}

// `units` (> 0) in the fewest runs of at most `most`, sized evenly (the
// first ones one larger): run(first unit, units in the run) for each, in
// order. A short last run would leave too few independent sums to hide the
// adder's latency.
template <class Run>
ULMA_ALWAYS_INLINE void inEvenRuns(int32_t units, int32_t most, Run&& run) noexcept {
    const int32_t runs = (units + most - 1) / most;
    const int32_t smaller = units / runs;
    const int32_t larger = units % runs;  // the first `larger` runs take one more
    int32_t first = 0;
    for (int32_t r = 0; r < runs; ++r) {
        const int32_t size = smaller + (r < larger ? 1 : 0);
        run(first, size);
        first += size;
    }
}

// The whole sub-block in runs of at most RMax vectors, sized evenly.
template <class Ops, bool Rows, int RMax>
void convolveAll(const float* k, int32_t taps, StreamView view, std::ptrdiff_t from, float* out, int32_t n,
                 PendingRows<Ops>* pending) noexcept {
    constexpr int W = Ops::kWidth;
    static constexpr std::array<RunFunction<Ops>, RMax> kRuns =
        runTable<Ops, Rows>(std::make_integer_sequence<int, RMax>{});
    if (n <= 0) return;
    const int32_t vectors = (n + W - 1) / W;
    if (vectors <= RMax) {
        kRuns[static_cast<std::size_t>(vectors - 1)](k, taps, view, from, out, n, pending);
        return;
    }
    inEvenRuns(vectors, RMax, [&](int32_t first, int32_t size) {
        const int32_t j = first * W;
        const int32_t lanes = (n - j < size * W) ? n - j : size * W;
        kRuns[static_cast<std::size_t>(size - 1)](k, taps, view, from + j, out + j, lanes, pending);
    });
}

// Rows first .. last from the linear stream, which must hold their samples
// (up to stream[last + W - 1]): one unaligned load and one store each.
template <class Ops>
void refreshRowsAll(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept {
    constexpr std::ptrdiff_t W = Ops::kWidth;
    for (std::ptrdiff_t q = first; q <= last; ++q) Ops::store(rows + W * q, Ops::loadu(linear + q));
}

template <class Ops>
void appendAll(float* linear, std::ptrdiff_t at, const float* in, int32_t n) noexcept {
    constexpr int W = Ops::kWidth;
    int32_t t = 0;
    for (; t + W <= n; t += W) Ops::storeu(linear + at + t, Ops::loadu(in + t));
    for (; t < n; ++t) linear[at + t] = in[t];
}

template <class Ops, int RMax>
void filterAll(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from, const float* in,
               float* out, int32_t n) noexcept {
    if (n <= 0) return;
    const std::ptrdiff_t at = from + taps;
    appendAll<Ops>(linear, at, in, n);
    if constexpr (Ops::kRows) {
        if (rows) {
            // Every row that holds one of the new samples; the last W - 1 of
            // them also hold scratch from behind the stream, which only lanes
            // never stored read. Whatever the walk has not made is made after
            // it, so the rows are whole for the next block.
            PendingRows<Ops> pending(linear, rows, at - Ops::kWidth + 1, at + n - 1);
            convolveAll<Ops, true, RMax>(k, taps, StreamView{linear, rows}, from, out, n, &pending);
            pending.finish();
            return;
        }
    }
    convolveAll<Ops, false, RMax>(k, taps, StreamView{linear, nullptr}, from, out, n, nullptr);
}


// ---------------------------------------------------------------------------
// The partial-sum form (see fir_kernels.h, partial128): a sum for each of the
// next N outputs, to which every input adds its products as it arrives.
//
// Ops besides the above: M (a lane mask); maskAt(valid, j), the lanes of
// entries j .. j + W - 1 of the tables (fir_kernels.h) that are taps;
// MaskWindow, maskWindow(valid, j) and maskInWindow(window, u), maskAt(valid,
// j - u) for u from 0 to W - 1, as a walk takes them; and addMasked(acc,
// product, mask), acc + product in those lanes and acc in the others.

// The reversed kernel's W entries from j on (j >= 0): with W copies, in copy
// j mod W, aligned; with one, unaligned.
template <class Ops, bool Aligned>
ULMA_ALWAYS_INLINE const float* kernelAt(const float* copies, std::ptrdiff_t length, std::ptrdiff_t j) noexcept {
    constexpr std::ptrdiff_t W = Ops::kWidth;
    if constexpr (Aligned)
        return copies + (j & (W - 1)) * length + (j & ~(W - 1));
    else
        return copies + j;
}
template <class Ops, bool Aligned>
ULMA_ALWAYS_INLINE typename Ops::V loadKernel(const float* p) noexcept {
    if constexpr (Aligned)
        return Ops::load(p);
    else
        return Ops::loadu(p);
}

// How a run of vectors of sums meets the inputs: edge, every vector at every
// input of the run's span, with masks (the tables' padding covers the
// vectors none of whose lanes is a tap there); interior, every lane of every
// vector a tap at every input, no masks; any, either, testing each vector.
enum class RunKind { edge, interior, any };

// Sums of vectors v0 .. v0 + R - 1 (sum index s = W * v + lane) for the
// inputs in[0 .. n - 1], the first of which is input `ps`'s own position:
// input u adds k[N - 1 - d] * in[u] to sum s where d = s - ps - u - 1 lies in
// 0 .. N - 1. Inputs go in order, so each sum takes its products in tap order.
// A lane outside that range at some u is masked there, never given a product
// of a padding tap: 0 * x is NaN for an infinite x, and adding a +0 turns a
// -0 sum into +0.
template <class Ops, bool Aligned, RunKind Kind, int R>
void partialRun(const float* tables, int32_t taps, float* sums, std::ptrdiff_t v0, std::ptrdiff_t ps,
                const float* in, int32_t n) noexcept {
    using V = typename Ops::V;
    constexpr std::ptrdiff_t W = Ops::kWidth;
    constexpr std::ptrdiff_t pad = kPartialPadVectors * W;
    const std::ptrdiff_t length = partialTableLength(W, taps);
    const float* valid = tables;
    const float* copies = tables + length;  // the reversed kernel's copies
    const std::ptrdiff_t N = taps;

    // d of lane 0 of vector 0 at input 0; at input u it is base - u, and its
    // entry in the tables j = base - u + pad.
    const std::ptrdiff_t base = W * v0 - ps - 1;
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, base - (N - 1));
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(n - 1, base + R * W - 1);

    V acc[R];
    ULMA_UNROLL(16)
    for (int r = 0; r < R; ++r) acc[r] = Ops::load(sums + W * (v0 + r));

    if constexpr (Kind == RunKind::interior) {
        for (std::ptrdiff_t u = lo; u <= hi; ++u) {
            const std::ptrdiff_t j = base - u + pad;
            const float* kp = kernelAt<Ops, Aligned>(copies, length, j);
            const V x = Ops::broadcast(in + u);
            ULMA_UNROLL(16)
            for (int r = 0; r < R; ++r) acc[r] = Ops::add(acc[r], Ops::mul(loadKernel<Ops, Aligned>(kp + W * r), x));
        }
    } else if constexpr (Kind == RunKind::edge) {
        for (std::ptrdiff_t u = lo; u <= hi; ++u) {
            const std::ptrdiff_t j = base - u + pad;
            const float* kp = kernelAt<Ops, Aligned>(copies, length, j);
            const V x = Ops::broadcast(in + u);
            ULMA_UNROLL(16)
            for (int r = 0; r < R; ++r)
                acc[r] = Ops::addMasked(acc[r], Ops::mul(loadKernel<Ops, Aligned>(kp + W * r), x),
                                        Ops::maskAt(valid, j + W * r));
        }
    } else {
        for (std::ptrdiff_t u = lo; u <= hi; ++u) {
            const V x = Ops::broadcast(in + u);
            ULMA_UNROLL(16)
            for (int r = 0; r < R; ++r) {
                const std::ptrdiff_t jr = base - u + pad + W * r;
                if (jr <= pad - W || jr >= pad + N) continue;  // no lane of vector r is a tap at u
                const float* kp = kernelAt<Ops, Aligned>(copies, length, jr);
                acc[r] = Ops::addMasked(acc[r], Ops::mul(loadKernel<Ops, Aligned>(kp), x), Ops::maskAt(valid, jr));
            }
        }
    }

    ULMA_UNROLL(16)
    for (int r = 0; r < R; ++r) Ops::store(sums + W * (v0 + r), acc[r]);
}

using PartialRunFunction = void (*)(const float* tables, int32_t taps, float* sums, std::ptrdiff_t v0,
                                    std::ptrdiff_t ps, const float* in, int32_t n) noexcept;

template <class Ops, bool Aligned, bool Masked>
ULMA_ALWAYS_INLINE typename Ops::V shortOne(typename Ops::V acc, const float* kp,
                                            const typename Ops::MaskWindow& window, std::ptrdiff_t u,
                                            typename Ops::V x) noexcept {
    const typename Ops::V product = Ops::mul(loadKernel<Ops, Aligned>(kp), x);
    if constexpr (Masked)
        return Ops::addMasked(acc, product, Ops::maskInWindow(window, u));
    else
        return Ops::add(acc, product);
}

template <class Ops, bool Aligned, int R, int Low, int High, int... r>
ULMA_ALWAYS_INLINE void shortStep(typename Ops::V (&acc)[R], const float* kp,
                                  const typename Ops::MaskWindow (&windows)[R], std::ptrdiff_t u, typename Ops::V x,
                                  std::integer_sequence<int, r...>) noexcept {
    constexpr std::ptrdiff_t W = Ops::kWidth;
    ((acc[r] = shortOne<Ops, Aligned, (r < Low || r >= R - High)>(acc[r], kp + W * r, windows[r], u, x)), ...);
}

// A short block (n <= W): every vector of a run at every input, the first
// Low and the last High of them masked, the others interior. With so few
// inputs a run of interior vectors alone would be short of sums, and one of
// edge vectors alone would wait on the adder.
template <class Ops, bool Aligned, int R, int Low, int High>
void partialShortRun(const float* tables, int32_t taps, float* sums, std::ptrdiff_t v0, std::ptrdiff_t ps,
                     const float* in, int32_t n) noexcept {
    using V = typename Ops::V;
    constexpr std::ptrdiff_t W = Ops::kWidth;
    const std::ptrdiff_t length = partialTableLength(W, taps);
    const float* valid = tables;
    const float* copies = tables + length;
    const std::ptrdiff_t base = W * v0 - ps - 1;
    // Entry j0 - u at input u; the masked vectors' masks for the inputs to
    // come are taken once (n <= W, and j0 - W >= 1 for every vector).
    const std::ptrdiff_t j0 = base + kPartialPadVectors * W;
    typename Ops::MaskWindow windows[R]{};
    ULMA_UNROLL(16)
    for (int r = 0; r < R; ++r)
        if (r < Low || r >= R - High) windows[r] = Ops::maskWindow(valid, j0 + W * r);
    V acc[R];
    ULMA_UNROLL(16)
    for (int r = 0; r < R; ++r) acc[r] = Ops::load(sums + W * (v0 + r));
    for (std::ptrdiff_t u = 0; u < n; ++u) {
        const float* kp = kernelAt<Ops, Aligned>(copies, length, j0 - u);
        const V x = Ops::broadcast(in + u);
        shortStep<Ops, Aligned, R, Low, High>(acc, kp, windows, u, x, std::make_integer_sequence<int, R>{});
    }
    ULMA_UNROLL(16)
    for (int r = 0; r < R; ++r) Ops::store(sums + W * (v0 + r), acc[r]);
}

template <class Ops, bool Aligned, RunKind Kind, int... R>
constexpr std::array<PartialRunFunction, sizeof...(R)> partialRunTable(std::integer_sequence<int, R...>) noexcept {
    return {&partialRun<Ops, Aligned, Kind, R + 1>...};
}

template <class Ops, bool Aligned, int Low, int High, int... R>
constexpr std::array<PartialRunFunction, sizeof...(R)> partialShortRow(std::integer_sequence<int, R...>) noexcept {
    // A run shorter than its edges never occurs; those entries are never called.
    return {&partialShortRun<Ops, Aligned, R + 1, (Low <= R + 1 ? Low : 0), (Low + High <= R + 1 ? High : 0)>...};
}

// kShortRuns[Low][High][R - 1].
template <class Ops, bool Aligned, int RMax>
struct ShortRuns {
    using Row = std::array<PartialRunFunction, RMax>;
    template <int Low, int High>
    static constexpr Row row() noexcept {
        return partialShortRow<Ops, Aligned, Low, High>(std::make_integer_sequence<int, RMax>{});
    }
    static constexpr std::array<std::array<Row, 3>, 3> kRuns{{{row<0, 0>(), row<0, 1>(), row<0, 2>()},
                                                               {row<1, 0>(), row<1, 1>(), row<1, 2>()},
                                                               {row<2, 0>(), row<2, 1>(), row<2, 2>()}}};
};

// Vectors first .. last in runs of at most RMax, sized evenly.
template <class Ops, bool Aligned, RunKind Kind, int RMax>
void partialRuns(const float* tables, int32_t taps, float* sums, std::ptrdiff_t first, std::ptrdiff_t last,
                 std::ptrdiff_t ps, const float* in, int32_t n) noexcept {
    static constexpr std::array<PartialRunFunction, RMax> kRuns =
        partialRunTable<Ops, Aligned, Kind>(std::make_integer_sequence<int, RMax>{});
    const std::ptrdiff_t vectors = last - first + 1;
    if (vectors <= 0) return;
    const std::ptrdiff_t runs = (vectors + RMax - 1) / RMax;
    const std::ptrdiff_t smaller = vectors / runs;
    const std::ptrdiff_t larger = vectors % runs;
    std::ptrdiff_t v = first;
    for (std::ptrdiff_t run = 0; run < runs; ++run) {
        const std::ptrdiff_t size = smaller + (run < larger ? 1 : 0);
        kRuns[static_cast<std::size_t>(size - 1)](tables, taps, sums, v, ps, in, n);
        v += size;
    }
}

// One pass of the partial-sum form: the inputs' products into every sum they
// reach, then the n completed sums out. Where the block is short against the
// kernel, the vectors fall into three groups: those holding sums that
// complete inside the block (some lanes take fewer inputs), those every
// input reaches in every lane (no masks), and those that start inside it.
template <class Ops, int RMax, bool Aligned>
void partialPass(const float* tables, int32_t taps, float* sums, std::ptrdiff_t ps, const float* in, float* out,
                int32_t n) noexcept {
    constexpr std::ptrdiff_t W = Ops::kWidth;
    constexpr int kEdge = static_cast<int>(kPartialPadVectors);
    if (n <= 0) return;
    const std::ptrdiff_t first = (ps + 1) / W;
    const std::ptrdiff_t last = (ps + n + taps - 1) / W;
    if (n == 1) {
        // One input: each vector takes one product, so no run is needed to
        // keep the adders busy; only the first and the last vector hold lanes
        // that are no tap, every vector between is a whole one.
        using V = typename Ops::V;
        const std::ptrdiff_t length = partialTableLength(W, taps);
        const std::ptrdiff_t j = W * first - ps - 1 + kPartialPadVectors * W;
        const float* kp = kernelAt<Ops, Aligned>(tables + length, length, j);
        const V x = Ops::broadcast(in);
        float* s = sums + W * first;
        Ops::store(s, Ops::addMasked(Ops::load(s), Ops::mul(loadKernel<Ops, Aligned>(kp), x), Ops::maskAt(tables, j)));
        for (std::ptrdiff_t v = 1; v < last - first; ++v)
            Ops::store(s + W * v, Ops::add(Ops::load(s + W * v), Ops::mul(loadKernel<Ops, Aligned>(kp + W * v), x)));
        if (last > first) {
            const std::ptrdiff_t v = last - first;
            const V product = Ops::mul(loadKernel<Ops, Aligned>(kp + W * v), x);
            Ops::store(s + W * v, Ops::addMasked(Ops::load(s + W * v), product, Ops::maskAt(tables, j + W * v)));
        }
        out[0] = sums[ps];
        return;
    }
    // Vector v is interior where W v >= ps + n and W v + W - 1 <= ps + N:
    // d = W v + lane - ps - 1 - u stays in 0 .. N - 1 for every u < n.
    const std::ptrdiff_t innerFirst = (ps + n + W - 1) / W;
    const std::ptrdiff_t innerLast = (ps + taps - W + 1) / W;
    const std::ptrdiff_t low = innerFirst - first, high = last - innerLast;
    if (n <= W && n + 2 * W <= taps && innerFirst <= innerLast + 1 && low <= 2 && high <= 2) {
        const std::ptrdiff_t vectors = last - first + 1;
        const std::ptrdiff_t runs = (vectors + RMax - 1) / RMax;
        const std::ptrdiff_t smaller = vectors / runs;
        const std::ptrdiff_t larger = vectors % runs;
        std::ptrdiff_t v = first;
        for (std::ptrdiff_t run = 0; run < runs; ++run) {
            const std::ptrdiff_t size = smaller + (run < larger ? 1 : 0);
            const std::ptrdiff_t end = v + size;
            const std::ptrdiff_t lowHere = std::clamp<std::ptrdiff_t>(innerFirst - v, 0, size);
            const std::ptrdiff_t highHere = std::clamp<std::ptrdiff_t>(end - 1 - innerLast, 0, size - lowHere);
            ShortRuns<Ops, Aligned, RMax>::kRuns[static_cast<std::size_t>(lowHere)][static_cast<std::size_t>(highHere)]
                                                [static_cast<std::size_t>(size - 1)](tables, taps, sums, v, ps, in, n);
            v = end;
        }
    } else if (n + 2 * W <= taps && innerFirst <= innerLast + 1) {
        partialRuns<Ops, Aligned, RunKind::edge, kEdge>(tables, taps, sums, first, innerFirst - 1, ps, in, n);
        partialRuns<Ops, Aligned, RunKind::interior, RMax>(tables, taps, sums, innerFirst, innerLast, ps, in, n);
        partialRuns<Ops, Aligned, RunKind::edge, kEdge>(tables, taps, sums, innerLast + 1, last, ps, in, n);
    } else {
        partialRuns<Ops, Aligned, RunKind::any, RMax>(tables, taps, sums, first, last, ps, in, n);
    }
    // Read only now: `in` and `out` may be the same buffer.
    int32_t t = 0;
    for (; t + W <= n; t += static_cast<int32_t>(W)) Ops::storeu(out + t, Ops::loadu(sums + ps + t));
    for (; t < n; ++t) out[t] = sums[ps + t];
}

template <class Ops, int RMax>
void partialAll(const float* tables, int32_t taps, float* sums, std::ptrdiff_t ps, const float* in, float* out,
                int32_t n) noexcept {
    if (partialCopies(Ops::kWidth, taps) == Ops::kWidth)
        partialPass<Ops, RMax, true>(tables, taps, sums, ps, in, out, n);
    else
        partialPass<Ops, RMax, false>(tables, taps, sums, ps, in, out, n);
}

}  // namespace
}  // namespace tapwell::kernels
