// Builds the event list of one processing block: BlockEvent records linked
// in the order they are added (sortByOffset puts them in time order). A
// payload of up to 8 bytes travels inline, a longer one (or one asked for as
// pointed) in storage the list owns. Reused across blocks: clear() keeps the
// storage, so once it has held the largest block's events nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ulma/audio_plugin.h"

namespace ovmhost {

class BlockEventList {
public:
    // Reserves room for `events` events and `payloadBytes` bytes of pointed
    // payload.
    explicit BlockEventList(std::size_t events = 64, std::size_t payloadBytes = 256);

    // Forgets every event; keeps the storage.
    void clear() noexcept;

    // Kind 100: `size` bytes from `data` for the control pin `pinIndex`,
    // inline when they fit in 8 bytes, pointed otherwise. The bytes are
    // copied, so `data` need not outlive the call. A negative size counts as 0.
    BlockEventList& pinValue(int32_t offset, int32_t pinIndex, const void* data, int32_t size);
    // Kind 100 with the value's bytes: pinValue(offset, pin, 0.5f).
    template <class T>
    BlockEventList& pinValue(int32_t offset, int32_t pinIndex, const T& value) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>, "a value is sent by its bytes");
        return pinValue(offset, pinIndex, &value, static_cast<int32_t>(sizeof(T)));
    }
    // Kind 100 with the payload behind `data` whatever its size; `inlineData`
    // stays zero.
    BlockEventList& pinValuePointed(int32_t offset, int32_t pinIndex, const void* data, int32_t size);
    template <class T>
    BlockEventList& pinValuePointed(int32_t offset, int32_t pinIndex, const T& value) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>, "a value is sent by its bytes");
        return pinValuePointed(offset, pinIndex, &value, static_cast<int32_t>(sizeof(T)));
    }
    // Kinds 101 and 102 for the audio input `pinIndex`.
    BlockEventList& streaming(int32_t offset, int32_t pinIndex, bool isStreaming);
    // Kind 103.
    BlockEventList& passThrough(int32_t offset, int32_t pinIndex);
    // Kind 104: the plug-in announces its outputs.
    BlockEventList& announce(int32_t offset);
    // An event of any kind without payload (kinds beyond 104 only cut the block).
    BlockEventList& event(int32_t offset, int32_t kind, int32_t pinIndex = 0);

    // Stable sort by offset, in place, without allocating.
    void sortByOffset() noexcept;

    // The first event with every `next` and `data` pointer set, or null for
    // an empty list. Valid until the list is next changed.
    const ulma::BlockEvent* head() noexcept;

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }

private:
    struct Entry {
        ulma::BlockEvent event;
        std::ptrdiff_t payloadAt;  // position of a pointed payload in payload_, or -1
    };
    Entry& append(int32_t offset, int32_t kind, int32_t pinIndex);
    BlockEventList& pointed(int32_t offset, int32_t pinIndex, const void* data, int32_t size);

    std::vector<Entry> entries_;
    std::vector<uint8_t> payload_;
};

}  // namespace ovmhost
