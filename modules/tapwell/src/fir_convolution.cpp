#include "tapwell/fir_convolution.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "fir_kernels.h"
#include "processor_features.h"

namespace tapwell {

namespace {

// One path's kernels.
struct Kernels {
    ConvolutionPath path;
    int32_t width;  // floats per vector
    void (*filter)(const float* k, int32_t taps, float* linear, float* rows, std::ptrdiff_t from, const float* in,
                   float* out, int32_t n) noexcept;
    void (*refreshRows)(const float* linear, float* rows, std::ptrdiff_t first, std::ptrdiff_t last) noexcept;
    decltype(filter) partial;
    decltype(filter) decimated;      // null where the path has no decimated form
    decltype(filter) decimatedSums;  // null where the path has no decimated partial sums
};

constexpr Kernels kKernels128{ConvolutionPath::vector128, kernels::kWidth128, &kernels::filter128, nullptr,
                              &kernels::partial128, nullptr, nullptr};
constexpr Kernels kKernels256{ConvolutionPath::vector256, kernels::kWidth256, &kernels::filter256,
                              &kernels::refreshRows256, &kernels::partial256, nullptr, nullptr};
constexpr Kernels kKernels512{ConvolutionPath::vector512, kernels::kWidth512, &kernels::filter512,
                              &kernels::refreshRows512, &kernels::partial512,
                              &kernels::decimated512, &kernels::decimatedSums512};

const Kernels& kernelsFor(ConvolutionPath path) noexcept {
    switch (path) {
        case ConvolutionPath::vector512: return kKernels512;
        case ConvolutionPath::vector256: return kKernels256;
        case ConvolutionPath::vector128: break;
    }
    return kKernels128;
}

// Read once at load, so the audio path never meets a guarded initialisation.
const processor::VectorUnits kUnits = processor::detectVectorUnits();

constexpr int32_t kChooseBySize = -1;
std::atomic<int32_t> forcedPath{kChooseBySize};
std::atomic<int32_t> forcedForm{kChooseBySize};

// Partial sums for blocks of up to N / 8 samples, but at least 4 and at most
// 16 (measured on a Zen 5 core): beyond that the direct form has sums enough
// to keep the adders busy, while the partial sums lose a growing share of
// each pass to the masked lanes at the edges of the block.
constexpr int32_t kPartialAlwaysUpTo = 4;
constexpr int32_t kPartialNeverBeyond = 16;
// Beyond this length their tables (the kernel once, with unaligned loads,
// from a few hundred taps on) no longer stay near the core; but for blocks
// of one sample, where the direct form runs a single chain of N adds, they
// pay at any length.
constexpr int32_t kPartialUpToTaps = 4096;

// The decimated form where the 512-bit path runs, for blocks of at least one
// whole chunk (measured on a Zen 5 core): a shorter block still pays for a
// chunk of 64 outputs. Below 16 taps its bookkeeping outweighs the loads it
// saves.
constexpr int32_t kDecimatedFromBlock = 64;
constexpr int32_t kDecimatedFromTaps = 16;

// The decimated sums where the 512-bit path runs (measured on a Zen 5 core):
// from 256 taps on, for blocks from decimatedSumsFrom (16 samples, 8 from 384
// taps, 4 from 1024, 2 beyond kPartialUpToTaps) up to N / 16, at most 48 below
// 2048 taps and 63 from there on (the decimated form takes over at a chunk).
// Shorter kernels and blocks keep the partial sums, whose vectors of
// consecutive sums waste fewer lanes where sums begin or complete (the
// groups of 64 holding those take masks and spare lanes).
constexpr int32_t kDecimatedSumsFromTaps = 256;
constexpr int32_t decimatedSumsFrom(int32_t taps) {
    return taps > kPartialUpToTaps ? 2 : taps >= 1024 ? 4 : taps >= 384 ? 8 : 16;
}
constexpr int32_t decimatedSumsUpTo(int32_t taps) { return std::min(taps / 16, taps >= 2048 ? 63 : 48); }

constexpr std::ptrdiff_t roundUp(std::ptrdiff_t value, std::ptrdiff_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

constexpr std::ptrdiff_t kAlignFloats = 16;  // 64 bytes: stream and rows start on cache lines

// Where the oldest kept sample sits after a reset or a move: at least W, so
// appending can refresh the W - 1 rows before the new samples (and the rows
// refreshed with them before those), and where the next new sample starts a
// group of 16, so that blocks of a multiple of 16 samples refresh whole
// groups of rows.
constexpr std::ptrdiff_t frontFor(int32_t taps) {
    constexpr std::ptrdiff_t group = kernels::kWidth512;
    return group + (group - taps % group) % group;
}

// Whether the 512-bit path beats the 256-bit one for this kernel and block
// (measured on a Zen 5 core; an unknown block size counts as the smallest
// room). A short block has few sums, which wait on the adder whatever the
// width: up to 16 samples the 512-bit path has one or two sums running and
// the 256-bit one two or three; a very short kernel gives the wider vectors
// too little work per sample for their bookkeeping.
bool widestPays(int32_t taps, int32_t blockSize) noexcept {
    const int32_t block = blockSize > 0 ? blockSize : FirHistory::kMinRoom;
    if (block < 16) return false;
    if (block < 32) return taps >= 64;
    return taps >= 32 || block >= 128;
}

// The history keeps rows when aligned loads gain the kernels more than the W
// stores of every input sample cost: from 128 taps on (below, there is too
// little work per sample), unless the blocks are so short that the kernels
// wait on the adder rather than on loads.
constexpr int32_t kRowsFromTaps = 128;
constexpr int32_t kRowsFromBlock = 32;

}  // namespace

bool convolutionPathSupported(ConvolutionPath path) noexcept {
    switch (path) {
        case ConvolutionPath::vector128: return true;
        case ConvolutionPath::vector256: return kUnits.avx;
        case ConvolutionPath::vector512: return kUnits.avx512f;
    }
    return false;
}

ConvolutionPath widestConvolutionPath() noexcept {
    if (kUnits.avx512f) return ConvolutionPath::vector512;
    if (kUnits.avx) return ConvolutionPath::vector256;
    return ConvolutionPath::vector128;
}

ConvolutionPath preferredConvolutionPath(int32_t taps, int32_t blockSize) noexcept {
    const int32_t forced = forcedPath.load(std::memory_order_relaxed);
    if (forced != kChooseBySize && convolutionPathSupported(static_cast<ConvolutionPath>(forced)))
        return static_cast<ConvolutionPath>(forced);
    const ConvolutionPath widest = widestConvolutionPath();
    if (widest == ConvolutionPath::vector512 && !widestPays(taps, blockSize)) return ConvolutionPath::vector256;
    return widest;
}

void forceConvolutionPath(ConvolutionPath path) noexcept {
    forcedPath.store(static_cast<int32_t>(path), std::memory_order_relaxed);
}

void chooseConvolutionPathBySize() noexcept { forcedPath.store(kChooseBySize, std::memory_order_relaxed); }

ConvolutionForm preferredConvolutionForm(int32_t taps, int32_t blockSize) noexcept {
    const int32_t forced = forcedForm.load(std::memory_order_relaxed);
    if (forced != kChooseBySize) return static_cast<ConvolutionForm>(forced);
    if (taps >= kDecimatedSumsFromTaps && blockSize >= decimatedSumsFrom(taps) &&
        blockSize <= decimatedSumsUpTo(taps) && widestConvolutionPath() == ConvolutionPath::vector512)
        return ConvolutionForm::decimatedSums;
    const int32_t upTo = std::clamp(taps / 8, kPartialAlwaysUpTo, kPartialNeverBeyond);
    if (blockSize > 0 && blockSize <= upTo && (taps <= kPartialUpToTaps || blockSize == 1))
        return ConvolutionForm::partialSums;
    if (blockSize >= kDecimatedFromBlock && taps >= kDecimatedFromTaps &&
        widestConvolutionPath() == ConvolutionPath::vector512)
        return ConvolutionForm::decimated;
    return ConvolutionForm::direct;
}

void forceConvolutionForm(ConvolutionForm form) noexcept {
    forcedForm.store(static_cast<int32_t>(form), std::memory_order_relaxed);
}

void chooseConvolutionFormBySize() noexcept { forcedForm.store(kChooseBySize, std::memory_order_relaxed); }

// The split streams are sized for the largest window (fir_kernels.h).
static_assert(kernels::decimatedStride(0) * kernels::kDecimation >=
              frontFor(0) + 2 * FirHistory::kMaxRoom + 2 * kernels::kWidth512 + 128);
static_assert(FirHistory::kMaxRoom == 8192 && FirHistory::kSlack <= FirHistory::kMaxRoom);

namespace {
bool keepsSums(ConvolutionForm form) {
    return form == ConvolutionForm::partialSums || form == ConvolutionForm::decimatedSums;
}
}  // namespace

void FirHistory::reset(int32_t taps, int32_t blockSize) {
    // The partial sums need the kernel; without one, the direct form.
    const ConvolutionForm form = preferredConvolutionForm(taps, blockSize);
    layOut(taps, blockSize, keepsSums(form) ? ConvolutionForm::direct : form, nullptr);
}

void FirHistory::reset(int32_t taps, int32_t blockSize, const float* kernel) {
    const ConvolutionForm form = preferredConvolutionForm(taps, blockSize);
    layOut(taps, blockSize, keepsSums(form) && !kernel ? ConvolutionForm::direct : form, kernel);
}

// `kernel` is read only for the partial sums. The decimated form falls back
// to the direct one, the decimated sums to the partial sums, on a path that
// has none.
void FirHistory::layOut(int32_t taps, int32_t blockSize, ConvolutionForm form, const float* kernel) {
    const int32_t n = std::clamp(taps, int32_t{4}, kMaxTaps) & ~int32_t{3};
    const bool sums = keepsSums(form);
    // The partial sums keep the adders busy at any block length, so the
    // widest path pays as it does for long blocks (by a nanosecond or two
    // less than that only with kernels of 8 taps); so does the decimated
    // form, which only that path has.
    const Kernels& chosen = kernelsFor(
        preferredConvolutionPath(n, sums || form == ConvolutionForm::decimated ? kMaxRoom : blockSize));
    const std::ptrdiff_t width = chosen.width;
    const bool decimated = form == ConvolutionForm::decimated && chosen.decimated != nullptr;
    const bool decimatedSums = form == ConvolutionForm::decimatedSums && chosen.decimatedSums != nullptr;
    const bool partial = sums && !decimatedSums;
    const bool shortBlocks = blockSize > 0 && blockSize < kRowsFromBlock;
    const bool withRows =
        !decimated && chosen.path != ConvolutionPath::vector128 && n >= kRowsFromTaps && !shortBlocks;
    const int32_t room = std::clamp(blockSize, kMinRoom, kMaxRoom);
    const std::ptrdiff_t front = sums ? 0 : frontFor(n);
    const std::ptrdiff_t end = front + n + room + std::max(room, kSlack);
    // Spare entries behind the stream: refreshing the last rows reads up to
    // 2W - 2 past the end and writes up to W - 1 rows past it; the loads of a
    // partial last vector reach less far. The sums' last vector reaches
    // W - 1 past the end, their last group of 64 up to 63.
    const std::ptrdiff_t linearLength = decimatedSums ? roundUp(end, kernels::kSumGroup) + kernels::kSumGroup
                                                      : roundUp(end + 2 * width, kAlignFloats);
    const std::ptrdiff_t rowsLength =
        decimatedSums ? roundUp(kernels::decimatedSumTableLength(n), kAlignFloats)
        : partial ? roundUp((1 + kernels::partialCopies(width, n)) * kernels::partialTableLength(width, n), kAlignFloats)
                : withRows  ? width * (end + width)
                : decimated ? kernels::kDecimation * kernels::decimatedStride(n)
                            : 0;
    // A redesign of the same size or smaller (a new cutoff, automated)
    // reuses the storage and allocates nothing; a larger one changes
    // nothing before its allocation has succeeded.
    const auto needed = static_cast<std::size_t>(linearLength + rowsLength + kAlignFloats);
    const bool reused = storage_.size() >= needed;
    if (!reused) {
        std::vector<float> storage(needed, 0.0f);
        storage_ = std::move(storage);  // the buffer stays where it is
    }
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    const std::ptrdiff_t origin =
        (roundUp(static_cast<std::ptrdiff_t>(address), 64) - static_cast<std::ptrdiff_t>(address)) /
        static_cast<std::ptrdiff_t>(sizeof(float));
    linear_ = storage_.data() + origin;
    rows_ = withRows || sums || decimated ? linear_ + linearLength : nullptr;
    if (reused && !sums) {
        // A silent past is read only from the window of n samples at the
        // front: the stream, its rows and its entries in the split streams.
        // Behind it everything is appended before it is read, or reaches
        // only lanes that are never stored, so what an automated cutoff's
        // redesigns clear is a few kilobytes, not the whole storage. (The
        // partial sums and their tables are written whole below.)
        const std::ptrdiff_t past = front + n;
        std::fill(linear_, linear_ + past, 0.0f);
        if (withRows) std::fill(rows_, rows_ + width * past, 0.0f);
        if (decimated) {
            const std::ptrdiff_t stride = kernels::decimatedStride(n);
            for (std::ptrdiff_t s = 0; s < kernels::kDecimation; ++s)
                std::fill(rows_ + s * stride, rows_ + s * stride + past / kernels::kDecimation + 1, 0.0f);
        }
    }
    filter_ = decimatedSums ? chosen.decimatedSums
              : partial     ? chosen.partial
              : decimated   ? chosen.decimated
                            : chosen.filter;
    refreshRows_ = chosen.refreshRows;
    path_ = chosen.path;
    form_ = decimatedSums ? ConvolutionForm::decimatedSums
            : partial     ? ConvolutionForm::partialSums
            : decimated   ? ConvolutionForm::decimated
                          : ConvolutionForm::direct;
    taps_ = n;
    length_ = static_cast<int32_t>(std::min<int64_t>(int64_t{n} + std::max(blockSize, int32_t{0}),
                                                     std::numeric_limits<int32_t>::max()));
    room_ = room;
    end_ = end;
    start_ = front;
    sumsLength_ = linearLength;
    if (decimatedSums) {
        kernels::buildDecimatedSumTables(kernel, n, rows_);
        startSums(kernel);
    } else if (partial) {
        kernels::buildPartialTables(width, kernel, n, rows_);
        startSums(kernel);
    }
}

// The sums of the N outputs after a reset already hold the products of the
// silent input before it: output u's first N - u taps each multiply a +0,
// and their sum in tap order is computed here as the direct form does (it
// is -0 only where every one of those taps has its sign bit set, NaN from a
// tap that is not finite). Every later sum starts from -0.
void FirHistory::startSums(const float* kernel) noexcept {
    std::fill(linear_, linear_ + sumsLength_, -0.0f);
    float sum = -0.0f;
    for (int32_t a = 1; a <= taps_; ++a) {
        sum = sum + kernel[a - 1] * 0.0f;
        const std::ptrdiff_t s = start_ + taps_ - a;
        linear_[form_ == ConvolutionForm::decimatedSums ? kernels::decimatedSumAt(s) : s] = sum;
    }
}

FirHistory& FirHistory::operator=(FirHistory&& other) noexcept {
    if (this == &other) return *this;
    storage_ = std::move(other.storage_);
    filter_ = std::exchange(other.filter_, nullptr);
    refreshRows_ = std::exchange(other.refreshRows_, nullptr);
    linear_ = std::exchange(other.linear_, nullptr);
    rows_ = std::exchange(other.rows_, nullptr);
    taps_ = std::exchange(other.taps_, 0);
    length_ = std::exchange(other.length_, 0);
    room_ = std::exchange(other.room_, 0);
    end_ = std::exchange(other.end_, 0);
    start_ = std::exchange(other.start_, 0);
    path_ = std::exchange(other.path_, ConvolutionPath::vector128);
    form_ = std::exchange(other.form_, ConvolutionForm::direct);
    sumsLength_ = std::exchange(other.sumsLength_, 0);
    other.storage_.clear();
    return *this;
}

void FirHistory::moveToFront() noexcept {
    if (form_ == ConvolutionForm::decimatedSums) {
        // Whole groups, so that every sum keeps its place in its group.
        const std::ptrdiff_t from = start_ & ~(kernels::kSumGroup - 1);
        const std::ptrdiff_t to = roundUp(start_ + taps_, kernels::kSumGroup);
        std::memmove(linear_, linear_ + from, static_cast<std::size_t>(to - from) * sizeof(float));
        std::fill(linear_ + (to - from), linear_ + sumsLength_, -0.0f);
        start_ -= from;
        return;
    }
    if (form_ == ConvolutionForm::partialSums) {
        std::memmove(linear_, linear_ + start_, static_cast<std::size_t>(taps_) * sizeof(float));
        std::fill(linear_ + taps_, linear_ + sumsLength_, -0.0f);
        start_ = 0;
        return;
    }
    if (form_ == ConvolutionForm::decimated) {
        // A move by a multiple of 4 keeps each sample in its split stream
        // (the front up to 3 further on, which the slack behind the window
        // covers).
        const std::ptrdiff_t front = frontFor(taps_) + ((start_ - frontFor(taps_)) & (kernels::kDecimation - 1));
        std::memmove(linear_ + front, linear_ + start_, static_cast<std::size_t>(taps_) * sizeof(float));
        const std::ptrdiff_t stride = kernels::decimatedStride(taps_);
        const std::ptrdiff_t first = start_ / kernels::kDecimation;
        const std::ptrdiff_t entries = (start_ + taps_ - 1) / kernels::kDecimation - first + 1;
        for (std::ptrdiff_t s = 0; s < kernels::kDecimation; ++s)
            std::memmove(rows_ + s * stride + front / kernels::kDecimation, rows_ + s * stride + first,
                         static_cast<std::size_t>(entries) * sizeof(float));
        start_ = front;
        return;
    }
    const std::ptrdiff_t front = frontFor(taps_);
    std::memmove(linear_ + front, linear_ + start_, static_cast<std::size_t>(taps_) * sizeof(float));
    if (rows_) {
        // The rows up to the newest sample; the next append refreshes the
        // last W - 1 of them again.
        refreshRows_(linear_, rows_, front, front + taps_ - 1);
    }
    start_ = front;
}

void FirHistory::convolvePieces(const float* kernel, const float* in, float* out, int32_t n) noexcept {
    while (n > 0) {
        const int32_t piece = std::min(n, room_);
        if (start_ + taps_ + piece > end_) moveToFront();
        filter_(kernel, taps_, linear_, rows_, start_, in, out, piece);
        start_ += piece;
        in += piece;
        out += piece;
        n -= piece;
    }
}

namespace kernels {

void buildPartialTables(std::ptrdiff_t width, const float* kernel, int32_t taps, float* tables) noexcept {
    const std::ptrdiff_t length = partialTableLength(width, taps);
    const std::ptrdiff_t pad = kPartialPadVectors * width;
    const float set = std::bit_cast<float>(~uint32_t{0});
    // Entry j: reversed tap d = j - pad, padding outside 0 .. taps - 1
    // (never given to a sum: the validity table masks it).
    if (width == kWidth512) {
        // Masks whole, bit l of word j for entry j + l.
        auto* words = reinterpret_cast<unsigned char*>(tables);
        for (std::ptrdiff_t j = 0; j < length; ++j) {
            const std::ptrdiff_t from = std::clamp<std::ptrdiff_t>(pad - j, 0, width);
            const std::ptrdiff_t to = std::clamp<std::ptrdiff_t>(pad + taps - j, 0, width);
            const auto mask = static_cast<uint16_t>(from < to ? ((1u << to) - 1u) & ~((1u << from) - 1u) : 0u);
            std::memcpy(words + 2 * j, &mask, sizeof mask);
        }
    } else {
        std::fill(tables, tables + pad, 0.0f);
        std::fill(tables + pad, tables + pad + taps, set);
        std::fill(tables + pad + taps, tables + length, 0.0f);
    }
    for (std::ptrdiff_t c = 0; c < partialCopies(width, taps); ++c) {
        float* copy = tables + length * (1 + c);
        std::fill(copy, copy + pad - c, 0.0f);
        for (std::ptrdiff_t d = 0; d < taps; ++d) copy[pad - c + d] = kernel[taps - 1 - d];
        std::fill(copy + pad - c + taps, copy + length, 0.0f);
    }
}

void buildDecimatedSumTables(const float* kernel, int32_t taps, float* tables) noexcept {
    const std::ptrdiff_t length = decimatedSumStreamLength(taps);
    auto* words = reinterpret_cast<unsigned char*>(tables);
    // Entry e stands for reversed tap d = e - kSumPad.
    for (std::ptrdiff_t e = 0; e < kDecimation * length; ++e) {
        uint32_t mask = 0;
        for (std::ptrdiff_t l = 0; l < 16; ++l) {
            const std::ptrdiff_t d = e - kSumPad + kDecimation * l;
            if (d >= 0 && d < taps) mask |= 1u << l;
        }
        const auto word = static_cast<uint16_t>(mask);
        std::memcpy(words + 2 * e, &word, sizeof word);
    }
    float* streams = tables + 2 * length;
    for (std::ptrdiff_t p = 0; p < kDecimation; ++p) {
        for (std::ptrdiff_t m = 0; m < length; ++m) {
            const std::ptrdiff_t d = kDecimation * m + p - kSumPad;
            streams[p * length + m] = d >= 0 && d < taps ? kernel[taps - 1 - d] : 0.0f;
        }
    }
}

}  // namespace kernels

void FirHistory::convolveSilence(float* out, int32_t n) noexcept { std::fill(out, out + n, 0.0f); }

}  // namespace tapwell
