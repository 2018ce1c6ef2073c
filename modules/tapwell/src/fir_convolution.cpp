#include "tapwell/fir_convolution.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "fir_kernels.h"

namespace tapwell {
namespace {

bool processorRunsAvx() noexcept {
    // Also checks that the operating system saves the 256-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

// Read once at load, so the audio path never meets a guarded initialisation.
const bool kAvxSupported = processorRunsAvx();
std::atomic<bool> wideAllowed{true};

constexpr std::ptrdiff_t roundUp(std::ptrdiff_t value, std::ptrdiff_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

constexpr std::ptrdiff_t kAlignFloats = 16;  // 64 bytes: copies start on cache lines

// The oldest kept sample never sits below this stream position, so stream[q]
// has a place x = q - s >= 0 in every copy s.
constexpr std::ptrdiff_t kFront = kernels::kWidth256;

// The history keeps one shifted copy per vector lane when aligned loads gain
// the kernels more than the extra stores of every input sample cost: from 128
// taps on (measured on a 256-bit core; below, there is too little work per
// sample), unless the blocks are so short that the kernels wait on the adder
// rather than on loads.
constexpr int32_t kShiftedCopiesFromTaps = 128;
constexpr int32_t kShiftedCopiesFromBlock = 32;

}  // namespace

bool wideConvolutionSupported() noexcept { return kAvxSupported; }

void allowWideConvolution(bool allowed) noexcept { wideAllowed.store(allowed, std::memory_order_relaxed); }

ConvolutionPath preferredConvolutionPath() noexcept {
    return kAvxSupported && wideAllowed.load(std::memory_order_relaxed) ? ConvolutionPath::vector256
                                                                         : ConvolutionPath::vector128;
}

void FirHistory::reset(int32_t taps, int32_t blockSize) {
    path_ = preferredConvolutionPath();
    taps_ = std::clamp(taps, int32_t{4}, kMaxTaps) & ~int32_t{3};
    const int32_t width = path_ == ConvolutionPath::vector256 ? kernels::kWidth256 : kernels::kWidth128;
    const bool shortBlocks = blockSize > 0 && blockSize < kShiftedCopiesFromBlock;
    copies_ = taps_ >= kShiftedCopiesFromTaps && !shortBlocks ? width : 1;
    length_ = static_cast<int32_t>(std::min<int64_t>(int64_t{taps_} + std::max(blockSize, int32_t{0}),
                                                     std::numeric_limits<int32_t>::max()));
    room_ = std::clamp(blockSize, kMinRoom, kMaxRoom);
    // Beyond the window of taps_ + room_ samples, as much again as the larger of
    // the two, so the kept samples move back to the front at most once every
    // max(taps_, room_) samples.
    end_ = kFront + taps_ + room_ + std::max(taps_, room_);
    // Spare entries behind the stream: the loads of a partial last vector and
    // the scratch that appending leaves reach up to width - 2 past end_.
    stride_ = roundUp(end_ + 2 * width, kAlignFloats);
    storage_.assign(static_cast<std::size_t>(stride_ * copies_ + kAlignFloats), 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    origin_ = (roundUp(static_cast<std::ptrdiff_t>(address), 64) - static_cast<std::ptrdiff_t>(address)) /
              static_cast<std::ptrdiff_t>(sizeof(float));
    start_ = kFront;
}

void FirHistory::appendInput(const float* in, int32_t n) noexcept {
    const kernels::StreamView view{copyBase(0), stride_, copies_};
    if (path_ == ConvolutionPath::vector256)
        kernels::append256(view, start_ + taps_, in, n);
    else
        kernels::append128(view, start_ + taps_, in, n);
}

void FirHistory::moveToFront() noexcept {
    for (int32_t copy = 0; copy < copies_; ++copy) {
        float* base = copyBase(copy) - copy;
        std::memmove(base + kFront, base + start_, static_cast<std::size_t>(taps_) * sizeof(float));
    }
    start_ = kFront;
}

void FirHistory::convolve(const float* kernel, const float* in, float* out, int32_t n) noexcept {
    if (n <= 0) return;
    if (taps_ == 0) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const kernels::StreamView view{storage_.data() + origin_, stride_, copies_};
    while (n > 0) {
        const int32_t piece = std::min(n, room_);
        if (start_ + taps_ + piece > end_) moveToFront();
        appendInput(in, piece);
        if (path_ == ConvolutionPath::vector256)
            kernels::convolve256(kernel, taps_, view, start_, out, piece);
        else
            kernels::convolve128(kernel, taps_, view, start_, out, piece);
        start_ += piece;
        in += piece;
        out += piece;
        n -= piece;
    }
}

}  // namespace tapwell
