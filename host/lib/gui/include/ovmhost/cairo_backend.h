// A drawing backend that rasterises with cairo and pango into an image the
// size of the view (ARGB32, white where nothing is drawn), and writes it as
// PNG. Library ovmhost_raster; the recording backend stays apart from it.
//
// How this host reads what a view draws:
// - Rectangles: left, top, right, bottom in pixels from the top left
//   (drawing_backend.h). Text is laid out from the rectangle's top left,
//   wrapped at its width (at word boundaries, inside a word when one word is
//   wider) and clipped to it. A rectangle with no area draws nothing.
// - Text formats: DirectWrite's weight (1 to 999), style (0 normal,
//   1 oblique, 2 italic) and stretch (1 ultra-condensed to 9 ultra-expanded,
//   5 normal); the size in DIPs, which at 96 dpi are pixels. The family goes
//   to fontconfig, so "Arial" finds a metric-compatible face.
// - Colours: linear-light red, green, blue (0 to 1, clamped) converted to
//   sRGB for the image; alpha is coverage, blended over what is there.
// - Text bytes: UTF-8 (visibleText below), so bad bytes show instead of
//   ending or vanishing from the text.
// - drawText options are not read: this host always wraps and clips.
//
// Values outside these ranges are refused or skipped, and each such event
// is kept as a note (notes()) for the host to report.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovmhost/drawing_backend.h"

namespace ovmhost {

// The largest width or height of an image, in pixels.
inline constexpr int kMaxImageSide = 8192;

// The sRGB encoding of a linear-light component (IEC 61966-2-1): 0 gives 0,
// 1 gives 1; values below 0 give 0, above 1 give 1, NaN gives 0.
double linearToSrgb(double linear) noexcept;

// `bytes` decoded as UTF-8 into valid UTF-8 that shows every byte: each
// maximal ill-formed subsequence (a stray continuation byte, a truncated
// sequence, an overlong form, an encoded surrogate, a code point above
// U+10FFFF) becomes U+FFFD, and each control character other than tab, line
// feed and carriage return becomes its control picture (U+0000 shows as
// U+2400, U+007F as U+2421).
std::string visibleText(std::string_view bytes);

class CairoBackend final : public DrawingBackend {
public:
    // A white image of width x height pixels. Throws std::invalid_argument
    // for a side outside 1..kMaxImageSide and std::runtime_error when cairo
    // cannot make the image.
    CairoBackend(int width, int height);
    // The same, drawing into `pixels`: height rows of imageStride(width)
    // bytes, premultiplied ARGB32 in native byte order, which must outlive
    // the backend (memory shared with another process, for one).
    CairoBackend(int width, int height, unsigned char* pixels);
    ~CairoBackend() override;

    // Bytes per row of an image `width` pixels wide.
    static int imageStride(int width) noexcept;
    CairoBackend(const CairoBackend&) = delete;
    CairoBackend& operator=(const CairoBackend&) = delete;

    // kNoHandle (and a note) for a weight outside 1..999, a style outside
    // 0..2, a stretch outside 1..9 or a size that is not a positive finite
    // number.
    BackendHandle createTextFormat(std::string_view family, int32_t weight, int32_t style, int32_t stretch,
                                   float size) override;
    void releaseTextFormat(BackendHandle format) override;
    // kNoHandle (and a note) for a component that is not finite.
    BackendHandle createBrush(const ulma_gui_api::Color& color) override;
    void releaseBrush(BackendHandle brush) override;
    // Without a text format or a brush of this backend, or with a rectangle
    // that is not finite or is turned over, nothing is drawn (and a note is
    // kept).
    void drawText(std::string_view bytes, BackendHandle format, const ulma_gui_api::Rect& layout,
                  BackendHandle brush, int32_t options) override;

    // Paints the whole image white again, as before a view draws itself anew.
    void clear();

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    // The image (borrowed; valid while the backend lives). Flush before
    // reading its pixels.
    cairo_surface_t* surface() const noexcept { return surface_; }

    // The font a text format asks fontconfig for, in pango's words, e.g.
    // "Arial Bold Italic Condensed 12px"; empty for an unknown handle.
    std::string fontOf(BackendHandle format) const;

    // Everything refused or skipped so far, one sentence each.
    const std::vector<std::string>& notes() const noexcept { return notes_; }
    // Text formats and brushes created and not yet released.
    std::size_t liveHandles() const noexcept { return formats_.size() + brushes_.size(); }

private:
    struct FontDescriptionDeleter {
        void operator()(PangoFontDescription* description) const noexcept { pango_font_description_free(description); }
    };
    using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;
    // sRGB components with alpha, as cairo takes them.
    struct SourceColor {
        double r, g, b, a;
    };

    void note(std::string text);

    int width_;
    int height_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cairo_ = nullptr;
    std::map<BackendHandle, FontDescription> formats_;
    std::map<BackendHandle, SourceColor> brushes_;
    BackendHandle nextHandle_ = 1;
    std::vector<std::string> notes_;
};

}  // namespace ovmhost
