#include "ulma_gui/mp_gui_base2.h"

#include <new>
#include <utility>

#include "ulma/identifiers.h"
#include "ulma_core/host_reference.h"

namespace ulma_gui {

namespace {

// The result of the query is not examined: whatever the host stored is kept.
// A query that throws stores nothing here.
template <typename Interface>
Interface* queryHost(ulma::IMpUnknown* host, const ulma::MpGuid& iid) {
    void* found = nullptr;
    host->queryInterface(&iid, &found);
    return static_cast<Interface*>(found);
}

}  // namespace

MpGuiBase2::~MpGuiBase2() {
    ulma::releaseHostReference(hostExtra_);
    ulma::releaseHostReference(guiHost_);
    // pinHost came from queryInterface with a reference of its own too.
    ulma::releaseHostReference(pinHost_);
}

int32_t MpGuiBase2::queryInterface(const ulma::MpGuid* iid, void** out) noexcept {
    if (!out) return ulma::MP_RESULT_UNSUPPORTED;
    *out = nullptr;
    if (!iid) return ulma::MP_RESULT_UNSUPPORTED;
    if (*iid == ulma::kIidMpUserInterface2B || *iid == ulma::kIidMpUserInterface2 || *iid == ulma::kIidMpUnknown) {
        *out = static_cast<ulma::IMpUserInterface2B*>(this);
        addRef();
        return ulma::MP_RESULT_OK;
    }
    return ulma::MP_RESULT_UNSUPPORTED;
}

int32_t MpGuiBase2::bindHost(ulma::IMpUnknown* host) noexcept {
    if (!host) return ulma::MP_RESULT_UNSUPPORTED;
    ulma::IGuiHost* pinHost = nullptr;
    ulma::IGuiHostExtra* hostExtra = nullptr;
    ulma::IGuiHost* guiHost = nullptr;
    try {
        pinHost = queryHost<ulma::IGuiHost>(host, ulma::kIidGuiHost);
        hostExtra = queryHost<ulma::IGuiHostExtra>(host, ulma::kIidGuiHostExtra);
        guiHost = queryHost<ulma::IGuiHost>(host, ulma::kIidGuiHost);
    } catch (...) {
        // Nothing reaches the host: the binding fails, the earlier one stays,
        // and what this one took goes back.
        ulma::releaseHostReference(hostExtra);
        ulma::releaseHostReference(pinHost);
        return ulma::MP_RESULT_FAIL;
    }
    // A second binding gives back the references of the first only after the
    // new queries, so rebinding to the same host never drops one of its
    // objects to a count of zero on the way.
    ulma::IGuiHost* const earlierPinHost = std::exchange(pinHost_, pinHost);
    ulma::IGuiHostExtra* const earlierHostExtra = std::exchange(hostExtra_, hostExtra);
    ulma::IGuiHost* const earlierGuiHost = std::exchange(guiHost_, guiHost);
    ulma::releaseHostReference(earlierHostExtra);
    ulma::releaseHostReference(earlierGuiHost);
    ulma::releaseHostReference(earlierPinHost);
    return pinHost_ ? ulma::MP_RESULT_OK : ulma::MP_RESULT_UNSUPPORTED;
}

MpGuiPinBase* MpGuiBase2::findPin(int32_t pinIndex) const noexcept {
    const auto found = pinMap_.find(pinIndex);
    return found == pinMap_.end() ? nullptr : found->second;
}

int32_t MpGuiBase2::receivePinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data) noexcept {
    MpGuiPinBase* pin = findPin(pinIndex);
    if (!pin) return ulma::MP_RESULT_FAIL;
    // Bad input from the host: refused here, the one place values enter.
    if (size < 0 || (size > 0 && !data)) return ulma::MP_RESULT_FAIL;
    try {
        pin->storeRawValue(voice, size, data);
    } catch (...) {
        return ulma::MP_RESULT_FAIL;
    }
    return ulma::MP_RESULT_OK;
}

int32_t MpGuiBase2::announcePinChange(int32_t pinIndex, int32_t voice) noexcept {
    MpGuiPinBase* pin = findPin(pinIndex);
    if (!pin) return ulma::MP_RESULT_FAIL;
    if (pin->callback_) {
        try {
            pin->callback_->invoke(voice);
        } catch (...) {
            return ulma::MP_RESULT_FAIL;
        }
    }
    return ulma::MP_RESULT_OK;
}

int32_t MpGuiBase2::sendPinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data) {
    if (!pinHost_) return ulma::MP_RESULT_FAIL;
    return pinHost_->setPinValue(pinIndex, voice, size, data);
}

void MpGuiBase2::registerPinWithCallback(MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallbackImpl> callback) {
    const int32_t index = pinMap_.empty() ? 0 : pinMap_.rbegin()->first + 1;
    // The map entry first: if it cannot be made, the pin stays unregistered
    // and the callback is freed with the unique_ptr.
    pinMap_.emplace(index, &pin);
    delete pin.callback_;
    pin.index_ = index;
    pin.owner_ = this;
    pin.callback_ = callback.release();
}

}  // namespace ulma_gui
