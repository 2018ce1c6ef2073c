// A holder for one counted reference to a host object.
#pragma once

#include <utility>

namespace ulma_gui {

// Null until filled; releases its object (position 2) when it goes out of
// scope or is refilled, adds a reference (position 1) when copied.
template <typename T>
class CountedRef {
public:
    CountedRef() noexcept = default;
    // Takes over one reference that the caller already owns.
    explicit CountedRef(T* adopted) noexcept : object_(adopted) {}
    CountedRef(const CountedRef& other) noexcept : object_(other.object_) {
        if (object_) object_->addRef();
    }
    CountedRef(CountedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CountedRef& operator=(CountedRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~CountedRef() { reset(); }

    void reset() noexcept {
        if (T* held = std::exchange(object_, nullptr)) held->release();
    }
    // For a host call that stores an object with one reference: the holder
    // is emptied first, so a host that stores nothing leaves it null.
    T** put() noexcept {
        reset();
        return &object_;
    }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace ulma_gui
