// TextView: a view that draws the text it receives on its one pin, a blob
// of UTF-8 bytes, in bold dark blue inside its rectangle less a margin. Its
// pin, as TextView.xml lists it in the <GUI> section:
//
//   0 "Text"  blob in
//
// The base class, MpGuiGfxBase, does the host-facing work: the interface
// tables, binding to the host's GUI and graphics services, storing pin
// values and the rectangle. The view says what a new value means and draws.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ulma_core/registration.h"
#include "ulma_gui/color.h"
#include "ulma_gui/mp_gui_gfx_base.h"

namespace {

constexpr float kMargin = 8.0f;     // pixels on every side
constexpr float kTextSize = 20.0f;  // pixels

class TextView final : public ulma_gui::MpGuiGfxBase {
public:
    // The factory constructs the view when the host asks for it. The host
    // binds it (bindHost), gives it its rectangle (setLayoutRect) and its pin
    // values later: register the pin, with the handler that reacts to it.
    TextView() { registerPin(text, &TextView::onTextChanged); }

    // [gui thread, after bindHost] The host asks the view to paint itself
    // with `drawingObject`, which is valid only during this call. Everything
    // made through it (the text format, the brush) is released before the
    // call returns: the holders below do that when they leave the scope.
    // Nothing may escape towards the host, not even an allocation failure.
    int32_t ULMA_CALL draw(ulma::IMpUnknown* drawingObject) noexcept override {
        try {
            const ulma_gui::MpBlob& bytes = text.value();
            if (bytes.size() == 0) return ulma::MP_RESULT_OK;
            const ulma_gui::DrawingContext context(drawingObject);
            const ulma_gui::TextFormat format =
                getDrawingFactory().createTextFormat(kTextSize, "Arial", ulma_gui_api::kFontWeightBold);
            const ulma_gui::SolidBrush brush = context.createSolidBrush(ulma_gui::colorFromSrgb(20, 40, 110, 1.0f));
            // The host's rectangle is left, top, right, bottom in pixels.
            const ulma_gui_api::Rect& all = layoutRect();
            ulma_gui_api::Rect inside{all.left + kMargin, all.top + kMargin, all.right - kMargin,
                                      all.bottom - kMargin};
            inside.right = std::max(inside.right, inside.left);
            inside.bottom = std::max(inside.bottom, inside.top);
            const auto* first = reinterpret_cast<const char*>(bytes.data());
            context.drawText(first, static_cast<std::size_t>(bytes.size()), format, inside, brush);
            return ulma::MP_RESULT_OK;
        } catch (...) {
            return ulma::MP_RESULT_FAIL;
        }
    }

private:
    // [gui thread, after bindHost] The host has stored a new value in the
    // pin (receivePinValue) and announces it (announcePinChange). Ask for a
    // redraw; the next draw reads the value.
    void onTextChanged(int32_t /*voice*/) { requestRedraw(); }

    ulma_gui::MpGuiPin<ulma_gui::MpBlob> text;
};

}  // namespace

// At load, before the host can reach the factory: "Ulma Example Text View",
// the identifier TextView.xml gives, creates a TextView as the GUI object.
ULMA_REGISTER_PLUGIN(TextView, u"Ulma Example Text View");
