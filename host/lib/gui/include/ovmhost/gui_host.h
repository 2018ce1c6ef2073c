// The host object a GUI plug-in binds to, and the drawing objects it draws
// with. Rectangles: left, top, right, bottom in pixels (see drawing_backend.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ovmhost/counted.h"
#include "ovmhost/drawing_backend.h"
#include "ovmhost/object_ledger.h"
#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"

namespace ovmhost {

// A value a view sent to the host through IGuiHost.
struct PinValueFromView {
    int32_t pinIndex;
    int32_t voice;
    std::vector<uint8_t> bytes;
};

// One object answering IGuiHost (also for IMpUnknown's identifier),
// IGuiHostExtra and IGraphicsHost, with one count for all three. The host
// owns it: the count starts at 1 for the owner, the views' references come
// on top, and no release destroys it. It must outlive the views bound to it
// and every drawing object they hold. One thread at a time.
class GuiHost final : public ulma::IGuiHost, public ulma::IGuiHostExtra, public ulma_gui_api::IGraphicsHost {
public:
    // `backend` and `observer` are borrowed and must outlive the host.
    explicit GuiHost(DrawingBackend& backend, LedgerObserver* observer = nullptr) noexcept;
    GuiHost(const GuiHost&) = delete;
    GuiHost& operator=(const GuiHost&) = delete;
    ~GuiHost() = default;

    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) noexcept override;
    int32_t ULMA_CALL addRef() noexcept override;
    // Never below 0 and never destroys the host.
    int32_t ULMA_CALL release() noexcept override;
    // Records the value; -1 for a negative size or null data with a positive
    // size.
    int32_t ULMA_CALL setPinValue(int32_t pinIndex, int32_t voice, int32_t size, const void* data) noexcept override;
    int32_t ULMA_CALL graphicsHostDefined3() noexcept override { return ulma::MP_RESULT_FAIL; }
    // A new drawing factory with one reference. -1 for a null `factory`.
    int32_t ULMA_CALL getDrawingFactory(ulma_gui_api::IDrawingFactory** factory) noexcept override;
    // Records the request (null: the whole view). Answers 0.
    int32_t ULMA_CALL requestRedraw(const ulma_gui_api::Rect* rect) noexcept override;

    // The pointer to hand to a view's bindHost (the IGuiHost table).
    ulma::IMpUnknown* unknown() noexcept { return static_cast<ulma::IGuiHost*>(this); }

    // The object to pass to a view's draw: it answers IDrawingContext. The
    // returned holder carries the host's own reference.
    Counted<ulma_gui_api::IDrawingContext> makeDrawingContext();

    // 1 (the owner's) plus the references views hold.
    int32_t referenceCount() const noexcept { return references_; }
    // Every redraw request in order; nullopt for the whole view.
    const std::vector<std::optional<ulma_gui_api::Rect>>& redrawRequests() const noexcept { return redraws_; }
    void clearRedrawRequests() noexcept { redraws_.clear(); }
    const std::vector<PinValueFromView>& pinValuesFromView() const noexcept { return pinValues_; }
    // The drawing objects handed out so far.
    const ObjectLedger& ledger() const noexcept { return ledger_; }

private:
    DrawingBackend& backend_;
    ObjectLedger ledger_;
    int32_t references_ = 1;
    std::vector<std::optional<ulma_gui_api::Rect>> redraws_;
    std::vector<PinValueFromView> pinValues_;
};

}  // namespace ovmhost
