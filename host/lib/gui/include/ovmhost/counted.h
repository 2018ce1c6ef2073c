// The host's holder for one counted reference to a module's or its own object.
#pragma once

#include <utility>

namespace ovmhost {

template <typename T>
class Counted {
public:
    Counted() noexcept = default;
    // Takes over one reference that the caller owns.
    explicit Counted(T* adopted) noexcept : object_(adopted) {}
    Counted(const Counted& other) noexcept : object_(other.object_) {
        if (object_) object_->addRef();
    }
    Counted(Counted&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Counted& operator=(Counted other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Counted() { reset(); }

    void reset() noexcept {
        if (T* held = std::exchange(object_, nullptr)) held->release();
    }
    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace ovmhost
