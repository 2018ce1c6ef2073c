#include "cordwatch_gui.h"

#include <string>

#include "ulma_gui/color.h"

namespace {

constexpr float kTextSize = 12.0f;
constexpr const char* kFontFamily = "Arial";

}  // namespace

CordwatchGui::CordwatchGui() {
    // Pin 0, the document's only GUI pin: the host's "PatchCables" data.
    registerPin(cablesPin_, &CordwatchGui::onCablesChanged);
}

void CordwatchGui::onCablesChanged(int32_t /*voice*/) { requestRedraw(); }

int32_t CordwatchGui::draw(ulma::IMpUnknown* drawingObject) noexcept {
    try {
        const ulma_gui::DrawingContext context(drawingObject);
        ulma_gui::DrawingFactory factory = getDrawingFactory();
        const ulma_gui::TextFormat format =
            factory.createTextFormat(kTextSize, kFontFamily, ulma_gui_api::kFontWeightNormal,
                                     ulma_gui_api::kFontStyleNormal, ulma_gui_api::kFontStretchNormal);
        factory.reset();
        const ulma_gui::SolidBrush brush = context.createSolidBrush(ulma_gui::colorFromSrgb(0, 0, 0, 1.0f));

        const ulma_gui::MpBlob cables = cablesPin_.value();
        const auto byteCount = static_cast<int32_t>(cables.size());
        if (byteCount > 0) {
            // Zero bytes inside the blob are characters like any other.
            const std::string text(reinterpret_cast<const char*>(cables.data()), static_cast<std::size_t>(byteCount));
            context.drawText(text.data(), text.size(), format, layoutRect(), brush);
        }
        // Leaving the scope frees the copy, then releases the brush, the text
        // format and the drawing context, in that order.
        return ulma::MP_RESULT_OK;
    } catch (...) {
        return ulma::MP_RESULT_FAIL;
    }
}
