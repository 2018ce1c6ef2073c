// A drawing GUI plug-in for exercising the framework: two blob pins, the
// first with a change handler, and a draw that uses every client operation
// with arguments that are all different from one another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ulma_gui/color.h"
#include "ulma_gui/mp_gui_gfx_base.h"

namespace gui_test {

class ProbeView final : public ulma_gui::MpGuiGfxBase {
public:
    // `log` (borrowed, may be null) receives "destroyed" from the destructor.
    explicit ProbeView(std::vector<std::string>* log = nullptr, bool echoPosition9 = false)
        : log_(log), echoPosition9_(echoPosition9) {
        registerPin(announced, &ProbeView::onAnnounced);
        registerPin(quiet);
    }
    ~ProbeView() override {
        if (log_) log_->push_back("destroyed");
    }

    // Family, size and colour that no default would produce.
    static constexpr float kSize = 9.5f;
    static constexpr const char* kFamily = "Probe Mono";
    static constexpr int32_t kWeight = 700;
    static constexpr int32_t kStyle = 2;
    static constexpr int32_t kStretch = 3;
    static constexpr const char* kText = "probe";

    int32_t ULMA_CALL draw(ulma::IMpUnknown* drawingObject) noexcept override {
        const ulma_gui::DrawingContext context(drawingObject);
        const ulma_gui::DrawingFactory factory = getDrawingFactory();
        const ulma_gui::TextFormat format = factory.createTextFormat(kSize, kFamily, kWeight, kStyle, kStretch);
        const ulma_gui::SolidBrush brush = context.createSolidBrush(ulma_gui::colorFromSrgb(255, 128, 1, 0.25f));
        context.drawText(kText, 5, format, layoutRect(), brush);
        return ulma::MP_RESULT_OK;
    }

    // With echoPosition9 the view answers position 9's argument, so the
    // forwarding of positions 6, 7, 8 and 11 becomes visible.
    int32_t ULMA_CALL gfxHostDefined9(intptr_t a) noexcept override {
        return echoPosition9_ ? static_cast<int32_t>(a) : MpGuiGfxBase::gfxHostDefined9(a);
    }

    void askForRedraw() const { requestRedraw(); }
    int32_t sendToHost(int32_t pin, int32_t voice, int32_t size, const void* data) {
        return sendPinValue(pin, voice, size, data);
    }

    ulma::IMpUserInterface2B* ui() noexcept { return this; }
    ulma_gui_api::IMpGraphics4* gfx() noexcept { return this; }

    ulma_gui::MpGuiPin<ulma_gui::MpBlob> announced;
    ulma_gui::MpGuiPin<ulma_gui::MpBlob> quiet;
    std::vector<int32_t> handledVoices;

private:
    void onAnnounced(int32_t voice) { handledVoices.push_back(voice); }

    std::vector<std::string>* log_;
    bool echoPosition9_;
};

// A new view with its one reference, as the factory would hand it out.
inline ProbeView* newProbeView(std::vector<std::string>* log = nullptr, bool echoPosition9 = false) {
    return new ProbeView(log, echoPosition9);
}

}  // namespace gui_test
