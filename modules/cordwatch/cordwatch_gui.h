// "Orvo Cordwatch": a diagnostic view that draws the host's patch-cable
// data, delivered as a blob on pin 0, as black text in its rectangle.
#pragma once

#include <cstdint>

#include "ulma_gui/mp_gui_gfx_base.h"

class CordwatchGui final : public ulma_gui::MpGuiGfxBase {
public:
    CordwatchGui();

    // [gui thread, after bindHost] Draws the bytes of the latest blob with
    // the host's drawing object (borrowed); everything obtained from the host
    // is released before it returns. An empty blob draws nothing. Answers 0,
    // or -1 when memory runs out.
    int32_t ULMA_CALL draw(ulma::IMpUnknown* drawingObject) noexcept override;

    const ulma_gui::MpGuiPin<ulma_gui::MpBlob>& cablesPin() const noexcept { return cablesPin_; }

private:
    // The host announced new patch-cable data: ask for the whole view to be
    // redrawn; the next draw reads the value.
    void onCablesChanged(int32_t voice);

    ulma_gui::MpGuiPin<ulma_gui::MpBlob> cablesPin_;
};
