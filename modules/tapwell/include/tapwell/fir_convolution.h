// The input history of the sinc filters and the block convolution over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tapwell {

// Vector width of the convolution: 128-bit runs on every x86-64 processor,
// 256-bit where the processor and the operating system support AVX.
enum class ConvolutionPath : int32_t { vector128, vector256 };

// Whether this processor runs the 256-bit path.
bool wideConvolutionSupported() noexcept;
// For tests: with false, histories laid out from then on take the 128-bit
// path even where the 256-bit one would run. Default true.
void allowWideConvolution(bool allowed) noexcept;
// The path the next `reset` chooses.
ConvolutionPath preferredConvolutionPath() noexcept;

// The last `taps` input samples of a filter and the convolution of each new
// sub-block with its kernel:
//
//   out[j] = k[0] * x[j - N], then + k[i] * x[j - N + i] for i = 1 .. N - 1,
//
// one sum per output sample in tap order, every product and sum rounded to
// float, no fused multiply-add. The input at the output's own position never
// contributes; tap N - 1 acts on the sample just before it.
//
// Storage: for kernels of 128 taps and more (and blocks of 32 samples and
// more) the history keeps one copy of its input stream per vector lane, each
// shifted by one sample, so that every vector load of the kernels is aligned;
// otherwise the kernels read one copy with unaligned loads. New input is appended behind the kept samples; only when
// the storage runs out are the last N samples moved back to its front. Loads
// of the last, partial vector reach up to seven samples past the newest input;
// those stay inside the storage (spare entries behind the stream) and reach
// only lanes that are never stored.
class FirHistory {
public:
    FirHistory() = default;
    // Copies would lose the storage's alignment; the filters never copy it.
    FirHistory(const FirHistory&) = delete;
    FirHistory& operator=(const FirHistory&) = delete;
    FirHistory(FirHistory&&) noexcept = default;
    FirHistory& operator=(FirHistory&&) noexcept = default;

    // Design time (allocates): lays the history out for `taps` taps (a multiple
    // of 4, 4 to kMaxTaps) and sub-blocks of up to `blockSize` samples in one
    // piece, every earlier input sample 0.0, on the preferred path.
    void reset(int32_t taps, int32_t blockSize);

    // Audio path: filters in[0 .. n-1] into out[0 .. n-1] with `kernel`
    // (taps() entries) and keeps the last taps() input samples. Writes exactly
    // n samples, whatever the alignment of `out`; `in` and `out` may be the
    // same buffer. A sub-block longer than the history's room is filtered in
    // pieces, with the same bits. n <= 0 changes nothing. Before the first
    // reset the output is silence and no kernel is read. Allocates nothing.
    void convolve(const float* kernel, const float* in, float* out, int32_t n) noexcept;

    int32_t taps() const noexcept { return taps_; }
    // taps() plus the block size given to the last reset (a negative one
    // counts as 0, the sum stops at the int32 maximum); 0 before the first.
    int32_t length() const noexcept { return length_; }
    // Longest piece filtered in one pass.
    int32_t room() const noexcept { return room_; }
    ConvolutionPath path() const noexcept { return path_; }
    // 1, or one per vector lane (see Storage above).
    int32_t copies() const noexcept { return copies_; }

    // The longest kernel, bounded by memory alone: 2^20 taps keep 4 MiB of
    // kernel and, with one shifted copy per lane of the 256-bit path, about
    // 64 MiB of history, and every size derived from it stays far inside
    // int32 (the window of taps + room, the stream's end at twice that).
    // Beyond it the length is clamped; below it, an allocation that fails
    // leaves the filter silent.
    static constexpr int32_t kMaxTaps = 1 << 20;
    // Bounds of the room: a block size reported as 0 still gets a useful one,
    // and an enormous one does not make the storage enormous.
    static constexpr int32_t kMinRoom = 256;
    static constexpr int32_t kMaxRoom = 8192;

private:
    float* copyBase(int32_t copy) noexcept { return storage_.data() + origin_ + copy * stride_; }
    void appendInput(const float* in, int32_t n) noexcept;
    void moveToFront() noexcept;

    std::vector<float> storage_;
    std::size_t origin_ = 0;     // index of copy 0 in storage_, 64-byte aligned
    std::ptrdiff_t stride_ = 0;  // floats from one copy to the next, a multiple of 16
    int32_t copies_ = 0;
    int32_t taps_ = 0;           // 0 until the first reset
    int32_t length_ = 0;
    int32_t room_ = 0;
    std::ptrdiff_t end_ = 0;     // a pass needs start_ + taps_ + piece <= end_
    std::ptrdiff_t start_ = 0;   // stream position of the oldest kept sample
    ConvolutionPath path_ = ConvolutionPath::vector128;
};

}  // namespace tapwell
