// A holder for one counted reference to a host object.
#pragma once

#include <utility>

#include "ulma_core/host_reference.h"

namespace ulma_gui {

// Null until filled; releases its object (position 2) when it goes out of
// scope or is refilled, adds a reference (position 1) when copied. T is a
// host interface, deriving from IMpUnknown.
template <typename T>
class CountedRef {
public:
    CountedRef() noexcept = default;
    // Takes over one reference that the caller already owns.
    explicit CountedRef(T* adopted) noexcept : object_(adopted) {}
    // Holds the object only once its addRef returned, so a host whose addRef
    // throws leaves the copy empty and the exception goes to the caller.
    CountedRef(const CountedRef& other) {
        if (other.object_) other.object_->addRef();
        object_ = other.object_;
    }
    CountedRef(CountedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CountedRef& operator=(CountedRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~CountedRef() { reset(); }

    // A release that throws still gives the reference up (see
    // releaseHostReference).
    void reset() noexcept { ulma::releaseHostReference(std::exchange(object_, nullptr)); }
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
