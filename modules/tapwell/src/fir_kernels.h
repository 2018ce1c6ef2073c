// The convolution kernels, one per vector width, each in its own translation
// unit compiled for its instruction set. Only fir_convolution.cpp calls them,
// and it calls the 256-bit one only where the processor runs it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tapwell::kernels {

// The input history as the kernels read it: one stream of samples, either in
// one copy (copies 1: stream[q] at base[q], unaligned loads) or in W copies
// for a W-float vector (copy s holding stream[x + s] at base[s * stride + x]).
// Reading stream[q .. q + W - 1] from copy q % W then starts on a W-float
// boundary (base and stride are multiples of 16 floats): every load is
// aligned, at the price of W stores per input sample.
struct StreamView {
    const float* base;
    std::ptrdiff_t stride;
    int32_t copies;  // 1 or W
};

inline constexpr int32_t kWidth128 = 4;
inline constexpr int32_t kWidth256 = 8;

// out[j] = k[0] * stream[from + j], then + k[i] * stream[from + i + j] for
// i = 1 .. taps - 1 in that order, every product and sum rounded to float,
// for j = 0 .. n - 1. Writes exactly out[0 .. n - 1], at any alignment.
// Reads stream[from .. from + taps + n + W - 2] (W = 4 or 8), which the caller
// keeps inside the copies' storage.
// Writes in[0 .. n-1] to stream[at .. at + n - 1] in every copy (view.base is
// the caller's writable storage). Copy 0 first, then each other copy in
// aligned vectors read back from copy 0: that also rewrites up to W - 1
// positions before `at` with what copy 0 holds there, and leaves scratch in up
// to W - 1 positions after the new samples. Needs at >= W - 1 and spare room
// behind the stream.
void append128(StreamView view, std::ptrdiff_t at, const float* in, int32_t n) noexcept;
void append256(StreamView view, std::ptrdiff_t at, const float* in, int32_t n) noexcept;

void convolve128(const float* k, int32_t taps, StreamView view, std::ptrdiff_t from, float* out,
                 int32_t n) noexcept;
void convolve256(const float* k, int32_t taps, StreamView view, std::ptrdiff_t from, float* out,
                 int32_t n) noexcept;

}  // namespace tapwell::kernels
