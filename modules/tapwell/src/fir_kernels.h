// The convolution kernels, one per vector width, each in its own translation
// unit compiled for its instruction set. Only fir_convolution.cpp calls them,
// and it calls the 256-bit and 512-bit ones only where the processor runs them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapwell::kernels {

// The input history as the kernels read it: one stream of samples, stream[q]
// at linear[q], and optionally its rows for a W-float vector: row q holds
// stream[q .. q + W - 1] at rows + W * q (rows is 64-byte aligned; the
// 128-bit kernel never reads rows, and takes null). Reading
// the rows, every load is aligned and one pointer steps W floats per tap, at
// the price of W stores per input sample; without them (rows null) the
// kernels read the stream with unaligned loads.
struct StreamView {
    const float* linear;
    const float* rows;
};

inline constexpr int32_t kWidth128 = 4;
inline constexpr int32_t kWidth256 = 8;
inline constexpr int32_t kWidth512 = 16;

// One piece of the filter. First appends in[0 .. n-1] to the stream at
// from + taps and, with rows, refreshes rows from + taps - W + 1 ..
// from + taps + n - 1 (W = 4, 8 or 16), and perhaps up to W - 1 more on
// either side; that reads up to stream[from + taps + n + 2W - 2], scratch
// behind the new samples, and writes up to row from + taps + n + W - 2. Then
// out[j] = k[0] * stream[from + j], then + k[i] * stream[from + i + j] for
// i = 1 .. taps - 1 in that order, every product and sum rounded to float,
// for j = 0 .. n - 1; writes exactly out[0 .. n - 1], at any alignment, and
// reads rows up to from + taps + n - 2 or the stream up to
// from + taps + n + W - 3. The caller keeps all of that inside the storage.
// Needs from + taps >= 2W - 2 (rows refreshed before the first must exist);
// `in` and `out` may be the same buffer.
void filter128(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from, const float* in,
               float* out, int32_t n) noexcept;
void filter256(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from, const float* in,
               float* out, int32_t n) noexcept;
void filter512(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from, const float* in,
               float* out, int32_t n) noexcept;

// The partial-sum form: sums[s] for s = ps .. ps + N - 1 are the sums of the
// next N outputs, output ps's complete, sums[s] beyond them -0.0 (the
// additive identity: -0 + p is p for every p, which +0 is not). One pass
// adds k[N - 1 - d] * in[u] to sums[ps + u + 1 + d] for d = 0 .. N - 1 and
// u = 0 .. n - 1, input after input, so that every sum takes its products in
// tap order and the bits are those of the direct form; then writes
// out[0 .. n - 1] = sums[ps .. ps + n - 1], at any alignment (`in` and `out`
// may be the same buffer). Reads and writes sums from the vector holding
// ps + 1 to the one holding ps + n + N - 1 (sums 64-byte aligned). `tables`
// (64-byte aligned) is the kernel as buildPartialTables lays it out; `k` is
// not read: the signature is the filters' so that one call site takes both.
void partial128(const float* k, int32_t taps, float* sums, float* tables, std::ptrdiff_t ps, const float* in,
                float* out, int32_t n) noexcept;
void partial256(const float* k, int32_t taps, float* sums, float* tables, std::ptrdiff_t ps, const float* in,
                float* out, int32_t n) noexcept;
void partial512(const float* k, int32_t taps, float* sums, float* tables, std::ptrdiff_t ps, const float* in,
                float* out, int32_t n) noexcept;

// The decimated form (512-bit only): besides the stream, the history keeps
// it split into kDecimation streams, stream c holding the samples at
// positions c, c + 4, c + 8, ... of the linear one: position q at
// streams[(q mod 4) * decimatedStride(taps) + q / 4]. A vector of 16
// consecutive entries of one of them is every fourth sample, so four output
// vectors, vector r holding outputs r, r + 4, r + 8, ... of a chunk of 64,
// each read at every tap what the one after it read at the tap before: the
// walk loads one vector per tap, not four. Otherwise as filter512 without
// rows (same bits, same reads of the stream, which it reads only for
// sub-blocks shorter than a chunk); besides, appends in[] to the split
// streams and reads them up to 66 positions past the newest sample (lanes
// of a partial last chunk, which are never stored).
void decimated512(const float* k, int32_t taps, float* linear, float* streams, std::ptrdiff_t from, const float* in,
                  float* out, int32_t n) noexcept;
inline constexpr int32_t kDecimation = 4;
// Entries from one split stream to the next: enough for the largest window a
// history of `taps` taps lays out (front, taps and two of the largest rooms,
// fir_convolution.cpp) and the reads past it, so that it depends on the
// taps alone; a multiple of 16.
constexpr std::ptrdiff_t decimatedStride(int32_t taps) noexcept {
    return ((std::ptrdiff_t{taps} + 32 + 2 * 8192 + 128) / kDecimation + 32 + 15) / 16 * 16;
}

// Vectors of padding on either side of the partial-sum form's tables: runs
// of up to this many vectors at the edges of a pass load every vector at
// every input, also where none of its lanes is a tap, without a test.
inline constexpr std::ptrdiff_t kPartialPadVectors = 4;
// Floats in each of the tables for a W-float vector: entry j stands for the
// reversed kernel's index d = j - kPartialPadVectors * W.
constexpr std::ptrdiff_t partialTableLength(std::ptrdiff_t width, int32_t taps) noexcept {
    return (std::ptrdiff_t{taps} + 2 * kPartialPadVectors * width + width - 1) / width * width + width;
}
// Copies of the reversed kernel in the tables: W where all of them stay in
// the first-level cache beside the sums (every load aligned), else one
// (unaligned loads, which cost less than reading W copies from further out).
constexpr std::ptrdiff_t partialCopies(std::ptrdiff_t width, int32_t taps) noexcept {
    return (1 + width) * partialTableLength(width, taps) * 4 <= 24 * 1024 ? width : 1;
}
// The tables: first which entries are taps (all bits set) and which padding
// (0); then partialCopies copies of the reversed kernel, copy c holding
// entry j + c at its place j, so that with W copies every load of W entries
// from any j is aligned in copy j mod W. (1 + partialCopies) *
// partialTableLength floats; `kernel` has `taps` entries.
void buildPartialTables(std::ptrdiff_t width, const float* kernel, int32_t taps, float* tables) noexcept;

// Partial sums in the decimated layout (512-bit only): as partial512, but
// the sums are kept in groups of 64, each four vectors of every fourth sum,
// sum s at sums[decimatedSumAt(s)] (sums 64-byte aligned). At input u vector
// r of a group needs the reversed kernel at every fourth entry from an
// offset that falls by one per input and rises by one per vector: what
// vector r took at input u, vector r + 1 takes at u + 1. So each input loads
// one vector of the kernel per group, not four, from the kernel split into
// four streams of every fourth entry. Reads and writes the groups holding
// sums ps + 1 to ps + n + N - 1; `tables` (64-byte aligned) is laid out by
// buildDecimatedSumTables; `k` is not read.
void decimatedSums512(const float* k, int32_t taps, float* sums, float* tables, std::ptrdiff_t ps,
                      const float* in, float* out, int32_t n) noexcept;
inline constexpr std::ptrdiff_t kSumGroup = 16 * kDecimation;
constexpr std::ptrdiff_t decimatedSumAt(std::ptrdiff_t s) noexcept {
    return (s & ~(kSumGroup - 1)) + 16 * (s & (kDecimation - 1)) + ((s & (kSumGroup - 1)) / kDecimation);
}
// Inputs per walk over the groups: a longer sub-block is taken in pieces,
// which bounds how far the walk's offsets into the tables reach.
inline constexpr int32_t kSumSpan = 64;
// Entries of the tables before reversed tap 0 (and, at least, after the
// last): the offsets of a walk of kSumSpan inputs over groups of which some
// have not begun or are complete stay inside.
inline constexpr std::ptrdiff_t kSumPad = 192;
// Floats of each of the four kernel streams; the tables are the masks (one
// 16-bit word per entry E, bit l set where entry E + 4 l is a tap), then the
// four streams, stream p holding entries p, p + 4, ... (0 for padding).
constexpr std::ptrdiff_t decimatedSumStreamLength(int32_t taps) noexcept {
    return ((std::ptrdiff_t{taps} + 2 * kSumPad) / kDecimation + 17 + 15) / 16 * 16;
}
constexpr std::ptrdiff_t decimatedSumTableLength(int32_t taps) noexcept {
    return (2 + kDecimation) * decimatedSumStreamLength(taps);
}
void buildDecimatedSumTables(const float* kernel, int32_t taps, float* tables) noexcept;

// Rows first .. last again from the stream, and perhaps up to W - 1 more on
// either side (reading up to stream[last + 2W - 1]). The 128-bit path has no
// rows.
void refreshRows256(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept;
void refreshRows512(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept;

}  // namespace tapwell::kernels
