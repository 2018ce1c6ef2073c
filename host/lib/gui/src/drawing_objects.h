// The drawing objects the host hands to views. Internal to ovmhost_gui:
// hosts make drawing contexts through GuiHost and never see these classes.
#pragma once

#include "ovmhost/drawing_backend.h"
#include "ovmhost/object_ledger.h"
#include "ulma/graphics.h"

namespace ovmhost::detail {

// Counting and queries shared by every drawing object. Each starts with one
// reference, enters itself in the ledger, reports every change of its count
// and deletes itself at 0. Queries answer IMpUnknown's identifier and what
// Derived::answers accepts, always with the one table.
template <typename Derived, typename Interface, DrawingObjectKind Kind>
class LedgeredObject : public Interface {
public:
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) noexcept override;
    int32_t ULMA_CALL addRef() noexcept override;
    int32_t ULMA_CALL release() noexcept override;

protected:
    // Enters the Interface pointer, the same address queryInterface and the create methods give to
    // views, because liveHandle compares addresses. If enter throws, the object never exists and
    // the handle stays with the caller.
    LedgeredObject(ObjectLedger& ledger, BackendHandle handle)
        : ledger_(ledger), serial_(ledger.enter(Kind, static_cast<Interface*>(this), handle)) {}
    // Protected, so outside code cannot delete through this base. release casts to Derived first,
    // whose destructor is the one that gives back a backend handle.
    ~LedgeredObject() = default;

    // Must outlive the object, since even the last release reports to it. Derived classes reach it
    // to enter the objects they create in the same ledger.
    ObjectLedger& ledger_;

private:
    // The number enter returned; it finds this object's entry on every later update.
    uint32_t serial_;
    // Starts at 1 to match the count enter records. That first reference belongs to whoever
    // created the object.
    int32_t references_ = 1;
};

// The object a view draws with. It has no backend handle of its own, so it enters the ledger with
// kNoHandle and needs no destructor; the brushes it makes hold their own handles and do not depend
// on it staying alive.
class DrawingContextObject final
    : public LedgeredObject<DrawingContextObject, ulma_gui_api::IDrawingContext, DrawingObjectKind::DrawingContext> {
public:
    DrawingContextObject(ObjectLedger& ledger, DrawingBackend& backend)
        : LedgeredObject(ledger, kNoHandle), backend_(backend) {}
    static bool answers(const ulma::MpGuid& iid) noexcept;

    // The drawingContextDefined methods do nothing but answer failure, so a view that calls one
    // gets an error code and neither the backend nor the ledger is touched.
    int32_t ULMA_CALL drawingContextDefined3() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined4() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL createSolidBrush(const ulma_gui_api::Color* color,
                                       ulma_gui_api::ISolidBrush** brush) noexcept override;
    int32_t ULMA_CALL drawingContextDefined6() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined7() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined8() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined9() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined10() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined11() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined12() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined13() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined14() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined15() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined16() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined17() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawingContextDefined18() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL drawText(const char* text, uint32_t byteCount, ulma_gui_api::ITextFormat* format,
                               const ulma_gui_api::Rect* layout, ulma_gui_api::ISolidBrush* brush,
                               int32_t options) noexcept override;

private:
    // Passed on to each brush made here, which keeps its own reference to it. The backend must
    // therefore outlive the brushes as well as this context.
    DrawingBackend& backend_;
};

// Makes text formats for a view. Like the context it stands for no backend resource and is entered
// with kNoHandle.
class DrawingFactoryObject final
    : public LedgeredObject<DrawingFactoryObject, ulma_gui_api::IDrawingFactory, DrawingObjectKind::DrawingFactory> {
public:
    DrawingFactoryObject(ObjectLedger& ledger, DrawingBackend& backend)
        : LedgeredObject(ledger, kNoHandle), backend_(backend) {}
    // With nothing accepted here, queryInterface succeeds only for IMpUnknown's identifier, and
    // the pointer it then gives is still the IDrawingFactory one.
    static bool answers(const ulma::MpGuid&) noexcept { return false; }

    int32_t ULMA_CALL drawingFactoryDefined3() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL createTextFormat(const char* familyName, void* fontCollection, int32_t weight, int32_t style,
                                       int32_t stretch, float size, const char* localeName,
                                       ulma_gui_api::ITextFormat** textFormat) noexcept override;

private:
    DrawingBackend& backend_;
};

// Owns one backend text format for as long as references to it remain. Views only hold and count
// it; drawText finds the backend handle through the ledger, not through a method here.
class TextFormatObject final
    : public LedgeredObject<TextFormatObject, ulma_gui_api::ITextFormat, DrawingObjectKind::TextFormat> {
public:
    // Takes over the handle when construction completes. The ledger gets a copy of it for lookups,
    // but only this object releases it.
    TextFormatObject(ObjectLedger& ledger, DrawingBackend& backend, BackendHandle handle)
        : LedgeredObject(ledger, handle), backend_(backend), handle_(handle) {}
    // Runs from the last release, after the ledger has recorded 0 references.
    ~TextFormatObject() { backend_.releaseTextFormat(handle_); }
    static bool answers(const ulma::MpGuid&) noexcept { return false; }

private:
    DrawingBackend& backend_;
    BackendHandle handle_;
};

// Owns one backend brush, in the same way as TextFormatObject owns a format. The different kind in
// the ledger keeps a brush from being accepted where drawText expects a format.
class SolidBrushObject final
    : public LedgeredObject<SolidBrushObject, ulma_gui_api::ISolidBrush, DrawingObjectKind::SolidBrush> {
public:
    SolidBrushObject(ObjectLedger& ledger, DrawingBackend& backend, BackendHandle handle)
        : LedgeredObject(ledger, handle), backend_(backend), handle_(handle) {}
    // Reached only for a fully built brush; createSolidBrush releases the handle itself when
    // construction fails.
    ~SolidBrushObject() { backend_.releaseBrush(handle_); }
    static bool answers(const ulma::MpGuid&) noexcept { return false; }

private:
    DrawingBackend& backend_;
    BackendHandle handle_;
};

}  // namespace ovmhost::detail
