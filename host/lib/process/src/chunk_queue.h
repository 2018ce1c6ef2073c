// Chunks of interleaved samples handed between two threads: the reader and
// the processing thread, or the processing thread and the writer. A fixed
// ring of slots, one producer and one consumer; a hand-over costs two
// semaphore operations per chunk and allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <vector>

namespace ovmhost {

// The frames of a slot that count, [begin, end); an end below 0 marks the
// last hand-over (the end of the stream, or a failure).
struct ChunkSpan {
    int64_t begin = 0;
    int64_t end = 0;

    bool last() const noexcept { return end < 0; }
};

class ChunkQueue {
public:
    // Each slot starts on a 64-byte boundary and has room for four more
    // samples behind `samplesPerSlot`, for plug-ins that store past the end
    // of a block.
    ChunkQueue(int32_t slots, std::size_t samplesPerSlot);
    ChunkQueue(const ChunkQueue&) = delete;
    ChunkQueue& operator=(const ChunkQueue&) = delete;

    // Producer: waits for a free slot to fill; null once closed.
    float* acquireEmpty();
    // Producer: hands over the slot just acquired.
    void pushFull(ChunkSpan span);

    // Consumer: waits for the next filled slot; null once closed.
    const float* acquireFull(ChunkSpan& span);
    // Consumer: gives the slot just read back to the producer.
    void releaseEmpty();

    // Wakes both sides; every acquire answers null from then on.
    void close();

private:
    struct Free {
        void operator()(float* p) const noexcept;
    };
    float* slot(uint64_t n) noexcept { return samples_.get() + (n % slots_) * stride_; }

    const uint64_t slots_;
    const std::size_t stride_;  // samples from one slot to the next
    std::unique_ptr<float[], Free> samples_;
    std::vector<ChunkSpan> spans_;
    std::counting_semaphore<> empty_;
    std::counting_semaphore<> full_;
    std::atomic<bool> closed_{false};
    uint64_t producedAt_ = 0;  // the producer's own position
    uint64_t consumedAt_ = 0;  // the consumer's own position
};

}  // namespace ovmhost
