/*
 * Gives views reference-counted drawing objects and passes their drawing calls on to a
 * DrawingBackend. A context makes brushes and draws text, while a factory makes text formats; each
 * new brush or format wraps a backend handle and enters itself in the shared ledger. drawText
 * later uses that ledger to turn the pointers a view passes back into backend handles. Exceptions
 * raised while creating or drawing stop at those methods, which answer MP_RESULT_FAIL instead.
 */
#include "drawing_objects.h"

#include <memory>

#include "ulma/identifiers.h"

namespace ovmhost::detail {

template <typename Derived, typename Interface, DrawingObjectKind Kind>
int32_t LedgeredObject<Derived, Interface, Kind>::queryInterface(const ulma::MpGuid* iid, void** out) noexcept {
    // Once out is known to be usable it is cleared first, so a refused query leaves the caller
    // with null rather than a stale pointer.
    if (!out) return ulma::MP_RESULT_UNSUPPORTED;
    *out = nullptr;
    if (!iid) return ulma::MP_RESULT_UNSUPPORTED;
    if (*iid == ulma::kIidMpUnknown || Derived::answers(*iid)) {
        *out = static_cast<Interface*>(this);
        // The pointer handed out carries a reference of its own, which the caller has to release.
        addRef();
        return ulma::MP_RESULT_OK;
    }
    return ulma::MP_RESULT_UNSUPPORTED;
}

template <typename Derived, typename Interface, DrawingObjectKind Kind>
int32_t LedgeredObject<Derived, Interface, Kind>::addRef() noexcept {
    ledger_.update(serial_, ++references_);
    return references_;
}

template <typename Derived, typename Interface, DrawingObjectKind Kind>
int32_t LedgeredObject<Derived, Interface, Kind>::release() noexcept {
    // The ledger hears of the new count before the delete, while ledger_ and serial_ still exist.
    // At 0 the entry stops matching in liveHandle, so drawText no longer finds a brush by the time
    // its backend handle is released.
    ledger_.update(serial_, --references_);
    if (references_ > 0) return references_;
    delete static_cast<Derived*>(this);
    return 0;
}

// The member functions are defined in this source file, not in the header, so a new drawing class
// needs its own instantiation here for other sources to link.
template class LedgeredObject<DrawingContextObject, ulma_gui_api::IDrawingContext, DrawingObjectKind::DrawingContext>;
template class LedgeredObject<DrawingFactoryObject, ulma_gui_api::IDrawingFactory, DrawingObjectKind::DrawingFactory>;
template class LedgeredObject<TextFormatObject, ulma_gui_api::ITextFormat, DrawingObjectKind::TextFormat>;
template class LedgeredObject<SolidBrushObject, ulma_gui_api::ISolidBrush, DrawingObjectKind::SolidBrush>;

bool DrawingContextObject::answers(const ulma::MpGuid& iid) noexcept { return iid == ulma::kIidDrawingContext; }

int32_t DrawingContextObject::createSolidBrush(const ulma_gui_api::Color* color,
                                               ulma_gui_api::ISolidBrush** brush) noexcept {
    if (!brush) return ulma::MP_RESULT_FAIL;
    *brush = nullptr;
    if (!color) return ulma::MP_RESULT_FAIL;
    try {
        const BackendHandle handle = backend_.createBrush(*color);
        if (handle == kNoHandle) return ulma::MP_RESULT_FAIL;
        // Until the constructor completes, the handle belongs to this method. If allocation or the
        // ledger entry throws, ~SolidBrushObject does not run, so the release below is the only
        // one.
        try {
            *brush = new SolidBrushObject(ledger_, backend_, handle);
        } catch (...) {
            backend_.releaseBrush(handle);
            throw;
        }
        return ulma::MP_RESULT_OK;
    } catch (...) {
        return ulma::MP_RESULT_FAIL;
    }
}

int32_t DrawingContextObject::drawText(const char* text, uint32_t byteCount, ulma_gui_api::ITextFormat* format,
                                       const ulma_gui_api::Rect* layout, ulma_gui_api::ISolidBrush* brush,
                                       int32_t options) noexcept {
    // Null text is accepted with a count of 0 and drawn as an empty string.
    if (!layout || (!text && byteCount > 0)) return ulma::MP_RESULT_FAIL;
    // A null, foreign or already released format or brush becomes kNoHandle, and the backend is
    // called all the same.
    try {
        // Formats and brushes are recognised by address among the live
        // objects this host made; they are never called through here.
        backend_.drawText(std::string_view(text ? text : "", byteCount),
                          ledger_.liveHandle(DrawingObjectKind::TextFormat, format), *layout,
                          ledger_.liveHandle(DrawingObjectKind::SolidBrush, brush), options);
        return ulma::MP_RESULT_OK;
    } catch (...) {
        return ulma::MP_RESULT_FAIL;
    }
}

int32_t DrawingFactoryObject::createTextFormat(const char* familyName, void* fontCollection, int32_t weight,
                                               int32_t style, int32_t stretch, float size, const char* localeName,
                                               ulma_gui_api::ITextFormat** textFormat) noexcept {
    if (!textFormat) return ulma::MP_RESULT_FAIL;
    *textFormat = nullptr;
    // This host has no font collections and no locales of its own.
    if (!familyName || fontCollection || localeName) return ulma::MP_RESULT_FAIL;
    try {
        const BackendHandle handle = backend_.createTextFormat(familyName, weight, style, stretch, size);
        if (handle == kNoHandle) return ulma::MP_RESULT_FAIL;
        // Ownership passes as in createSolidBrush: the format object takes the handle over only
        // once it is fully built.
        try {
            *textFormat = new TextFormatObject(ledger_, backend_, handle);
        } catch (...) {
            backend_.releaseTextFormat(handle);
            throw;
        }
        return ulma::MP_RESULT_OK;
    } catch (...) {
        return ulma::MP_RESULT_FAIL;
    }
}

}  // namespace ovmhost::detail
