/*
 * Keeps a byte count and its heap buffer in step through copying, moving and setting. Whatever
 * allocates does so before the old buffer is freed, so a throw leaves the target whole.
 */
#include "ulma_gui/mp_blob.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace ulma_gui {

namespace {

uint8_t* copyOf(const uint8_t* bytes, int64_t size) {
    // A blob set to size 0 can hold a non-null buffer of no bytes; its copy gets null.
    if (size == 0) return nullptr;
    auto* copy = new uint8_t[static_cast<std::size_t>(size)];
    std::memcpy(copy, bytes, static_cast<std::size_t>(size));
    return copy;
}

}  // namespace

MpBlob::MpBlob(const MpBlob& other) : size_(other.size_), data_(copyOf(other.data_, other.size_)) {}

MpBlob::MpBlob(MpBlob&& other) noexcept
    : size_(std::exchange(other.size_, 0)), data_(std::exchange(other.data_, nullptr)) {}

MpBlob& MpBlob::operator=(const MpBlob& other) {
    if (this != &other) {
        uint8_t* copy = copyOf(other.data_, other.size_);
        delete[] data_;
        data_ = copy;
        size_ = other.size_;
    }
    return *this;
}

MpBlob& MpBlob::operator=(MpBlob&& other) noexcept {
    // Without this test a self-move would free the buffer and then keep pointing at it.
    if (this != &other) {
        delete[] data_;
        size_ = std::exchange(other.size_, 0);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

MpBlob::~MpBlob() { delete[] data_; }

void MpBlob::set(int32_t size, const void* bytes) {
    const int64_t newSize = size;
    if (newSize != size_) {
        // The new buffer is allocated before the old one goes, so a failed
        // allocation leaves the blob as it was.
        auto* fresh = new uint8_t[static_cast<std::size_t>(newSize)];
        delete[] data_;
        data_ = fresh;
        size_ = newSize;
    }
    // Size 0 may come with null bytes, which memcpy must not be given.
    if (newSize != 0) std::memcpy(data_, bytes, static_cast<std::size_t>(newSize));
}

}  // namespace ulma_gui
