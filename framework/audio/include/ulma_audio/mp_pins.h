// Pins: the connection points of an audio plug-in. Each pin is a member of
// its plug-in and is registered with it under an index; the host addresses it
// by that index through attachBuffer and the block's events.
#pragma once

#include <cstdint>
#include <cstring>

#include "ulma/audio_plugin.h"
#include "ulma_audio/mp_plugin_base.h"

namespace ulma {

// Data-type codes answered by dataTypeCode(), and directions.
enum : int32_t {
    PIN_DATA_AUDIO = 5,  // 32-bit float samples at audio rate
    PIN_DATA_FLOAT = 6,
    PIN_DATA_INT = 8,
    PIN_DIRECTION_IN = 0,
    PIN_DIRECTION_OUT = 1,
};

// Base of every pin. A pin owns nothing; `plugin` is a plain back-pointer to
// the plug-in that holds the pin as a member. The event entries run in the
// block processor's three passes over one group of events: beforeEvent for
// every event, then onEvent, then afterEvent.
//
// Virtual operations in table order (the platform's ABI gives the destructor
// two entries): the destructor, bindBuffer, beforeEvent, onEvent, afterEvent,
// dataTypeCode, direction, defaultChangeHandler, announce, then those of the
// derived pin classes.
class MpPinBase {
public:
    MpPinBase() noexcept = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;

    virtual ~MpPinBase() = default;
    // Reached through the plug-in's attachBuffer; `buffer` is borrowed.
    virtual void bindBuffer(float* buffer) = 0;
    // Pass 1: a pin applies the change the event carries.
    virtual void beforeEvent(const BlockEvent* event);
    // Pass 2: calls the change handler, when there is one, on the plug-in.
    virtual void onEvent(const BlockEvent* event);
    // Pass 3: a pin clears what marked the change.
    virtual void afterEvent(const BlockEvent* event);
    virtual int32_t dataTypeCode() const = 0;
    virtual int32_t direction() const = 0;
    // The handler an input registered without one takes: none for every pin
    // type here.
    virtual MpPinChangeHandler defaultChangeHandler() const = 0;
    // Tells the host the pin's state (outputs; inputs do nothing).
    virtual void announce() = 0;

    int32_t index = -1;                          // set by registerPin
    MpPluginBase* plugin = nullptr;              // set by registerPin
    MpPinChangeHandler changeHandler = nullptr;  // set by registerPin; null is empty

protected:
    // `position`, or the plug-in's blockPosition for -1: where in the block a
    // report lands. Inside processBlock it is held to the block's frames: an
    // offset before the block's start reports at 0, one at or past its end
    // at its last frame.
    int32_t reportOffset(int32_t position) const noexcept {
        if (!plugin) return position;
        const int32_t offset = position == -1 ? plugin->blockPosition : position;
        // A report belongs to a frame of the block being processed: one
        // outside it would land in another block, or nowhere, on the host's
        // side. It goes to the nearest frame (0 for a block of none).
        const int32_t frames = plugin->blockFrames;
        // Inside the block (the common case, one test) or outside processBlock.
        if (static_cast<uint32_t>(offset) < static_cast<uint32_t>(frames) || frames < 0) [[likely]]
            return offset;
        if (offset < 0) return 0;
        const int32_t last = frames > 0 ? frames - 1 : 0;
        return offset > last ? last : offset;
    }
    // The plug-in's host services; null for a pin without plug-in or before
    // a successful bindHost, when reports have nobody to go to.
    IAudioHostServices* hostServices() const noexcept { return plugin ? plugin->audioHost : nullptr; }
};

// Audio pins carry a sample buffer and a streaming flag.
class MpAudioPinBase : public MpPinBase {
public:
    void bindBuffer(float* samples) override;
    int32_t dataTypeCode() const override;
    MpPinChangeHandler defaultChangeHandler() const override;
    // Without effect on audio pins (control pins take a raw value here);
    // nothing calls it.
    virtual void setValueRaw(int32_t size, const void* data);

    float* buffer = nullptr;  // the block's samples for this pin, host-owned
    bool streaming = false;   // whether the signal changes from sample to sample

protected:
    // Sets `streaming` to `isStreaming` and, when that changes it, tells the
    // plug-in, which keeps count of the streaming pins.
    void switchStreaming(bool isStreaming);
};

// An audio input. Events 101 and 102 switch its streaming flag.
class AudioInPin : public MpAudioPinBase {
public:
    // Kinds 101 and 102: marks the pin updated, switches the streaming flag
    // (telling the plug-in only on a real change) and, while the input is
    // silent, lets the plug-in run at least one more frame before sleeping.
    void beforeEvent(const BlockEvent* event) override;
    // Kinds 101 and 102: clears `updated`.
    void afterEvent(const BlockEvent* event) override;
    int32_t direction() const override;
    void announce() override;

    bool updated = true;  // true while an event group that set the streaming state is dispatched
};

// An audio output. The plug-in declares its streaming state.
class AudioOutPin : public MpAudioPinBase {
public:
    int32_t direction() const override;
    // The output streams from the current sub-block on.
    void announce() override;

    // Sets the streaming flag (telling the plug-in on a change), then reports
    // it to the host at `position`, or at the current blockPosition for -1,
    // never outside the block (see reportOffset).
    // A silent output first has the host write its block size into the
    // plug-in's sleepCountdown, so the plug-in runs one more host block
    // before it may ask for sleep. Both host calls happen on every call, also
    // when the state did not change.
    // Inline: a plug-in calls it at every pin change, and the state seldom
    // changes.
    void declareStreaming(bool isStreaming, int32_t position = -1) {
        const int32_t offset = reportOffset(position);
        // The plug-in learns of the change before the host does.
        if (streaming != isStreaming) switchStreaming(isStreaming);
        // Before a successful bindHost there is nobody to ask or tell; the
        // flag and the plug-in's count are still kept.
        IAudioHostServices* const host = hostServices();
        if (!host) return;
        // A silent output lets the plug-in run one more host block before it
        // may ask for sleep: the host writes its block size into the
        // countdown.
        if (!streaming) host->queryBlockSize(&plugin->sleepCountdown);
        host->reportPinStreaming(offset, index, streaming);
    }
};

// A control pin holding one 4-byte value, set by event 100.
//
// Virtual operations after MpPinBase's: setValueRaw, assignRaw, valueSize,
// valueAddress.
template <class T, int code>
class MpControlPinBase : public MpPinBase {
    static_assert(sizeof(T) == 4, "a control pin's value is 4 bytes");

public:
    // Control pins take no buffer.
    void bindBuffer(float*) override {}

    // Kind 100: takes the payload (from `data`, or from `inlineData` when
    // `data` is null) through assignRaw and marks the pin updated.
    void beforeEvent(const BlockEvent* event) override {
        if (event->kind != EVENT_PIN_VALUE) return;
        assignRaw(event->size, event->data ? event->data : static_cast<const void*>(event->inlineData));
        updated = true;
    }
    // Kind 100: clears `updated`.
    void afterEvent(const BlockEvent* event) override {
        if (event->kind == EVENT_PIN_VALUE) updated = false;
    }
    int32_t dataTypeCode() const override { return code; }
    MpPinChangeHandler defaultChangeHandler() const override { return nullptr; }
    void announce() override { transmitValue(valueSize(), valueAddress(), -1); }

    // Same as assignRaw; nothing calls it.
    virtual void setValueRaw(int32_t size, const void* data) { assignRaw(size, data); }
    // Copies `size` bytes into `value`. The value holds 4 bytes: a longer
    // payload gives its first 4, a shorter one overwrites only its own bytes,
    // and an empty payload or a null `data` changes nothing.
    virtual void assignRaw(int32_t size, const void* data) {
        if (size <= 0 || !data) return;
        const std::size_t n = static_cast<std::size_t>(size) < sizeof(T) ? static_cast<std::size_t>(size) : sizeof(T);
        std::memcpy(&value, data, n);
    }
    virtual int32_t valueSize() const { return static_cast<int32_t>(sizeof(T)); }
    virtual void* valueAddress() { return &value; }

    // Reports a value to the host at `position`, or at the current
    // blockPosition for -1. `data` is borrowed for the call.
    void transmitValue(int32_t size, const void* data, int32_t position = -1) {
        // Before a successful bindHost there is nobody to tell.
        if (IAudioHostServices* host = hostServices()) host->reportPinValue(reportOffset(position), index, size, data);
    }

    T value{};             // the pin's value
    bool updated = false;  // true while an event group that set the value is dispatched
};

// A control pin of value type T, direction `dir` and data-type code `code`.
template <class T, int dir, int code>
class MpControlPin : public MpControlPinBase<T, code> {
public:
    int32_t direction() const override { return dir; }
};

// The two control pins of this framework: inputs of int32 and of float.
using MpIntInPin = MpControlPin<int, PIN_DIRECTION_IN, PIN_DATA_INT>;
using MpFloatInPin = MpControlPin<float, PIN_DIRECTION_IN, PIN_DATA_FLOAT>;

extern template class MpControlPinBase<int, PIN_DATA_INT>;
extern template class MpControlPinBase<float, PIN_DATA_FLOAT>;
extern template class MpControlPin<int, PIN_DIRECTION_IN, PIN_DATA_INT>;
extern template class MpControlPin<float, PIN_DIRECTION_IN, PIN_DATA_FLOAT>;

}  // namespace ulma
