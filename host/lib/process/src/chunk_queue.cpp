/*
 * Passes slots round a ring with two semaphores, one counting empty slots and one counting full
 * ones. Each position is touched by its own thread alone; releasing full_ after the span is stored
 * is what makes span and samples visible to the consumer. Closing wakes a waiter on either side,
 * which then sees closed_ and gets null.
 */
#include "chunk_queue.h"

#include <cstdlib>
#include <new>

namespace ovmhost {

namespace {
constexpr std::size_t kLine = 16;  // samples in 64 bytes
}

void ChunkQueue::Free::operator()(float* p) const noexcept { std::free(p); }

ChunkQueue::ChunkQueue(int32_t slots, std::size_t samplesPerSlot)
    : slots_(static_cast<uint64_t>(slots)),
      stride_((samplesPerSlot + 4 + kLine - 1) / kLine * kLine),
      spans_(static_cast<std::size_t>(slots)),
      empty_(slots),
      full_(0) {
    // The stride is a multiple of 16 samples, 112 for 100 per slot, so the size is a multiple of
    // the alignment too.
    const std::size_t bytes = static_cast<std::size_t>(slots) * stride_ * sizeof(float);
    // Not cleared: every sample is written before it is read.
    samples_.reset(static_cast<float*>(std::aligned_alloc(kLine * sizeof(float), bytes)));
    if (!samples_) throw std::bad_alloc();
}

float* ChunkQueue::acquireEmpty() {
    empty_.acquire();
    if (closed_.load(std::memory_order_acquire)) return nullptr;
    return slot(producedAt_);
}

void ChunkQueue::pushFull(ChunkSpan span) {
    spans_[producedAt_ % slots_] = span;
    ++producedAt_;
    full_.release();
}

const float* ChunkQueue::acquireFull(ChunkSpan& span) {
    full_.acquire();
    if (closed_.load(std::memory_order_acquire)) return nullptr;
    span = spans_[consumedAt_ % slots_];
    return slot(consumedAt_);
}

void ChunkQueue::releaseEmpty() {
    ++consumedAt_;
    empty_.release();
}

void ChunkQueue::close() {
    if (closed_.exchange(true, std::memory_order_acq_rel)) return;
    // Each side has at most one waiter.
    empty_.release();
    full_.release();
}

}  // namespace ovmhost
