// The base of GUI plug-ins that draw themselves: the graphics table, the
// reference count and the link to the host's graphics services.
#pragma once

#include <cstdint>

#include "ulma/graphics.h"
#include "ulma_gui/drawing_client.h"
#include "ulma_gui/mp_gui_base2.h"

namespace ulma_gui {

// Object order: the IMpUserInterface2B table, GuiPinOwner, MpGuiBase2's
// fields, the IMpGraphics4 table, then this class's fields. Both tables
// share one count and one queryInterface.
class MpGuiGfxBase : public MpGuiBase2, public ulma_gui_api::IMpGraphics4 {
public:
    MpGuiGfxBase() noexcept = default;
    // Releases the graphics host, after the plug-in class's own parts and
    // before MpGuiBase2's host interfaces.
    ~MpGuiGfxBase() override;

    // The four graphics identifiers give the IMpGraphics4 part; the rest as
    // MpGuiBase2 answers them.
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) noexcept override;
    int32_t ULMA_CALL addRef() noexcept override;
    // At 0 deletes the whole object through GuiPinOwner's destructor.
    int32_t ULMA_CALL release() noexcept override;
    // Queries IGraphicsHost first (not reported when missing), then binds as
    // MpGuiBase2 does and answers its result; an earlier graphics host is
    // given back last. A host call that throws leaves the earlier binding
    // whole and answers -1.
    int32_t ULMA_CALL bindHost(ulma::IMpUnknown* host) noexcept override;

    // Each dimension of `available`, at least 1 (a NaN gives 1). Answers 0,
    // or -1 with a null `desired`.
    int32_t ULMA_CALL desiredSize(ulma_gui_api::Size available, ulma_gui_api::Size* desired) noexcept override;
    // Stores the rectangle and asks for a redraw of the whole view when one
    // of its values changed; a value that is NaN on either side counts as
    // unchanged. Answers 0, or -1 with a null `rect` or a redraw request that
    // threw (the rectangle is stored). Without a graphics host the rectangle
    // is stored and no redraw is asked for.
    int32_t ULMA_CALL setLayoutRect(const ulma_gui_api::Rect* rect) noexcept override;
    // The plug-in draws; declared here once more so that its draw must be
    // noexcept too, like every operation the host calls.
    int32_t ULMA_CALL draw(ulma::IMpUnknown* drawingObject) noexcept override = 0;
    int32_t ULMA_CALL gfxHostDefined6(intptr_t a, intptr_t b) noexcept override;
    int32_t ULMA_CALL gfxHostDefined7(intptr_t a, intptr_t b) noexcept override;
    int32_t ULMA_CALL gfxHostDefined8(intptr_t a, intptr_t b) noexcept override;
    int32_t ULMA_CALL gfxHostDefined9(intptr_t a) noexcept override;
    int32_t ULMA_CALL gfxHostDefined10() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL gfxHostDefined11(intptr_t a, intptr_t b) noexcept override;
    int32_t ULMA_CALL gfxHostDefined12() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL gfxHostDefined13() noexcept override { return ulma::MP_RESULT_FAIL; }
    // Zeros before the first setLayoutRect. Answers 0, or -1 with a null `rect`.
    int32_t ULMA_CALL getLayoutRect(ulma_gui_api::Rect* rect) noexcept override;

protected:
    // The graphics host's drawing factory; null before binding.
    DrawingFactory getDrawingFactory() const;
    // Asks the graphics host to redraw the whole view; nothing before binding.
    void requestRedraw() const;

    const ulma_gui_api::Rect& layoutRect() const noexcept { return layoutRect_; }
    ulma_gui_api::IGraphicsHost* graphicsHost() const noexcept { return graphicsHost_; }

private:
    int32_t refCount_ = 1;
    ulma_gui_api::IGraphicsHost* graphicsHost_ = nullptr;
    ulma_gui_api::Rect layoutRect_{0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace ulma_gui
