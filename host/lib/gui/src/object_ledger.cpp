/*
 * Keeps one entry for each drawing object, with its current reference count, and tells an optional
 * observer of each change. An object calls enter once and then update with the serial it got;
 * liveHandle reads the same entries to map an address to a backend handle.
 */
#include "ovmhost/object_ledger.h"

namespace ovmhost {

const char* kindName(DrawingObjectKind kind) noexcept {
    switch (kind) {
        case DrawingObjectKind::DrawingContext: return "drawing context";
        case DrawingObjectKind::DrawingFactory: return "drawing factory";
        case DrawingObjectKind::TextFormat: return "text format";
        case DrawingObjectKind::SolidBrush: return "solid brush";
    }
    return "unknown";
}

std::size_t ObjectLedger::unreleased() const noexcept {
    std::size_t alive = 0;
    for (const HandedOutObject& object : objects_)
        if (object.references > 0) ++alive;
    return alive;
}

uint32_t ObjectLedger::enter(DrawingObjectKind kind, const void* address, BackendHandle handle) {
    // Serials are positions plus one: the first object gets 1 and sits at index 0. Entries must
    // therefore stay in place after their objects are gone.
    const auto serial = static_cast<uint32_t>(objects_.size() + 1);
    objects_.push_back(HandedOutObject{kind, serial, 1, address, handle});
    if (observer_) observer_->referencesChanged(objects_.back());
    return serial;
}

void ObjectLedger::update(uint32_t serial, int32_t references) noexcept {
    if (serial == 0 || serial > objects_.size()) return;
    HandedOutObject& object = objects_[serial - 1];
    object.references = references;
    if (observer_) observer_->referencesChanged(object);
}

BackendHandle ObjectLedger::liveHandle(DrawingObjectKind kind, const void* address) const noexcept {
    if (!address) return kNoHandle;
    // Dead entries are skipped because the allocator may reuse an address: if brush 2 is gone and
    // brush 3 lies where it was, the handle of 3 is returned.
    for (const HandedOutObject& object : objects_)
        if (object.references > 0 && object.kind == kind && object.address == address) return object.handle;
    return kNoHandle;
}

}  // namespace ovmhost
