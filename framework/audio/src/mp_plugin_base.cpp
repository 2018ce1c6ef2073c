#include "ulma_audio/mp_plugin_base.h"

#include <utility>

#include "ulma/identifiers.h"
#include "ulma_audio/mp_pins.h"
#include "ulma_core/host_reference.h"

namespace ulma {

namespace detail {

// Each entry reaches the one implementation on the whole object.
int32_t MpPlugin2Entry::bindHost(IMpUnknown* host) noexcept {
    return static_cast<MpPluginBase*>(this)->bindToHost(host);
}
int32_t MpOldSchoolEntry::bindHost(IMpUnknown* host) noexcept {
    return static_cast<MpPluginBase*>(this)->bindToHost(host);
}
int32_t MpLegacyEntry::bindHost(IMpUnknown* host) noexcept {
    return static_cast<MpPluginBase*>(this)->bindToHost(host);
}

}  // namespace detail

int32_t MpPluginBase::queryInterface(const MpGuid* iid, void** out) noexcept {
    if (!out) return MP_RESULT_UNSUPPORTED;
    *out = nullptr;
    if (!iid) return MP_RESULT_UNSUPPORTED;
    if (*iid == kIidMpPlugin2) {
        *out = static_cast<IMpPlugin2*>(this);
    } else if (*iid == kIidMpPlugin || *iid == kIidMpUnknown) {
        *out = static_cast<IMpPlugin*>(this);
    } else if (*iid == kIidMpLegacyInitialization) {
        *out = static_cast<IMpLegacyInitialization*>(this);
    } else {
        return MP_RESULT_UNSUPPORTED;
    }
    addRef();
    return MP_RESULT_OK;
}

int32_t MpPluginBase::addRef() noexcept { return ++refCount; }

int32_t MpPluginBase::release() noexcept {
    const int32_t count = --refCount;
    if (count == 0) delete this;
    return count;
}

int32_t MpPluginBase::activate() noexcept { return MP_RESULT_OK; }

int32_t MpPluginBase::attachBuffer(int32_t pinIndex, float* buffer) noexcept {
    MpPinBase* pin = findPin(pinIndex);
    if (!pin) return MP_RESULT_FAIL;
    try {
        pin->bindBuffer(buffer);
    } catch (...) {
        // A pin of a plug-in's own may throw; nothing reaches the host.
        return MP_RESULT_FAIL;
    }
    return MP_RESULT_OK;
}

int32_t MpPluginBase::auxiliaryCall(intptr_t a, intptr_t b, intptr_t c) noexcept {
    if (reentryGuard) return 0;
    reentryGuard = true;
    // Through the other table: it reaches the plug-in's override if there is
    // one, otherwise this operation again, which answers 0 under the guard.
    const int32_t result = static_cast<IMpPlugin2*>(this)->auxiliaryCall(a, b, c);
    reentryGuard = false;
    return result;
}

int32_t MpPluginBase::bindToHost(IMpUnknown* host) noexcept {
    IAudioHostLatency* latency = nullptr;
    IAudioHostServices* services = nullptr;
    int32_t result = MP_RESULT_UNSUPPORTED;  // no host object: no services
    if (host) {
        try {
            // The latency interface first; a host without it is normal. Each
            // answer is taken only from a query that returned: what a
            // throwing one may have stored carries no reference.
            void* found = nullptr;
            host->queryInterface(&kIidAudioHostLatency, &found);
            latency = static_cast<IAudioHostLatency*>(found);
            found = nullptr;
            result = host->queryInterface(&kIidAudioHostServices, &found);
            services = static_cast<IAudioHostServices*>(found);
        } catch (...) {
            // Nothing reaches the host: the binding fails, the earlier one
            // stays, and what this one took goes back.
            releaseHostReference(latency);
            return MP_RESULT_FAIL;
        }
    }
    // A repeated bind gives back the references of the earlier one after the
    // new queries, so rebinding to the same host never drops its count to
    // zero on the way.
    IAudioHostLatency* const earlierLatency = std::exchange(audioHostLatency, latency);
    IAudioHostServices* const earlierHost = std::exchange(audioHost, services);
    releaseHostReference(earlierLatency);
    releaseHostReference(earlierHost);
    return result;
}

MpPluginBase::~MpPluginBase() {
    pins.clear();
    directPins.fill(nullptr);
    releaseHostReference(audioHost);
    // The latency interface came from queryInterface with a reference, like
    // the services: it is given back too.
    releaseHostReference(audioHostLatency);
}

void MpPluginBase::spareOperation(intptr_t, intptr_t) {}

void MpPluginBase::spareOperationForward(intptr_t a, intptr_t b) { spareOperation(a, b); }

void MpPluginBase::onPinsChanged() {}

void MpPluginBase::announceOutputs() {
    for (const auto& [index, pin] : pins)
        if (pin->direction() == PIN_DIRECTION_OUT) pin->announce();
}

void MpPluginBase::registerPin(MpPinBase& pin, MpPinChangeHandler handler) {
    if (pins.empty()) {
        registerPin(0, pin, handler);
        return;
    }
    const int32_t largest = pins.rbegin()->first;
    // No index lies beyond the largest int32: such a pin stays unregistered.
    if (largest == INT32_MAX) return;
    registerPin(largest + 1, pin, handler);
}

void MpPluginBase::registerPin(int32_t index, MpPinBase& pin, MpPinChangeHandler handler) {
    pin.index = index;
    pin.plugin = this;
    pin.changeHandler = handler;
    if (!handler && pin.direction() == PIN_DIRECTION_IN) pin.changeHandler = pin.defaultChangeHandler();
    // An index registered already keeps its first pin.
    if (pins.emplace(index, &pin).second && index >= 0 && index < kDirectPinCount) directPins[index] = &pin;
}

MpPinBase* MpPluginBase::findRegisteredPin(int32_t index) const noexcept {
    const auto found = pins.find(index);
    return found == pins.end() ? nullptr : found->second;
}

}  // namespace ulma
