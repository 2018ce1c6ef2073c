/*
 * Is the host object a view talks to: it answers queries for its interfaces, stores the pin values
 * and redraw requests the view sends, and creates the drawing factory and contexts. All drawing
 * objects made from here share one ledger and one backend, which is why a format from the factory
 * can be used in a context.
 */
#include "ovmhost/gui_host.h"

#include "drawing_objects.h"
#include "ulma/identifiers.h"

namespace ovmhost {

GuiHost::GuiHost(DrawingBackend& backend, LedgerObserver* observer) noexcept
    : backend_(backend), ledger_(observer) {}

int32_t GuiHost::queryInterface(const ulma::MpGuid* iid, void** out) noexcept {
    if (!out) return ulma::MP_RESULT_UNSUPPORTED;
    *out = nullptr;
    if (!iid) return ulma::MP_RESULT_UNSUPPORTED;
    // Each interface is a separate base, so the cast has to pick the matching one before the
    // pointer becomes void*. IMpUnknown's identifier shares the IGuiHost branch and so gives the
    // same pointer each time.
    if (*iid == ulma::kIidGuiHost || *iid == ulma::kIidMpUnknown)
        *out = static_cast<ulma::IGuiHost*>(this);
    else if (*iid == ulma::kIidGuiHostExtra)
        *out = static_cast<ulma::IGuiHostExtra*>(this);
    else if (*iid == ulma::kIidGraphicsHost)
        *out = static_cast<ulma_gui_api::IGraphicsHost*>(this);
    else
        return ulma::MP_RESULT_UNSUPPORTED;
    addRef();
    return ulma::MP_RESULT_OK;
}

int32_t GuiHost::addRef() noexcept { return ++references_; }

// Unlike the drawing objects, the host does not delete itself at 0; the count stops there and the
// object's owner decides its lifetime.
int32_t GuiHost::release() noexcept {
    if (references_ > 0) --references_;
    return references_;
}

int32_t GuiHost::setPinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data) noexcept {
    // A size of 0 may come with null data and stores an empty value.
    if (size < 0 || (size > 0 && !data)) return ulma::MP_RESULT_FAIL;
    try {
        // The bytes are copied, so the view may reuse its buffer after the call.
        const auto* bytes = static_cast<const uint8_t*>(data);
        pinValues_.push_back(PinValueFromView{pinIndex, voice, std::vector<uint8_t>(bytes, bytes + size)});
    } catch (...) {
        return ulma::MP_RESULT_FAIL;
    }
    return ulma::MP_RESULT_OK;
}

int32_t GuiHost::getDrawingFactory(ulma_gui_api::IDrawingFactory** factory) noexcept {
    if (!factory) return ulma::MP_RESULT_FAIL;
    *factory = nullptr;
    try {
        *factory = new detail::DrawingFactoryObject(ledger_, backend_);
    } catch (...) {
        return ulma::MP_RESULT_FAIL;
    }
    return ulma::MP_RESULT_OK;
}

int32_t GuiHost::requestRedraw(const ulma_gui_api::Rect* rect) noexcept {
    try {
        // A null rect is kept as an empty optional, distinct from any rectangle. Requests are
        // appended in order, not merged.
        redraws_.push_back(rect ? std::optional<ulma_gui_api::Rect>(*rect) : std::nullopt);
    } catch (...) {
        return ulma::MP_RESULT_FAIL;
    }
    return ulma::MP_RESULT_OK;
}

Counted<ulma_gui_api::IDrawingContext> GuiHost::makeDrawingContext() {
    return Counted<ulma_gui_api::IDrawingContext>(new detail::DrawingContextObject(ledger_, backend_));
}

}  // namespace ovmhost
