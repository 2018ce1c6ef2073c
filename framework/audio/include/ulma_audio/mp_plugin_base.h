// The base of every audio plug-in: the four plug-in tables on one object with
// one reference count, the binding to the host, and the registry that maps a
// pin index to its pin.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <type_traits>

#include "ulma/abi.h"
#include "ulma/audio_host.h"
#include "ulma/audio_plugin.h"
#include "ulma/factory.h"

namespace ulma {

class MpPinBase;
class MpPluginBase;
class AudioInPin;
class AudioOutPin;

// A pin's change handler: a member operation of the plug-in that the pin's
// onEvent calls with the event. A C++ pointer to member carries both the
// operation and the adjustment to the object that declares it, so a handler
// of a derived plug-in class is stored with static_cast (see
// MpPluginBase::pinChangeHandler). Null means no handler.
using MpPinChangeHandler = void (MpPluginBase::*)(const BlockEvent* event);

namespace detail {

// bindHost is declared by three tables and implemented once. Overriding it in
// MpPluginBase itself would give it an entry in the first table, between
// IMpPlugin's operations and the plug-in's own; these entry classes keep the
// first table as IMpPlugin's operations followed directly by the plug-in's.
// They add no data, so the object still holds exactly the four table
// pointers, in the order IMpPlugin, IMpPlugin2, IoldSchoolInitialisation,
// IMpLegacyInitialization.
class MpPlugin2Entry : public IMpPlugin2 {
public:
    int32_t ULMA_CALL bindHost(IMpUnknown* host) noexcept final;
};
class MpOldSchoolEntry : public IoldSchoolInitialisation {
public:
    int32_t ULMA_CALL bindHost(IMpUnknown* host) noexcept final;
};
class MpLegacyEntry : public IMpLegacyInitialization {
public:
    int32_t ULMA_CALL bindHost(IMpUnknown* host) noexcept final;
};

}  // namespace detail

// One object, four tables. queryInterface, addRef, release, activate,
// attachBuffer and auxiliaryCall each have one implementation that every
// table listing them reaches; so does processBlock, which MpBase2 provides
// (the IMpPlugin entry thereby passes its arguments on to the IMpPlugin2
// entry, as both are the same operation).
//
// The first table: IMpPlugin's seven operations, then this class's own
// virtual operations in declaration order (the platform's ABI gives the
// virtual destructor two entries, a complete and a deleting one).
class MpPluginBase : public IMpPlugin,
                     public detail::MpPlugin2Entry,
                     public detail::MpOldSchoolEntry,
                     public detail::MpLegacyEntry {
public:
    // What ULMA_REGISTER_PLUGIN registers an audio plug-in as: the object of
    // the document's <Audio> section, handed out as its IMpPlugin2 table.
    using PluginTable = IMpPlugin2;
    static constexpr int32_t kPluginSubtype = PLUGIN_SUBTYPE_AUDIO;

    MpPluginBase() noexcept = default;
    MpPluginBase(const MpPluginBase&) = delete;
    MpPluginBase& operator=(const MpPluginBase&) = delete;

    // [any thread] Answers IMpPlugin2, IMpPlugin (also for IMpUnknown's
    // identifier) and IMpLegacyInitialization with their own tables, each
    // with one added reference; everything else with -2 and null.
    // IoldSchoolInitialisation is never handed out.
    int32_t ULMA_CALL queryInterface(const MpGuid* iid, void** out) noexcept override;
    int32_t ULMA_CALL addRef() noexcept override;
    // Destroys the plug-in when the count reaches 0, whichever table it was
    // called through; the object must therefore come from `new`.
    int32_t ULMA_CALL release() noexcept override;
    // [audio thread] Answers 0, changes nothing.
    int32_t ULMA_CALL activate() noexcept override;
    // [audio thread] Hands `buffer` (borrowed) to the pin registered under
    // `pinIndex` and answers 0; -1 when no pin holds the index or the pin
    // threw.
    int32_t ULMA_CALL attachBuffer(int32_t pinIndex, float* buffer) noexcept override;
    // [audio thread] The IMpPlugin and IMpPlugin2 entries forward to each
    // other under reentryGuard. Both tables reach this one override, so the
    // forward arrives here again, finds the guard set and answers 0: without
    // a plug-in override a call through either table answers 0 after exactly
    // one forward, and a plug-in that overrides it is reached through both.
    int32_t ULMA_CALL auxiliaryCall(intptr_t a, intptr_t b, intptr_t c) noexcept override;
    // The block processor (MpBase2) or the plug-in processes the block;
    // declared here once more so that its processBlock must be noexcept too,
    // like every operation the host calls.
    void ULMA_CALL processBlock(int32_t sampleFrames, const BlockEvent* events) noexcept override = 0;

    // The plug-in's own operations, in this order.
    //
    // Runs from the most derived class down; the base's part forgets the pin
    // registry (the pins are members of the derived class) and gives back
    // the host references taken by bindHost.
    virtual ~MpPluginBase();
    // Without effect; nothing calls it.
    virtual void spareOperation(intptr_t a, intptr_t b);
    // Passes its arguments on to spareOperation; nothing calls it.
    virtual void spareOperationForward(intptr_t a, intptr_t b);
    // [audio thread, inside processBlock] Called once after the events of one
    // sample offset have been applied, when a pin value or an input's
    // streaming state was among them; the pins' `updated` flags say which.
    virtual void onPinsChanged();
    // [audio thread] An audio pin's streaming flag has just changed.
    virtual void onPinStreamingChanged(bool isStreaming) = 0;
    // [audio thread] Every output pin announces its state to the host, in
    // ascending index order; inputs are skipped.
    virtual void announceOutputs();

    // Converts a member operation of a derived plug-in into a pin handler.
    template <class Plugin>
    static MpPinChangeHandler pinChangeHandler(void (Plugin::*handler)(const BlockEvent*)) noexcept {
        static_assert(std::is_base_of_v<MpPluginBase, Plugin>, "a handler belongs to the plug-in");
        return static_cast<MpPinChangeHandler>(handler);
    }

protected:
    // Registers `pin` under the next index: 0 for the first pin, otherwise
    // the largest registered index plus 1. Called from the plug-in's
    // constructor; may throw when memory runs out (the factory answers -1).
    void registerPin(MpPinBase& pin, MpPinChangeHandler handler = nullptr);
    // Binds `pin` to this plug-in under `index`. An input registered without
    // a handler takes its defaultChangeHandler(). An index registered already
    // keeps its first pin; the second pin still carries index and owner.
    void registerPin(int32_t index, MpPinBase& pin, MpPinChangeHandler handler = nullptr);

    // The pin registered under `index`, or null. No allocation. Inline: the
    // block processor looks a pin up for every event (once for an event that
    // is a group alone, once per pass in a larger group).
    MpPinBase* findPin(int32_t index) const noexcept {
        if (index >= 0 && index < kDirectPinCount) return directPins[static_cast<std::size_t>(index)];
        return findRegisteredPin(index);
    }

    int32_t refCount = 1;                             // the creator holds the first reference
    IAudioHostServices* audioHost = nullptr;          // owning; null until a successful bindHost
    IAudioHostLatency* audioHostLatency = nullptr;    // owning; optional, test for null before use
    std::map<int32_t, MpPinBase*> pins;               // ascending by index; not owning
    int32_t blockPosition = 0;                        // first frame of the current sub-block
    int32_t blockFrames = -1;                         // frames of the block in processBlock; -1 outside
    int32_t sleepCountdown = 0;                       // frames still to run before sleep may be asked
    int32_t streamingCount = 0;                       // audio pins whose streaming flag is set
    int32_t sleepMode = -1;                           // -1: sleep allowed exactly when streamingCount is 0
    bool lastSegment = true;                          // false while a sub-block ends at a pending event
    bool reentryGuard = false;                        // guards the auxiliaryCall forwarding pair

private:
    // Mirror of `pins` for the low indices every plug-in uses, so the
    // look-ups on the audio path are array loads rather than tree walks. `pins` stays the registry; this only caches what it holds.
    static constexpr int32_t kDirectPinCount = 16;
    std::array<MpPinBase*, kDirectPinCount> directPins{};

    friend class detail::MpPlugin2Entry;
    friend class detail::MpOldSchoolEntry;
    friend class detail::MpLegacyEntry;
    // The pins read blockPosition and audioHost and set sleepCountdown.
    friend class MpPinBase;
    friend class AudioInPin;
    friend class AudioOutPin;

    // The map look-up behind findPin, for indices beyond the direct table.
    MpPinBase* findRegisteredPin(int32_t index) const noexcept;

    // The one bindHost behind the three tables. A host call that throws
    // answers -1 and leaves the earlier binding (if any) in place; a query
    // that throws counts as refused, whatever it stored.
    int32_t bindToHost(IMpUnknown* host) noexcept;
};

}  // namespace ulma
