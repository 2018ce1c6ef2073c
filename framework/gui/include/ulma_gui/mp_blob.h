// The blob value type of GUI pins: a byte count and the buffer it owns.
#pragma once

#include <cstdint>

namespace ulma_gui {

// Holds exactly size() bytes in a heap buffer of its own. A new blob is
// empty: size 0 and a null buffer. Copies get buffers of their own; a copy
// of an empty blob has a null buffer.
class MpBlob {
public:
    MpBlob() noexcept = default;
    MpBlob(const MpBlob& other);
    MpBlob(MpBlob&& other) noexcept;
    MpBlob& operator=(const MpBlob& other);
    MpBlob& operator=(MpBlob&& other) noexcept;
    ~MpBlob();

    // Takes `size` bytes from `bytes`, the size widened with its sign. A
    // different size replaces the buffer (size 0 too, which leaves a buffer
    // of no bytes); the same size overwrites the buffer in place. Requires
    // size >= 0 and non-null bytes when size > 0: receivePinValue refuses
    // anything else before it gets here. On allocation failure the blob is
    // left as it was and std::bad_alloc propagates.
    void set(int32_t size, const void* bytes);

    int64_t size() const noexcept { return size_; }
    const uint8_t* data() const noexcept { return data_; }

private:
    int64_t size_ = 0;
    uint8_t* data_ = nullptr;
};

}  // namespace ulma_gui
