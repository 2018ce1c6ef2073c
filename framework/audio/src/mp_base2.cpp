#include "ulma_audio/mp_base2.h"

namespace ulma {

namespace {

bool isPinEvent(int32_t kind) noexcept { return kind >= EVENT_PIN_VALUE && kind <= EVENT_PIN_PASS_THROUGH; }

bool isPinChange(int32_t kind) noexcept { return kind >= EVENT_PIN_VALUE && kind <= EVENT_STREAMING_OFF; }

// Where an event takes effect in a block of `frames` frames. An offset beyond
// the block lies outside the host's contract; it is treated as the block's
// end, so the sub-block before it never runs past the block and the event is
// not dispatched, as for an event at exactly `frames`.
int32_t effectiveOffset(const BlockEvent* event, int32_t frames) noexcept {
    return event->offset < frames ? event->offset : frames;
}

}  // namespace

// Inline: nearly every group a host sends is one event.
ULMA_ALWAYS_INLINE void MpBase2::dispatchOne(const BlockEvent* event) {
    // The three passes of a group of one, without their loops, and with one
    // pin look-up for all three: a pin stays under its index once registered
    // (the registry only grows, and an index keeps its first pin).
    const int32_t kind = event->kind;
    if (!isPinEvent(kind)) [[unlikely]] {
        if (kind == EVENT_ANNOUNCE) announceOutputs();
        return;
    }
    MpPinBase* const pin = findPin(event->pinIndex);
    if (pin) {
        pin->beforeEvent(event);
        pin->onEvent(event);
    }
    if (isPinChange(kind)) [[likely]]
        onPinsChanged();
    // onPinsChanged may have registered a pin under an index that had none.
    if (MpPinBase* const after = pin ? pin : findPin(event->pinIndex)) after->afterEvent(event);
}

void MpBase2::processBlock(int32_t sampleFrames, const BlockEvent* events) noexcept {
    try {
        runBlock(sampleFrames, events);
    } catch (...) {
        // Nothing may reach the host; the rest of the block is given up.
        lastSegment = true;
    }
    blockFrames = -1;
}

void MpBase2::runBlock(int32_t sampleFrames, const BlockEvent* events) {
    // A negative frame count lies outside the host's contract: the block
    // holds no frames, so no sub-process is asked for any, and events at
    // offset 0 or later are dispatched at position 0.
    const int32_t frames = sampleFrames > 0 ? sampleFrames : 0;
    blockFrames = frames;
    blockPosition = 0;
    // Most blocks bring no event: those go straight to the sub-process, with
    // nothing kept across a call.
    if (events)
        runEvents(frames, events);
    else
        runSubProcess(currentSubProcess, frames);
}

// Out of line, so that processBlock, where a block without events ends,
// saves no registers and hands that block to its sub-process at once.
ULMA_NEVER_INLINE void MpBase2::runEvents(int32_t frames, const BlockEvent* events) {
    // Most blocks with events bring one, at the block's start: it is
    // dispatched at 0 and the whole block follows, as the loop would do it,
    // without the loop's state kept across the calls.
    if (events->next || events->offset > 0) [[unlikely]] {
        runEventLoop(frames, events);
        return;
    }
    dispatchOne(events);
    blockPosition = 0;
    runSubProcess(currentSubProcess, frames);
}

void MpBase2::runEventLoop(int32_t frames, const BlockEvent* events) {
    // The position is kept here and written to blockPosition before each
    // step, so no sub-block ever reaches past the block, whatever a plug-in
    // does to blockPosition in between.
    int32_t position = 0;
    const BlockEvent* next = events;
    do {
        const int32_t at = effectiveOffset(next, frames);
        if (at > position) {
            const int32_t length = at - position;  // at most frames - position
            blockPosition = position;
            lastSegment = false;
            runSubProcess(currentSubProcess, length);
            lastSegment = true;
            position += length;
            // An event at the block's end is not dispatched.
            if (position == frames) return;
        }
        // An event before the position (events out of order, or a negative
        // offset) has no sub-block before it and is dispatched here. The
        // group is that event and those following it at this position.
        const BlockEvent* end = next->next;
        while (end && effectiveOffset(end, frames) == position) end = end->next;
        blockPosition = position;
        if (next->next == end)
            dispatchOne(next);
        else
            dispatchGroup(next, end);
        next = end;
    } while (next);
    blockPosition = position;
    runSubProcess(currentSubProcess, frames - position);
}

void MpBase2::dispatchGroup(const BlockEvent* first, const BlockEvent* end) {
    bool pinsChanged = false;
    for (const BlockEvent* e = first; e != end; e = e->next) {
        if (isPinEvent(e->kind))
            if (MpPinBase* pin = findPin(e->pinIndex)) pin->beforeEvent(e);
        // A pin change counts even for an index no pin holds.
        if (isPinChange(e->kind)) pinsChanged = true;
    }
    for (const BlockEvent* e = first; e != end; e = e->next) {
        if (isPinEvent(e->kind)) {
            if (MpPinBase* pin = findPin(e->pinIndex)) pin->onEvent(e);
        } else if (e->kind == EVENT_ANNOUNCE) {
            announceOutputs();
        }
    }
    if (pinsChanged) onPinsChanged();
    for (const BlockEvent* e = first; e != end; e = e->next)
        if (isPinEvent(e->kind))
            if (MpPinBase* pin = findPin(e->pinIndex)) pin->afterEvent(e);
}

void MpBase2::runSubProcess(SubProcess s, int32_t frames) {
    if (s) (this->*s)(frames);
}

void MpBase2::onPinStreamingChanged(bool isStreaming) {
    streamingCount += isStreaming ? 1 : -1;
    currentSubProcess = streamingCount != 0 ? chosenSubProcess : &MpBase2::sleepWatcher;
}

void MpBase2::idleSubProcess(int32_t) {}

void MpBase2::sleepWatcher(int32_t frames) {
    const int32_t start = blockPosition;
    for (;;) {
        // sleepMode is always automatic: sleep is allowed while no audio pin
        // streams.
        if (streamingCount != 0) {
            currentSubProcess = chosenSubProcess;
            if (frames > 0) runSubProcess(chosenSubProcess, frames);
            break;
        }
        if (sleepCountdown <= 0) {
            if (lastSegment) {
                // The rest of the block stays unprocessed. Before a
                // successful bindHost there is nobody to ask; the plug-in
                // stops here all the same.
                if (audioHost) audioHost->requestSleep();
                break;
            }
            // Events wait in this block: no sleep before them.
            sleepCountdown = frames;
        }
        if (frames <= 0) break;
        const int32_t n = sleepCountdown < frames ? sleepCountdown : frames;
        sleepCountdown -= n;
        frames -= n;
        runSubProcess(chosenSubProcess, n);
        blockPosition += n;
    }
    blockPosition = start;
}

}  // namespace ulma
