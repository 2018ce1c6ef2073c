// What the host's drawing objects draw with. The objects a view receives
// (drawing context, drawing factory, text formats, brushes) are the same for
// every backend: they count references, check their arguments and forward
// to a DrawingBackend. A backend records the calls, or rasterises them.
//
// Rectangles in our host: left, top, right, bottom, in pixels, with the
// origin at the top left of the view and y growing downwards.
#pragma once

#include <cstdint>
#include <string_view>

#include "ulma/graphics.h"

namespace ovmhost {

// A backend's own name for a text format or a brush it created. 0 is none:
// what the objects pass on when a view hands them a text format or brush
// that is null or was not made by this host.
using BackendHandle = uint64_t;
inline constexpr BackendHandle kNoHandle = 0;

// Called on the thread that drives the view, one call at a time.
class DrawingBackend {
public:
    virtual ~DrawingBackend() = default;

    // A text format for `family` (8-bit, as the view gave it) with
    // DirectWrite's weight, style and stretch values (400, 0, 5 are normal)
    // and a size in pixels. kNoHandle refuses it; the view then gets none.
    virtual BackendHandle createTextFormat(std::string_view family, int32_t weight, int32_t style, int32_t stretch,
                                           float size) = 0;
    // The last reference to the text format's object is gone.
    virtual void releaseTextFormat(BackendHandle format) = 0;
    // A solid brush of a linear-light colour with alpha. kNoHandle refuses it.
    virtual BackendHandle createBrush(const ulma_gui_api::Color& color) = 0;
    virtual void releaseBrush(BackendHandle brush) = 0;
    // Draws `bytes` (zero bytes included) into `layout`. `format` and `brush`
    // may be kNoHandle; what is drawn then is the backend's choice.
    virtual void drawText(std::string_view bytes, BackendHandle format, const ulma_gui_api::Rect& layout,
                          BackendHandle brush, int32_t options) = 0;
};

}  // namespace ovmhost
