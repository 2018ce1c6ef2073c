// Every drawing object the host hands to a view, with its reference count,
// so a host (or a test) can tell whether the view gave all of them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ovmhost/drawing_backend.h"

namespace ovmhost {

enum class DrawingObjectKind { DrawingContext, DrawingFactory, TextFormat, SolidBrush };

const char* kindName(DrawingObjectKind kind) noexcept;

struct HandedOutObject {
    DrawingObjectKind kind;
    uint32_t serial;          // 1, 2, ... in the order the objects were made
    int32_t references;       // the count now; 0 once the object is destroyed
    const void* address;      // the interface pointer handed out; never read through
    BackendHandle handle;     // the backend's text format or brush, else kNoHandle
};

// Told of every object made and every change of a count, in order.
class LedgerObserver {
public:
    virtual ~LedgerObserver() = default;
    virtual void referencesChanged(const HandedOutObject& object) = 0;
};

class ObjectLedger {
public:
    explicit ObjectLedger(LedgerObserver* observer = nullptr) noexcept : observer_(observer) {}

    // Every object handed out, destroyed ones included, by serial.
    const std::vector<HandedOutObject>& objects() const noexcept { return objects_; }
    // How many objects are still alive.
    std::size_t unreleased() const noexcept;

    // For the drawing objects themselves. enter() registers a new object
    // with one reference and answers its serial.
    uint32_t enter(DrawingObjectKind kind, const void* address, BackendHandle handle);
    void update(uint32_t serial, int32_t references) noexcept;
    // The handle behind a live object of `kind` at `address`; kNoHandle for
    // null, a destroyed object or an address this host never handed out.
    BackendHandle liveHandle(DrawingObjectKind kind, const void* address) const noexcept;

private:
    std::vector<HandedOutObject> objects_;
    LedgerObserver* observer_;
};

}  // namespace ovmhost
