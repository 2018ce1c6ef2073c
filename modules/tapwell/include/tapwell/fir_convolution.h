// The input history of the sinc filters and the block convolution over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tapwell {

// Vector width of the convolution: 128-bit runs on every x86-64 processor,
// 256-bit where the processor and the operating system support AVX, 512-bit
// where they support AVX-512F.
enum class ConvolutionPath : int32_t { vector128, vector256, vector512 };

// Whether this processor runs `path`.
bool convolutionPathSupported(ConvolutionPath path) noexcept;
// The widest path this processor runs.
ConvolutionPath widestConvolutionPath() noexcept;
// The path a history laid out now for `taps` taps and blocks of `blockSize`
// takes: the forced one (below), or else the widest this processor runs that
// pays at that size.
ConvolutionPath preferredConvolutionPath(int32_t taps, int32_t blockSize) noexcept;
// For tests and benchmarks: histories laid out from then on take `path`
// wherever the processor runs it (elsewhere they choose as before), until
// chooseConvolutionPathBySize(), the default, undoes it.
void forceConvolutionPath(ConvolutionPath path) noexcept;
void chooseConvolutionPathBySize() noexcept;

// How the sums are formed; every form gives the same bits.
//   direct: each output's whole sum from the kept input, when its sub-block
//     arrives. A sub-block of n outputs has only n / W independent sums, so
//     short blocks wait on the adder's latency (a block of one sample runs
//     one chain of N dependent adds).
//   partialSums: a sum for each of the next N outputs, kept between
//     sub-blocks; every input adds its N products to the sums it reaches as
//     it arrives, and each output is complete before its own sample comes.
//     The N additions of one input are independent, so the work runs at the
//     adders' throughput at any block length; it needs the kernel at reset.
//   decimated: the direct form over chunks of 4 W outputs held as 4 vectors
//     of every fourth output, read from the input split into every fourth
//     sample: each vector reads at a tap what the next one read at the tap
//     before, so a tap loads one vector instead of four, where the direct
//     form waits on loads. The 512-bit path only (elsewhere it is the direct
//     form); a block not a multiple of 4 W computes spare outputs, one
//     shorter than 4 W takes the direct form's walk.
//   decimatedSums: the partial sums kept in groups of 4 W, each as 4
//     vectors of every fourth sum: each vector takes at an input the kernel
//     vector the one before it took at the input before, so an input loads
//     one vector of the kernel per group instead of four, where the partial
//     sums wait on loads. The 512-bit path only (elsewhere it is the
//     partial-sum form); it needs the kernel as the partial sums do.
enum class ConvolutionForm : int32_t { direct, partialSums, decimated, decimatedSums };
// The form a history reset now takes for `taps` taps and blocks of
// `blockSize`: the forced one, or else the one that pays there (a reset
// without a kernel takes the direct form instead of either kind of partial
// sums).
ConvolutionForm preferredConvolutionForm(int32_t taps, int32_t blockSize) noexcept;
// For tests and benchmarks, as forceConvolutionPath.
void forceConvolutionForm(ConvolutionForm form) noexcept;
void chooseConvolutionFormBySize() noexcept;

// The last `taps` input samples of a filter and the convolution of each new
// sub-block with its kernel:
//
//   out[j] = k[0] * x[j - N], then + k[i] * x[j - N + i] for i = 1 .. N - 1,
//
// one sum per output sample in tap order, every product and sum rounded to
// float, no fused multiply-add. The input at the output's own position never
// contributes; tap N - 1 acts on the sample just before it.
//
// Storage: the input stream in one copy and, for kernels long enough (and
// blocks not too short, see alignedRows), also as rows of one vector each, row
// q holding samples q .. q + W - 1 (W floats per vector), so that every
// vector load of the kernels is aligned. New input is appended behind the kept
// samples; only when the storage runs out are the last N samples moved back to
// its front. Loads of the last, partial vector reach up to W - 2 samples past
// the newest input; those stay inside the storage (spare entries behind the
// stream) and reach only lanes that are never stored.
//
// With partial sums (see ConvolutionForm) the storage holds the sums of the
// next N outputs instead, behind them -0.0 for the ones not begun, and the
// kernel's tables; the inputs themselves are not kept. The decimated sums
// are the same sums, each group of 4 W in its own order. The decimated form
// keeps the stream without rows and, behind it, the input once more split
// into four streams of every fourth sample, whose loads reach up to 66
// samples past the newest input (spare entries, lanes never stored).
class FirHistory {
public:
    FirHistory() = default;
    // Copies would lose the storage's alignment; the filters never copy it.
    // A move takes the storage along and leaves the source as a history before
    // its first reset.
    FirHistory(const FirHistory&) = delete;
    FirHistory& operator=(const FirHistory&) = delete;
    FirHistory(FirHistory&& other) noexcept { *this = std::move(other); }
    FirHistory& operator=(FirHistory&& other) noexcept;

    // Design time (allocates): lays the history out for `taps` taps (a multiple
    // of 4, 4 to kMaxTaps) and sub-blocks of up to `blockSize` samples in one
    // piece, every earlier input sample 0.0, on preferredConvolutionPath, in
    // preferredConvolutionForm but for partial sums (direct instead).
    void reset(int32_t taps, int32_t blockSize);
    // The same, for filtering with `kernel` (taps entries, the first taps()
    // of them used; null counts as none given) until the next reset: takes
    // preferredConvolutionForm, and with partial sums copies the kernel,
    // which convolve then uses in place of the one it is passed (pass the
    // same kernel all the same: the direct form reads it). Same bits as the
    // reset above followed by convolve with `kernel`.
    void reset(int32_t taps, int32_t blockSize, const float* kernel);

    // Audio path: filters in[0 .. n-1] into out[0 .. n-1] with `kernel`
    // (taps() entries) and keeps the last taps() input samples. Writes exactly
    // n samples, whatever the alignment of `out`; `in` and `out` may be the
    // same buffer. A sub-block longer than the history's room is filtered in
    // pieces, with the same bits. n <= 0 changes nothing. Before the first
    // reset the output is silence and no kernel is read. Allocates nothing.
    void convolve(const float* kernel, const float* in, float* out, int32_t n) noexcept {
        // The common case inline, a sub-block that fits the room with no move:
        // one call into the kernels.
        if (n > 0 && n <= room_ && start_ + taps_ + n <= end_) {
            filter_(kernel, taps_, linear_, rows_, start_, in, out, n);
            start_ += n;
        } else if (n > 0) {
            if (taps_ == 0)
                convolveSilence(out, n);
            else
                convolvePieces(kernel, in, out, n);
        }
    }

    int32_t taps() const noexcept { return taps_; }
    // taps() plus the block size given to the last reset (a negative one
    // counts as 0, the sum stops at the int32 maximum); 0 before the first.
    int32_t length() const noexcept { return length_; }
    // Longest piece filtered in one pass.
    int32_t room() const noexcept { return room_; }
    ConvolutionPath path() const noexcept { return path_; }
    ConvolutionForm form() const noexcept { return form_; }
    // Whether the kernels read rows (see Storage above) rather than the stream.
    bool alignedRows() const noexcept { return form_ == ConvolutionForm::direct && rows_ != nullptr; }

    // The longest kernel, bounded by memory alone: 2^20 taps keep 4 MiB of
    // kernel and, with the 16-float rows of the 512-bit path, about 69 MiB of
    // history, and every size derived from it stays far inside int32 (the
    // window of taps + room, the stream's end a little beyond).
    // Beyond it the length is clamped; below it, an allocation that fails
    // leaves the filter silent.
    static constexpr int32_t kMaxTaps = 1 << 20;
    // Bounds of the room: a block size reported as 0 still gets a useful one,
    // and an enormous one does not make the storage enormous.
    static constexpr int32_t kMinRoom = 256;
    static constexpr int32_t kMaxRoom = 8192;

    // Beyond the window of taps + room samples the stream has room for at
    // least this many more (or room more, if larger), so the kept samples
    // move back to the front at most once every kSlack samples: each move
    // costs about what appending taps samples does.
    static constexpr int32_t kSlack = 2048;

private:
    void layOut(int32_t taps, int32_t blockSize, ConvolutionForm form, const float* kernel);
    void moveToFront() noexcept;
    void startSums(const float* kernel) noexcept;
    void convolvePieces(const float* kernel, const float* in, float* out, int32_t n) noexcept;
    static void convolveSilence(float* out, int32_t n) noexcept;

    // The path's kernels (see fir_kernels.h).
    using FilterFunction = void (*)(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from,
                                    const float* in, float* out, int32_t n) noexcept;
    using RefreshFunction = void (*)(const float* linear, float* rows, std::ptrdiff_t first,
                                     std::ptrdiff_t last) noexcept;

    std::vector<float> storage_;
    FilterFunction filter_ = nullptr;         // null until the first reset
    RefreshFunction refreshRows_ = nullptr;
    // With partial sums, linear_ holds the sums and rows_ the kernel's tables
    // (see fir_kernels.h), start_ is the next output's sum. In the decimated
    // form rows_ holds the split streams.
    float* linear_ = nullptr;    // stream[0], in storage_, 64-byte aligned
    float* rows_ = nullptr;      // row 0, in storage_, 64-byte aligned; null without rows
    int32_t taps_ = 0;           // 0 until the first reset
    int32_t length_ = 0;
    int32_t room_ = 0;
    std::ptrdiff_t end_ = 0;     // a pass needs start_ + taps_ + piece <= end_
    std::ptrdiff_t start_ = 0;   // stream position of the oldest kept sample
    std::ptrdiff_t sumsLength_ = 0;  // floats of sums that moveToFront sets to -0 behind the kept ones
    ConvolutionPath path_ = ConvolutionPath::vector128;
    ConvolutionForm form_ = ConvolutionForm::direct;
};

}  // namespace tapwell
