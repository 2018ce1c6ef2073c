/*
 * Gives a GUI plug-in its lifetime, its second interface table and its link to the host's graphics
 * services. Calls through either table change one count, and the release that brings it to 0
 * deletes the whole object. The drawing factory and the redraw requests both go through the
 * graphics host taken in bindHost.
 */
#include "ulma_gui/mp_gui_gfx_base.h"

#include <cmath>
#include <utility>

#include "ulma/identifiers.h"
#include "ulma_core/host_reference.h"

namespace ulma_gui {

namespace {

bool isGraphicsIdentifier(const ulma::MpGuid& iid) noexcept {
    return iid == ulma::kIidMpGraphics4 || iid == ulma::kIidMpGraphics3 || iid == ulma::kIidMpGraphics2 ||
           iid == ulma::kIidMpGraphics;
}

// A comparison with a NaN on either side counts as equal, so a host that
// hands over a NaN does not make the view redraw.
bool differs(float held, float given) noexcept {
    return !std::isnan(held) && !std::isnan(given) && held != given;
}

// A NaN fails the comparison and so gives 1, as 0.4 does; 300 stays 300.
float atLeastOne(float value) noexcept { return value > 1.0f ? value : 1.0f; }

}  // namespace

MpGuiGfxBase::~MpGuiGfxBase() { ulma::releaseHostReference(graphicsHost_); }

int32_t MpGuiGfxBase::queryInterface(const ulma::MpGuid* iid, void** out) noexcept {
    if (!out) return ulma::MP_RESULT_UNSUPPORTED;
    *out = nullptr;
    // The cast moves the pointer to the second table, so the GUI pointer cannot simply be
    // reinterpreted as the graphics one.
    if (iid && isGraphicsIdentifier(*iid)) {
        *out = static_cast<ulma_gui_api::IMpGraphics4*>(this);
        addRef();
        return ulma::MP_RESULT_OK;
    }
    // IMpUnknown is left to the base, so a query through either table gives the same pointer. A
    // null iid is refused there too.
    return MpGuiBase2::queryInterface(iid, out);
}

int32_t MpGuiGfxBase::addRef() noexcept { return ++refCount_; }

int32_t MpGuiGfxBase::release() noexcept {
    if (--refCount_ == 0) {
        // The virtual destructor runs the plug-in's own part first. The object is gone afterwards,
        // so 0 is returned as a constant and not read from refCount_.
        delete static_cast<GuiPinOwner*>(this);
        return 0;
    }
    return refCount_;
}

int32_t MpGuiGfxBase::bindHost(ulma::IMpUnknown* host) noexcept {
    if (!host) return ulma::MP_RESULT_UNSUPPORTED;
    ulma_gui_api::IGraphicsHost* graphicsHost = nullptr;
    // Done before the base binds, so a throw here finds nothing changed yet.
    try {
        void* found = nullptr;
        host->queryInterface(&ulma::kIidGraphicsHost, &found);
        graphicsHost = static_cast<ulma_gui_api::IGraphicsHost*>(found);
    } catch (...) {
        return ulma::MP_RESULT_FAIL;
    }
    const int32_t result = MpGuiBase2::bindHost(host);
    // With -2 the base has already swapped in what it got, so the graphics host is swapped as
    // well, to null if the new host has none.
    if (result == ulma::MP_RESULT_FAIL) {
        // A host call threw there: the earlier binding stays whole.
        ulma::releaseHostReference(graphicsHost);
        return result;
    }
    // As MpGuiBase2 does: the earlier reference goes back after the new ones
    // are taken.
    ulma::releaseHostReference(std::exchange(graphicsHost_, graphicsHost));
    return result;
}

int32_t MpGuiGfxBase::desiredSize(ulma_gui_api::Size available, ulma_gui_api::Size* desired) noexcept {
    if (!desired) return ulma::MP_RESULT_FAIL;
    desired->width = atLeastOne(available.width);
    desired->height = atLeastOne(available.height);
    return ulma::MP_RESULT_OK;
}

int32_t MpGuiGfxBase::setLayoutRect(const ulma_gui_api::Rect* rect) noexcept {
    if (!rect) return ulma::MP_RESULT_FAIL;
    const bool changed = differs(layoutRect_.left, rect->left) || differs(layoutRect_.top, rect->top) ||
                         differs(layoutRect_.right, rect->right) || differs(layoutRect_.bottom, rect->bottom);
    if (changed) {
        // Stored before the request, so a host that asks for the rectangle from within
        // requestRedraw gets the new one.
        layoutRect_ = *rect;
        try {
            requestRedraw();
        } catch (...) {
            // The rectangle is kept; only the redraw request failed.
            return ulma::MP_RESULT_FAIL;
        }
    }
    return ulma::MP_RESULT_OK;
}

// The call to gfxHostDefined9 is virtual, so a plug-in that overrides it changes the answers of 6,
// 7, 8 and 11 too.
int32_t MpGuiGfxBase::gfxHostDefined6(intptr_t, intptr_t b) noexcept { return gfxHostDefined9(b); }
int32_t MpGuiGfxBase::gfxHostDefined7(intptr_t, intptr_t b) noexcept { return gfxHostDefined9(b); }
int32_t MpGuiGfxBase::gfxHostDefined8(intptr_t, intptr_t b) noexcept { return gfxHostDefined9(b); }
int32_t MpGuiGfxBase::gfxHostDefined9(intptr_t) noexcept { return ulma::MP_RESULT_OK; }
int32_t MpGuiGfxBase::gfxHostDefined11(intptr_t, intptr_t b) noexcept { return gfxHostDefined9(b); }

int32_t MpGuiGfxBase::getLayoutRect(ulma_gui_api::Rect* rect) noexcept {
    if (!rect) return ulma::MP_RESULT_FAIL;
    *rect = layoutRect_;
    return ulma::MP_RESULT_OK;
}

DrawingFactory MpGuiGfxBase::getDrawingFactory() const {
    CountedRef<ulma_gui_api::IDrawingFactory> factory;
    if (graphicsHost_) graphicsHost_->getDrawingFactory(factory.put());
    return DrawingFactory(std::move(factory));
}

void MpGuiGfxBase::requestRedraw() const {
    if (graphicsHost_) graphicsHost_->requestRedraw(nullptr);
}

}  // namespace ulma_gui
