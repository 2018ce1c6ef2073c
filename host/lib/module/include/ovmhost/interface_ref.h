// A counted reference to an interface of a module object.
#pragma once

#include <utility>

namespace ovmhost {

// Holds one reference and gives it back with release when it goes out of
// scope. Adopting takes over a reference the caller already owns (the one a
// create operation or queryInterface handed out); nothing is added.
template <class Interface>
class InterfaceRef {
public:
    InterfaceRef() noexcept = default;
    static InterfaceRef adopt(Interface* object) noexcept { return InterfaceRef(object); }

    InterfaceRef(const InterfaceRef&) = delete;
    InterfaceRef& operator=(const InterfaceRef&) = delete;
    InterfaceRef(InterfaceRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    InterfaceRef& operator=(InterfaceRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~InterfaceRef() { reset(); }

    Interface* get() const noexcept { return object_; }
    Interface* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Gives the reference back; answers what release answered (0 once the
    // object is gone), or 0 when empty.
    int reset() noexcept { return object_ ? std::exchange(object_, nullptr)->release() : 0; }

private:
    explicit InterfaceRef(Interface* object) noexcept : object_(object) {}
    Interface* object_ = nullptr;
};

}  // namespace ovmhost
