// @NAME@: draws the text it receives on its pin. Pins, in the order
// @NAME@.xml lists them:
//   0 "Text"  blob in
// A new pin goes into the document and into the constructor, at the same
// place in both.
#include <cstddef>
#include <cstdint>

#include "ulma_core/registration.h"
#include "ulma_gui/color.h"
#include "ulma_gui/mp_gui_gfx_base.h"

namespace {

class @NAME@ final : public ulma_gui::MpGuiGfxBase {
public:
    // Constructed by the factory; bound, laid out and given values later.
    @NAME@() { registerPin(text, &@NAME@::onTextChanged); }

    // [gui thread, after bindHost] Paints the view. Everything made while
    // drawing is released before returning; nothing may throw out of here.
    int32_t ULMA_CALL draw(ulma::IMpUnknown* drawingObject) noexcept override {
        try {
            const ulma_gui::MpBlob& bytes = text.value();
            if (bytes.size() == 0) return ulma::MP_RESULT_OK;
            const ulma_gui::DrawingContext context(drawingObject);
            const ulma_gui::TextFormat format = getDrawingFactory().createTextFormat(14.0f, "Arial");
            const ulma_gui::SolidBrush brush = context.createSolidBrush(ulma_gui::colorFromSrgb(0, 0, 0, 1.0f));
            context.drawText(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(bytes.size()),
                             format, layoutRect(), brush);
            return ulma::MP_RESULT_OK;
        } catch (...) {
            return ulma::MP_RESULT_FAIL;
        }
    }

private:
    // [gui thread, after bindHost] The host stored and announced a new value.
    void onTextChanged(int32_t /*voice*/) { requestRedraw(); }

    ulma_gui::MpGuiPin<ulma_gui::MpBlob> text;
};

}  // namespace

ULMA_REGISTER_PLUGIN(@NAME@, u"@NAME@");
