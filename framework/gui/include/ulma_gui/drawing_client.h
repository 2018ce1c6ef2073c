// The drawing client: how a plug-in's draw reaches the host's drawing
// backend. Every host object is held in a CountedRef for the length of one
// draw; nothing is cached between draws. Results of the host's calls are not
// examined: a creation that fails leaves its holder null, and the null is
// passed on to later calls. A holder whose object is null makes no call at
// all, so an unbound view, or a drawing object that does not answer the
// drawing-context identifier, draws nothing instead of crashing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ulma/graphics.h"
#include "ulma_gui/counted_ref.h"

namespace ulma_gui {

using TextFormat = CountedRef<ulma_gui_api::ITextFormat>;
using SolidBrush = CountedRef<ulma_gui_api::ISolidBrush>;

class DrawingFactory {
public:
    DrawingFactory() noexcept = default;
    explicit DrawingFactory(CountedRef<ulma_gui_api::IDrawingFactory> factory) noexcept
        : factory_(std::move(factory)) {}

    // Arguments in our order; the host gets family, null font collection,
    // weight, style, stretch, size, null locale. Weight, style and stretch
    // take ulma_gui_api's kFontWeight*, kFontStyle* and kFontStretch* values.
    TextFormat createTextFormat(float size, const char* familyName,
                                int32_t weight = ulma_gui_api::kFontWeightNormal,
                                int32_t style = ulma_gui_api::kFontStyleNormal,
                                int32_t stretch = ulma_gui_api::kFontStretchNormal) const;

    void reset() noexcept { factory_.reset(); }
    ulma_gui_api::IDrawingFactory* get() const noexcept { return factory_.get(); }

private:
    CountedRef<ulma_gui_api::IDrawingFactory> factory_;
};

class DrawingContext {
public:
    // Queries `drawingObject` (borrowed, may be null) for the drawing context.
    explicit DrawingContext(ulma::IMpUnknown* drawingObject);

    SolidBrush createSolidBrush(const ulma_gui_api::Color& color) const;
    // `byteCount` bytes of 8-bit text, zero bytes included, cut to 32 bits;
    // options 0.
    void drawText(const char* text, std::size_t byteCount, const TextFormat& format,
                  const ulma_gui_api::Rect& layout, const SolidBrush& brush) const;

    ulma_gui_api::IDrawingContext* get() const noexcept { return context_.get(); }

private:
    CountedRef<ulma_gui_api::IDrawingContext> context_;
};

}  // namespace ulma_gui
