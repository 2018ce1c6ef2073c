/*
 * Builds one block's events as a linked chain, from an array of events and an array of payload
 * bytes. Adding an event can move either array, so the links and data pointers are filled in only
 * by head(). Add the events first, sort them if their offsets are out of order, and call head()
 * last; a later addition, sort or clear makes the chain it returned stale.
 */
#include "ovmhost/block_event_list.h"

#include <cstring>

namespace ovmhost {

BlockEventList::BlockEventList(std::size_t events, std::size_t payloadBytes) {
    entries_.reserve(events);
    payload_.reserve(payloadBytes);
}

void BlockEventList::clear() noexcept {
    entries_.clear();
    payload_.clear();
}

// The reference lasts only until the next append, which may move the array; callers fill it in at
// once. A payloadAt of -1 marks an event without separate payload.
BlockEventList::Entry& BlockEventList::append(int32_t offset, int32_t kind, int32_t pinIndex) {
    Entry entry{};
    entry.event.offset = offset;
    entry.event.kind = kind;
    entry.event.pinIndex = pinIndex;
    entry.payloadAt = -1;
    entries_.push_back(entry);
    return entries_.back();
}

// A value goes inside the event when it fits inlineData, otherwise into payload_. A negative size
// counts as 0.
BlockEventList& BlockEventList::pinValue(int32_t offset, int32_t pinIndex, const void* data, int32_t size) {
    if (size < 0) size = 0;
    if (static_cast<std::size_t>(size) > sizeof(ulma::BlockEvent::inlineData))
        return pointed(offset, pinIndex, data, size);
    Entry& entry = append(offset, ulma::EVENT_PIN_VALUE, pinIndex);
    entry.event.size = size;
    if (data && size > 0) std::memcpy(entry.event.inlineData, data, static_cast<std::size_t>(size));
    return *this;
}

// Takes the payload route even for a value that would fit inline.
BlockEventList& BlockEventList::pinValuePointed(int32_t offset, int32_t pinIndex, const void* data, int32_t size) {
    return pointed(offset, pinIndex, data, size < 0 ? 0 : size);
}

BlockEventList& BlockEventList::pointed(int32_t offset, int32_t pinIndex, const void* data, int32_t size) {
    // The payload's place, not its address: payload_ may still grow, so the
    // pointers are set in head().
    const std::size_t at = payload_.size();
    // The new bytes start as zero, so null data with a positive size yields a zeroed payload of
    // that size.
    payload_.resize(at + static_cast<std::size_t>(size));
    if (data && size > 0) std::memcpy(payload_.data() + at, data, static_cast<std::size_t>(size));
    Entry& entry = append(offset, ulma::EVENT_PIN_VALUE, pinIndex);
    entry.event.size = size;
    entry.payloadAt = static_cast<std::ptrdiff_t>(at);
    return *this;
}

BlockEventList& BlockEventList::streaming(int32_t offset, int32_t pinIndex, bool isStreaming) {
    append(offset, isStreaming ? ulma::EVENT_STREAMING_ON : ulma::EVENT_STREAMING_OFF, pinIndex);
    return *this;
}

BlockEventList& BlockEventList::passThrough(int32_t offset, int32_t pinIndex) {
    append(offset, ulma::EVENT_PIN_PASS_THROUGH, pinIndex);
    return *this;
}

BlockEventList& BlockEventList::announce(int32_t offset) {
    append(offset, ulma::EVENT_ANNOUNCE, 0);
    return *this;
}

BlockEventList& BlockEventList::event(int32_t offset, int32_t kind, int32_t pinIndex) {
    append(offset, kind, pinIndex);
    return *this;
}

void BlockEventList::sortByOffset() noexcept {
    // Insertion sort: stable, in place, and a block holds few events.
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        const Entry moving = entries_[i];
        std::size_t j = i;
        // Strictly greater, so equal offsets keep their order: 5, 0, 5 becomes 0, 5, 5 with the
        // first 5 still ahead of the second.
        while (j > 0 && entries_[j - 1].event.offset > moving.event.offset) {
            entries_[j] = entries_[j - 1];
            --j;
        }
        entries_[j] = moving;
    }
}

// Sets every link and data pointer afresh, so it can be called again after more events were added
// or sorted. An empty list gives null.
const ulma::BlockEvent* BlockEventList::head() noexcept {
    if (entries_.empty()) return nullptr;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        entry.event.next = i + 1 < entries_.size() ? &entries_[i + 1].event : nullptr;
        entry.event.data = entry.payloadAt >= 0 ? payload_.data() + entry.payloadAt : nullptr;
    }
    return &entries_.front().event;
}

}  // namespace ovmhost
