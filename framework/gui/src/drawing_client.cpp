/*
 * Forwards format, brush and text calls to the host's drawing objects, each only when the holder
 * has an object. What the host creates comes in through put() on a local CountedRef, which goes
 * back to the caller and later reaches drawText as a plain pointer.
 */
#include "ulma_gui/drawing_client.h"

#include "ulma/identifiers.h"

namespace ulma_gui {

TextFormat DrawingFactory::createTextFormat(float size, const char* familyName, int32_t weight, int32_t style,
                                            int32_t stretch) const {
    TextFormat format;
    if (factory_)
        factory_->createTextFormat(familyName, nullptr, weight, style, stretch, size, nullptr, format.put());
    return format;
}

DrawingContext::DrawingContext(ulma::IMpUnknown* drawingObject) {
    if (!drawingObject) return;
    // Starts as null, so a query that stores nothing leaves context_ empty.
    void* found = nullptr;
    drawingObject->queryInterface(&ulma::kIidDrawingContext, &found);
    context_ = CountedRef<ulma_gui_api::IDrawingContext>(static_cast<ulma_gui_api::IDrawingContext*>(found));
}

SolidBrush DrawingContext::createSolidBrush(const ulma_gui_api::Color& color) const {
    SolidBrush brush;
    if (context_) context_->createSolidBrush(&color, brush.put());
    return brush;
}

void DrawingContext::drawText(const char* text, std::size_t byteCount, const TextFormat& format,
                              const ulma_gui_api::Rect& layout, const SolidBrush& brush) const {
    if (context_)
        context_->drawText(text, static_cast<uint32_t>(byteCount), format.get(), &layout, brush.get(), 0);
}

}  // namespace ulma_gui
