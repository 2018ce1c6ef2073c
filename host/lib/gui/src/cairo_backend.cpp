/*
 * Draws text with pango and cairo into a single ARGB32 image. createTextFormat and createBrush
 * check and convert their arguments once and store the result under a handle; drawText looks both
 * up, clips to the visible part of the rectangle and lays the text out there. Formats and brushes
 * draw their handles from one counter, so the two never share a number. Bad drawing arguments end
 * in a note, whereas a bad image size or a cairo failure during construction throws.
 */
#include "ovmhost/cairo_backend.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace ovmhost {

namespace {

// A view that keeps drawing badly would otherwise grow the notes forever.
constexpr std::size_t kMaxNotes = 100;
// Beyond this a size is no text size but a fault; pango keeps sizes in
// 32-bit units of 1/1024 pixel.
constexpr float kMaxTextSize = 16384.0f;
// Text laid out this far left of or above the image can never reach it;
// wrap widths are held below this too, so pango's units stay in 32 bits.
constexpr double kFarAway = 1 << 20;

// Picks one to four bytes by the size of the code point: U+20AC falls in the three-byte range and
// becomes E2 82 AC. Nothing is checked here, so the caller must pass a valid code point.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kControlPictures = 0x2400;  // U+2400 shows U+0000, and so on up to U+001F
constexpr char32_t kDeletePicture = 0x2421;

bool allFinite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

std::string number(float value) {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

// NaN is tested first because std::clamp would hand it back unchanged.
double unitClamp(float value) { return std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0); }

}  // namespace

// A straight line near black and a power curve above it: 0.002 gives about 0.026, 0.5 about 0.735.
// The min keeps rounding from ending above 1.
double linearToSrgb(double linear) noexcept {
    if (!(linear > 0.0)) return 0.0;  // NaN too
    if (linear >= 1.0) return 1.0;
    if (linear <= 0.0031308) return linear * 12.92;
    return std::min(1.0, 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055);
}

// Walks the bytes once, one character or one ill-formed prefix per round. The result can be up to
// three times as long as the input, since a single control or bad byte turns into a three-byte
// character.
std::string visibleText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            if (lead == '\t' || lead == '\n' || lead == '\r')
                out += static_cast<char>(lead);
            else if (lead < 0x20)
                appendUtf8(out, kControlPictures + lead);
            else if (lead == 0x7F)
                appendUtf8(out, kDeletePicture);
            else
                out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The well-formed sequences: the length from the lead byte, and the
        // range of the second byte, which rules out overlong forms,
        // surrogates and code points above U+10FFFF.
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {  // a continuation byte without a lead, C0, C1 or F5 to FF
            appendUtf8(out, kReplacement);
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits: five for length 2, four for length 3, three for
        // length 4.
        char32_t code = lead & (0x7F >> length);
        int taken = 1;
        while (taken < length && i + taken < n) {
            const unsigned char next = byteAt(i + taken);
            // In E0 80 the second byte is below A0, so E0 alone becomes one U+FFFD; the 80 is then
            // read as a stray byte and gives another.
            if (next < low || next > high) break;
            code = (code << 6) | (next & 0x3F);
            // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
            low = 0x80;
            high = 0xBF;
            ++taken;
        }
        if (taken == length)
            appendUtf8(out, code);
        else
            appendUtf8(out, kReplacement);  // one for the whole ill-formed prefix
        // The byte that broke the sequence is not skipped: E2 82 41 gives one U+FFFD and then "A".
        // `taken` is at least 1, so the loop always moves on.
        i += taken;
    }
    return out;
}

CairoBackend::CairoBackend(int width, int height) : CairoBackend(width, height, nullptr) {}

// Null pixels let cairo allocate the image itself. The destructor doesn't run when this
// constructor throws, so each failure path destroys what was made so far, after copying the
// reason.
CairoBackend::CairoBackend(int width, int height, unsigned char* pixels) : width_(width), height_(height) {
    if (width < 1 || width > kMaxImageSide || height < 1 || height > kMaxImageSide)
        throw std::invalid_argument("image size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " is outside 1x1 to " + std::to_string(kMaxImageSide) + "x" +
                                    std::to_string(kMaxImageSide));
    surface_ = pixels ? cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height,
                                                            imageStride(width))
                      : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through an object in an error state and not through null, so the
    // status has to be asked for.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        const std::string reason = cairo_status_to_string(cairo_surface_status(surface_));
        cairo_surface_destroy(surface_);
        throw std::runtime_error("cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
                                 " image: " + reason);
    }
    cairo_ = cairo_create(surface_);
    if (cairo_status(cairo_) != CAIRO_STATUS_SUCCESS) {
        const std::string reason = cairo_status_to_string(cairo_status(cairo_));
        cairo_destroy(cairo_);
        cairo_surface_destroy(surface_);
        throw std::runtime_error("cannot draw into the image: " + reason);
    }
    // Whatever the caller's pixels held before is overwritten with white here.
    clear();
}

CairoBackend::~CairoBackend() {
    formats_.clear();
    cairo_destroy(cairo_);
    cairo_surface_destroy(surface_);
}

// drawText undoes its clip before it returns, so the paint reaches the whole image. Save and
// restore keep the operator and the white source from leaking into later drawing.
void CairoBackend::clear() {
    cairo_save(cairo_);
    cairo_set_operator(cairo_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cairo_, 1.0, 1.0, 1.0, 1.0);
    cairo_paint(cairo_);
    cairo_restore(cairo_);
}

// The closing line becomes entry 101; after that the size matches neither test and further notes
// are dropped.
void CairoBackend::note(std::string text) {
    if (notes_.size() < kMaxNotes)
        notes_.push_back(std::move(text));
    else if (notes_.size() == kMaxNotes)
        notes_.push_back("further notes left out");
}

// A handle is used up only when every check has passed. Numbers start at 1, so a valid handle
// never equals kNoHandle.
BackendHandle CairoBackend::createTextFormat(std::string_view family, int32_t weight, int32_t style, int32_t stretch,
                                             float size) {
    const std::string refused = "text format \"" + visibleText(family) + "\" refused: ";
    if (weight < 1 || weight > 999) {
        note(refused + "weight " + std::to_string(weight) + " is outside 1..999");
        return kNoHandle;
    }
    if (style < 0 || style > 2) {
        note(refused + "style " + std::to_string(style) + " is none of 0 (normal), 1 (oblique), 2 (italic)");
        return kNoHandle;
    }
    if (stretch < 1 || stretch > 9) {
        note(refused + "stretch " + std::to_string(stretch) + " is outside 1..9");
        return kNoHandle;
    }
    // Written as a negation so that NaN is refused too; infinity fails the upper limit.
    if (!(size > 0.0f) || size > kMaxTextSize) {
        note(refused + "size " + number(size) + " is not above 0 and at most " + number(kMaxTextSize));
        return kNoHandle;
    }

    FontDescription description(pango_font_description_new());
    // Pango copies the family name, so the temporary string may go at the end of the statement.
    pango_font_description_set_family(description.get(), visibleText(family).c_str());
    // Pango's weights run from 100 (thin) to 1000 on DirectWrite's scale.
    pango_font_description_set_weight(description.get(), static_cast<PangoWeight>(std::max(weight, 100)));
    // The range check above keeps `style` inside this table.
    static constexpr PangoStyle kStyles[] = {PANGO_STYLE_NORMAL, PANGO_STYLE_OBLIQUE, PANGO_STYLE_ITALIC};
    pango_font_description_set_style(description.get(), kStyles[style]);
    // DirectWrite counts stretches from 1 (ultra-condensed), pango from 0.
    pango_font_description_set_stretch(description.get(), static_cast<PangoStretch>(PANGO_STRETCH_ULTRA_CONDENSED +
                                                                                    (stretch - 1)));
    // DIPs at 96 dpi are pixels, so the size is absolute in device units.
    pango_font_description_set_absolute_size(description.get(), static_cast<double>(size) * PANGO_SCALE);

    const BackendHandle handle = nextHandle_++;
    formats_.emplace(handle, std::move(description));
    return handle;
}

std::string CairoBackend::fontOf(BackendHandle format) const {
    const auto found = formats_.find(format);
    if (found == formats_.end()) return {};
    char* text = pango_font_description_to_string(found->second.get());
    std::string description(text);
    // The string was allocated by pango for the caller, and must be freed with glib's own
    // function.
    g_free(text);
    return description;
}

void CairoBackend::releaseTextFormat(BackendHandle format) { formats_.erase(format); }

BackendHandle CairoBackend::createBrush(const ulma_gui_api::Color& color) {
    if (!allFinite({color.r, color.g, color.b, color.a})) {
        note("brush refused: a colour component is not a finite number");
        return kNoHandle;
    }
    const BackendHandle handle = nextHandle_++;
    // Alpha is coverage and not light, so it is only clamped: 0.5 stays 0.5, while a red of 0.5
    // becomes about 0.735.
    brushes_.emplace(handle, SourceColor{linearToSrgb(color.r), linearToSrgb(color.g), linearToSrgb(color.b),
                                         unitClamp(color.a)});
    return handle;
}

void CairoBackend::releaseBrush(BackendHandle brush) { brushes_.erase(brush); }

// Unusable arguments leave a note, but an empty text or a rectangle with nothing inside the image
// returns silently, as these are ordinary cases.
void CairoBackend::drawText(std::string_view bytes, BackendHandle format, const ulma_gui_api::Rect& layout,
                            BackendHandle brush, int32_t /*options*/) {
    const auto foundFormat = formats_.find(format);
    const auto foundBrush = brushes_.find(brush);
    if (foundFormat == formats_.end() || foundBrush == brushes_.end()) {
        note(std::string("text not drawn: ") + (foundFormat == formats_.end() ? "no text format" : "no brush") +
             " of this host");
        return;
    }
    // Has to come before the comparisons below, which are both false for NaN and would let it
    // through.
    if (!allFinite({layout.left, layout.top, layout.right, layout.bottom})) {
        note("text not drawn: the rectangle has a value that is not a finite number");
        return;
    }
    if (layout.right < layout.left || layout.bottom < layout.top) {
        note("text not drawn: the rectangle is turned over (right below left or bottom above top)");
        return;
    }
    const double left = layout.left, top = layout.top;
    // Worked out in double, because the difference of two large floats could overflow to infinity.
    const double width = static_cast<double>(layout.right) - left;
    const double height = static_cast<double>(layout.bottom) - top;
    // Only the part of the rectangle inside the image can show anything.
    const double clipLeft = std::max(left, 0.0), clipTop = std::max(top, 0.0);
    // In an image 100 wide, a rectangle from 90 to 150 is clipped to 90..100, but the text still
    // wraps at the full width of 60.
    const double clipRight = std::min(left + width, static_cast<double>(width_));
    const double clipBottom = std::min(top + height, static_cast<double>(height_));
    if (clipRight <= clipLeft || clipBottom <= clipTop || bytes.empty()) return;
    if (left < -kFarAway || top < -kFarAway) return;

    std::string text = visibleText(bytes);
    // Tested after the conversion, which can make the text longer than the bytes passed in.
    if (text.size() > INT_MAX) {
        // Pango counts bytes in an int; cut before the character that crosses it.
        std::size_t end = INT_MAX;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        note("text cut to its first " + std::to_string(end) + " bytes");
    }
    // The clip and the source colour last until the matching restore. Every early return lies
    // above this line, so none can leave the clip in place.
    cairo_save(cairo_);
    cairo_rectangle(cairo_, clipLeft, clipTop, clipRight - clipLeft, clipBottom - clipTop);
    cairo_clip(cairo_);

    PangoLayout* pango = pango_cairo_create_layout(cairo_);
    // Grey antialiasing: no colour fringes, and the same pixels on any screen.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango_layout_get_context(pango), options);
    cairo_font_options_destroy(options);
    // The layout must be told that its context's font options changed, or it could keep using what
    // it worked out before.
    pango_layout_context_changed(pango);

    pango_layout_set_font_description(pango, foundFormat->second.get());
    pango_layout_set_wrap(pango, PANGO_WRAP_WORD_CHAR);
    // A word broken at the edge gets no hyphen: the view shows data, and a
    // hyphen that is not in it would read as part of it.
    PangoAttrList* attributes = pango_attr_list_new();
    // The list takes over the attribute, and the layout holds its own reference to the list, so
    // one unref is all that is owed here.
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(pango, attributes);
    pango_attr_list_unref(attributes);
    // The cap of 2^20 pixels times 1024 units is 2^30, which fits an int.
    pango_layout_set_width(pango, static_cast<int>(std::min(width, kFarAway) * PANGO_SCALE));
    // The length is passed explicitly. Zero bytes were already turned into control pictures, so
    // none can end the text early.
    pango_layout_set_text(pango, text.data(), static_cast<int>(text.size()));

    const SourceColor& color = foundBrush->second;
    cairo_set_source_rgba(cairo_, color.r, color.g, color.b, color.a);
    // Starts at the rectangle's own corner and not at the clipped one, so a rectangle partly off
    // the image shows the matching part of its text.
    cairo_move_to(cairo_, left, top);
    pango_cairo_show_layout(cairo_, pango);
    g_object_unref(pango);
    cairo_restore(cairo_);
}

int CairoBackend::imageStride(int width) noexcept { return cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width); }

}  // namespace ovmhost
