// Layout and drawing: the graphics tables of a drawing GUI plug-in, the
// graphics host and the host's drawing backend.
#pragma once

#include "ulma/abi.h"

namespace ulma_gui_api {

using ulma::IMpUnknown;

struct Size {
    float width;
    float height;
};
static_assert(alignof(Size) == 4, "Size is aligned as a float");
static_assert(sizeof(Size) == 8 && offsetof(Size, width) == 0 && offsetof(Size, height) == 4, "Size layout");

// Four floats in the host's convention. Our host uses left, top, right,
// bottom in pixels; the modules only compare, store and pass rectangles on.
struct Rect {
    float left;
    float top;
    float right;
    float bottom;
};
static_assert(alignof(Rect) == 4, "Rect is aligned as a float");
static_assert(sizeof(Rect) == 16 && offsetof(Rect, left) == 0 && offsetof(Rect, top) == 4 &&
                  offsetof(Rect, right) == 8 && offsetof(Rect, bottom) == 12,
              "Rect layout");

// Linear-light red, green and blue (0 to 1) and opacity (1 opaque).
struct Color {
    float r;
    float g;
    float b;
    float a;
};
static_assert(alignof(Color) == 4, "Color is aligned as a float");
static_assert(sizeof(Color) == 16 && offsetof(Color, r) == 0 && offsetof(Color, g) == 4 &&
                  offsetof(Color, b) == 8 && offsetof(Color, a) == 12,
              "Color layout");

// [module imp] The graphics table of a drawing GUI plug-in; all four
// graphics identifiers answer it. Calls arrive on the GUI thread.
// The host binds the view (IMpUserInterface2::bindHost), gives it its
// rectangle, delivers its pin values, and calls draw whenever the view asked
// for a redraw and once when it first shows.
class IMpGraphics : public IMpUnknown {
public:
    // Writes the size the view wants for `available`: each dimension at
    // least 1. Answers 0.
    virtual int32_t ULMA_CALL desiredSize(Size available, Size* desired /*out*/) = 0;
    // Stores the view's rectangle (borrowed) and asks for a redraw when it
    // changed. Answers 0, or -1 with the rectangle stored when the redraw
    // request threw.
    // The host calls it before the first draw and whenever it lays the view
    // out anew; a view draws into this rectangle.
    virtual int32_t ULMA_CALL setLayoutRect(const Rect* rect) = 0;
    // Draws the view. `drawingObject` (borrowed) answers IDrawingContext;
    // everything the view creates while drawing is released before it returns.
    // The host keeps the drawing object and everything it hands out valid for
    // the call, and may check afterwards that the view holds none of them.
    // A view may paint no background of its own: the host prepares the
    // rectangle before each draw (our host clears it to white).
    virtual int32_t ULMA_CALL draw(IMpUnknown* drawingObject) = 0;
};

class IMpGraphics2 : public IMpGraphics {
public:
    // Host-defined; the base answers what gfxHostDefined9 answers for `b`.
    virtual int32_t ULMA_CALL gfxHostDefined6(intptr_t a, intptr_t b) = 0;
    virtual int32_t ULMA_CALL gfxHostDefined7(intptr_t a, intptr_t b) = 0;
    virtual int32_t ULMA_CALL gfxHostDefined8(intptr_t a, intptr_t b) = 0;
    // Host-defined; the base answers 0.
    virtual int32_t ULMA_CALL gfxHostDefined9(intptr_t a) = 0;
};

class IMpGraphics3 : public IMpGraphics2 {
public:
    virtual int32_t ULMA_CALL gfxHostDefined10() = 0;  // host-defined; the base answers -1
    virtual int32_t ULMA_CALL gfxHostDefined11(intptr_t a, intptr_t b) = 0;  // as gfxHostDefined6
    virtual int32_t ULMA_CALL gfxHostDefined12() = 0;  // host-defined; the base answers -1
    virtual int32_t ULMA_CALL gfxHostDefined13() = 0;  // host-defined; the base answers -1
};

class IMpGraphics4 : public IMpGraphics3 {
public:
    // Copies the rectangle last given to setLayoutRect (zeros before). Answers 0.
    virtual int32_t ULMA_CALL getLayoutRect(Rect* rect /*out*/) = 0;
};

class IDrawingFactory;
class ITextFormat;
class ISolidBrush;

// [host imp] Asked for by a drawing GUI plug-in in bindHost; released when
// the plug-in is destroyed. Without it a view gets no drawing factory, so no
// text format, and its redraw requests reach nobody.
class IGraphicsHost : public IMpUnknown {
public:
    virtual int32_t ULMA_CALL graphicsHostDefined3() = 0;  // host-defined
    // Stores the drawing factory with one reference, which the caller releases.
    virtual int32_t ULMA_CALL getDrawingFactory(IDrawingFactory** factory /*out*/) = 0;
    // Asks for draw to be called again later; null means the whole view.
    // Arrives from inside setLayoutRect, announcePinChange or draw: the host
    // notes it and draws after that call has returned, never from inside it.
    virtual int32_t ULMA_CALL requestRedraw(const Rect* rect /*borrowed, may be null*/) = 0;
};

// [host imp] Text format and brush: only their counts are used by modules.
class ITextFormat : public IMpUnknown {};
class ISolidBrush : public IMpUnknown {};

// The values of createTextFormat's weight, style and stretch: DirectWrite's.
// Weight is any number from 1 to 999; the names mark the usual steps.
inline constexpr int32_t kFontWeightThin = 100;
inline constexpr int32_t kFontWeightExtraLight = 200;
inline constexpr int32_t kFontWeightLight = 300;
inline constexpr int32_t kFontWeightSemiLight = 350;
inline constexpr int32_t kFontWeightNormal = 400;
inline constexpr int32_t kFontWeightMedium = 500;
inline constexpr int32_t kFontWeightSemiBold = 600;
inline constexpr int32_t kFontWeightBold = 700;
inline constexpr int32_t kFontWeightExtraBold = 800;
inline constexpr int32_t kFontWeightBlack = 900;
inline constexpr int32_t kFontWeightExtraBlack = 950;
inline constexpr int32_t kFontWeightMin = 1;
inline constexpr int32_t kFontWeightMax = 999;

inline constexpr int32_t kFontStyleNormal = 0;
inline constexpr int32_t kFontStyleOblique = 1;
inline constexpr int32_t kFontStyleItalic = 2;

// From 1, the narrowest, through 5, normal, to 9, the widest.
inline constexpr int32_t kFontStretchUltraCondensed = 1;
inline constexpr int32_t kFontStretchExtraCondensed = 2;
inline constexpr int32_t kFontStretchCondensed = 3;
inline constexpr int32_t kFontStretchSemiCondensed = 4;
inline constexpr int32_t kFontStretchNormal = 5;
inline constexpr int32_t kFontStretchSemiExpanded = 6;
inline constexpr int32_t kFontStretchExpanded = 7;
inline constexpr int32_t kFontStretchExtraExpanded = 8;
inline constexpr int32_t kFontStretchUltraExpanded = 9;

// [host imp] Creates text formats. Arguments follow DirectWrite's order and
// enumeration values, with an 8-bit family name.
class IDrawingFactory : public IMpUnknown {
public:
    virtual int32_t ULMA_CALL drawingFactoryDefined3() = 0;  // host-defined
    // Stores a text format with one reference, which the caller releases.
    // fontCollection and localeName are null from our modules. weight 400,
    // style 0 and stretch 5 are normal.
    virtual int32_t ULMA_CALL createTextFormat(const char* familyName, void* fontCollection, int32_t weight,
                                               int32_t style, int32_t stretch, float size,
                                               const char* localeName, ITextFormat** textFormat /*out*/) = 0;
};

// [host imp] Answered by the object the host passes to draw; valid only
// during that draw.
class IDrawingContext : public IMpUnknown {
public:
    virtual int32_t ULMA_CALL drawingContextDefined3() = 0;  // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined4() = 0;  // host-defined
    // Stores a brush of `color` (borrowed) with one reference, which the
    // caller releases.
    virtual int32_t ULMA_CALL createSolidBrush(const Color* color, ISolidBrush** brush /*out*/) = 0;
    virtual int32_t ULMA_CALL drawingContextDefined6() = 0;   // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined7() = 0;   // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined8() = 0;   // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined9() = 0;   // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined10() = 0;  // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined11() = 0;  // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined12() = 0;  // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined13() = 0;  // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined14() = 0;  // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined15() = 0;  // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined16() = 0;  // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined17() = 0;  // host-defined
    virtual int32_t ULMA_CALL drawingContextDefined18() = 0;  // host-defined
    // Draws `byteCount` bytes of 8-bit text (borrowed; zero bytes count as
    // characters) into `layout` with `format` and `brush`. Options 0.
    virtual int32_t ULMA_CALL drawText(const char* text, uint32_t byteCount, ITextFormat* format,
                                       const Rect* layout, ISolidBrush* brush, int32_t options) = 0;
};

static_assert(sizeof(IMpGraphics4) == sizeof(void*) && sizeof(IGraphicsHost) == sizeof(void*) &&
                  sizeof(IDrawingFactory) == sizeof(void*) && sizeof(IDrawingContext) == sizeof(void*) &&
                  sizeof(ITextFormat) == sizeof(void*) && sizeof(ISolidBrush) == sizeof(void*),
              "an interface holds its table pointer alone");

}  // namespace ulma_gui_api
