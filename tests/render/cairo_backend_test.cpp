// The raster backend on its own: colour encoding, text decoding, text
// formats, and where text lands in the image.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "image_pixels.h"
#include "ovmhost/cairo_backend.h"
#include "ovmhost/output_file.h"
#include "ovmhost/png_file.h"

namespace {

using ovmhost::CairoBackend;
using ovmhost::kNoHandle;
using render_test::Box;
using render_test::countDark;
using render_test::countNotWhite;
using render_test::countNotWhiteOutside;
using render_test::Pixel;
using render_test::pixelAt;
using ulma_gui_api::Color;
using ulma_gui_api::Rect;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The long word has no place to break, and the whole is far too long for the rectangles it is
// drawn in, so it fills them and would spill out without clipping.
const std::string kLongText =
    "cable 1 host \"PatchCables\" -> module 1 pin 0; cable 2 module 1 pin 3 -> module 2 pin 0; "
    "cable 3 module 2 pin 1 -> module 3 pin 0; "
    "averyveryveryverylongidentifierwithoutanyspacesthatcannotwrapatawordboundaryatall; "
    "cable 4 module 3 pin 2 -> module 4 pin 1; cable 5 module 4 pin 0 -> host \"Output\"; and so on, "
    "cable after cable, until the text has run far past the bottom of any small rectangle it is drawn in.";

// sRGB decoding (IEC 61966-2-1), the inverse of what the backend does.
double srgbToLinear(double encoded) {
    // The straight piece ends at 0.04045, which is about 0.0031308 in linear light, the joint that
    // the encoding test below checks from the other side.
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Compared exactly, with no tolerance: black and white must not drift. NaN counts as 0, so a clamp
// built on comparisons has to send it to the low end.
TEST(LinearToSrgb, EndPointsAreExactAndOutOfRangeValuesClamp) {
    EXPECT_EQ(ovmhost::linearToSrgb(0.0), 0.0);
    EXPECT_EQ(ovmhost::linearToSrgb(1.0), 1.0);
    EXPECT_EQ(ovmhost::linearToSrgb(-0.5), 0.0);
    EXPECT_EQ(ovmhost::linearToSrgb(2.0), 1.0);
    EXPECT_EQ(ovmhost::linearToSrgb(std::nan("")), 0.0);
    EXPECT_EQ(ovmhost::linearToSrgb(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(ovmhost::linearToSrgb(std::numeric_limits<double>::infinity()), 1.0);
}

TEST(LinearToSrgb, UndoesTheDecodingCurveAtEvery8BitLevel) {
    for (int level = 0; level <= 255; ++level) {
        const double encoded = level / 255.0;
        // A step between 8-bit levels is about 0.0039, so a tolerance of 1e-12 tests the curve
        // itself and not its rounding to bytes.
        EXPECT_NEAR(ovmhost::linearToSrgb(srgbToLinear(encoded)), encoded, 1e-12) << "level " << level;
    }
    // Fixed numbers that do not pass through srgbToLinear, so a mistake shared by both curves
    // would still show.
    EXPECT_NEAR(ovmhost::linearToSrgb(0.5), 0.735356983052449, 1e-12);
    EXPECT_NEAR(ovmhost::linearToSrgb(0.0031308), 0.0031308 * 12.92, 1e-12) << "where the two pieces meet";
}

// Both texts are std::string and not char pointers because a case may hold zero bytes.
struct DecodingCase {
    const char* name;
    std::string bytes;
    std::string shown;
};
// GoogleTest calls this to print a parameter; the name keeps raw control bytes and broken UTF-8
// out of the test output.
void PrintTo(const DecodingCase& c, std::ostream* out) { *out << c.name; }

class VisibleText : public testing::TestWithParam<DecodingCase> {};

TEST_P(VisibleText, ShowsEveryByte) { EXPECT_EQ(ovmhost::visibleText(GetParam().bytes), GetParam().shown); }

// The replacement character U+FFFD in UTF-8, expected wherever bytes do not form a character.
const std::string kFffd = "\xEF\xBF\xBD";
// A control byte shows as the picture at U+2400 plus its value, so 0x1B becomes U+241B, and 0x7F
// becomes U+2421. A cut-off sequence gives one mark for the part that was well formed: E2 82 gives
// one. Where the second byte is already impossible, each byte gives its own: E0 80 AF gives three.
// The literals split before b because a hex escape would otherwise take the letter in as a digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleText,
    testing::Values(
        DecodingCase{"Ascii", "cable 1 -> 2", "cable 1 -> 2"},
        DecodingCase{"TabLineFeedCarriageReturnStay", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
        DecodingCase{"ValidMultiByte", "\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF",
                     "\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF"},
        DecodingCase{"ZeroBytesShowAsControlPicture", std::string("a\0\0b", 4), "a\xE2\x90\x80\xE2\x90\x80" "b"},
        DecodingCase{"OtherControlsShowAsPictures", "\x01\x1B\x7F", "\xE2\x90\x81\xE2\x90\x9B\xE2\x90\xA1"},
        DecodingCase{"StrayContinuationBytes", "a\x80\xBF" "b", "a" + kFffd + kFffd + "b"},
        DecodingCase{"BytesThatNeverLead", "\xC0\xC1\xF5\xFF", kFffd + kFffd + kFffd + kFffd},
        DecodingCase{"TruncatedAtTheEnd", "x\xE2\x82", "x" + kFffd},
        DecodingCase{"TruncatedBeforeAnotherCharacter", "\xE2\x82x\xF0\x9F\x8E" "y", kFffd + "x" + kFffd + "y"},
        DecodingCase{"OverlongForms", "\xC0\xAF\xE0\x80\xAF", kFffd + kFffd + kFffd + kFffd + kFffd},
        DecodingCase{"EncodedSurrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        DecodingCase{"AboveU10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        DecodingCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(CairoBackend, StartsAsAWhiteImageOfTheGivenSize) {
    // The sides differ, so a swap of width and height would show.
    CairoBackend backend(37, 21);
    EXPECT_EQ(cairo_image_surface_get_width(backend.surface()), 37);
    EXPECT_EQ(cairo_image_surface_get_height(backend.surface()), 21);
    EXPECT_EQ(cairo_image_surface_get_format(backend.surface()), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ(countNotWhite(backend.surface()), 0);
}

TEST(CairoBackend, RefusesSizesOutsideTheLimits) {
    // The first pair is spelled out to give the list its element type. Zero and negative sides
    // fail, and so does one pixel more than the limit.
    for (const auto& [width, height] : {std::pair{0, 10}, {10, 0}, {-1, 10}, {ovmhost::kMaxImageSide + 1, 1}})
        EXPECT_THROW(CairoBackend(width, height), std::invalid_argument) << width << "x" << height;
    EXPECT_NO_THROW(CairoBackend(1, 1));
}

// The numbers are on DirectWrite's scales, and font is the description Pango is expected to print
// for them.
struct FontCase {
    int32_t weight;
    int32_t style;
    int32_t stretch;
    float size;
    const char* font;
};
void PrintTo(const FontCase& c, std::ostream* out) {
    *out << c.weight << "/" << c.style << "/" << c.stretch << "/" << c.size;
}

class TextFormatFont : public testing::TestWithParam<FontCase> {};

TEST_P(TextFormatFont, MapsDirectWriteValuesToPango) {
    // One pixel is enough, since nothing is drawn and just the format is looked at.
    CairoBackend backend(1, 1);
    const FontCase& c = GetParam();
    const auto format = backend.createTextFormat("Arial", c.weight, c.style, c.stretch, c.size);
    ASSERT_NE(format, kNoHandle);
    EXPECT_EQ(backend.fontOf(format), c.font);
    EXPECT_TRUE(backend.notes().empty());
}

// Pango leaves normal values out of its description, so 400, 0, 5 prints as the bare family and
// size. Weights 1 and 100 both print as Thin, while 999 has no name near enough and prints as a
// number. The px shows that the size is absolute and not in points.
INSTANTIATE_TEST_SUITE_P(Cases, TextFormatFont,
                         testing::Values(FontCase{400, 0, 5, 12.0f, "Arial 12px"},
                                         FontCase{700, 0, 5, 12.0f, "Arial Bold 12px"},
                                         FontCase{100, 0, 5, 12.0f, "Arial Thin 12px"},
                                         FontCase{1, 0, 5, 12.0f, "Arial Thin 12px"},
                                         FontCase{900, 0, 5, 12.0f, "Arial Heavy 12px"},
                                         FontCase{999, 0, 5, 12.0f, "Arial weight=999 12px"},
                                         FontCase{400, 1, 5, 12.0f, "Arial Oblique 12px"},
                                         FontCase{400, 2, 5, 12.0f, "Arial Italic 12px"},
                                         FontCase{400, 0, 1, 12.0f, "Arial Ultra-Condensed 12px"},
                                         FontCase{400, 0, 3, 12.0f, "Arial Condensed 12px"},
                                         FontCase{400, 0, 9, 12.0f, "Arial Ultra-Expanded 12px"},
                                         FontCase{600, 2, 7, 30.5f, "Arial Semi-Bold Italic Expanded 30.5px"}));

struct RefusedFormat {
    const char* name;
    int32_t weight;
    int32_t style;
    int32_t stretch;
    float size;
};
void PrintTo(const RefusedFormat& c, std::ostream* out) { *out << c.name; }

class TextFormatRefused : public testing::TestWithParam<RefusedFormat> {};

TEST_P(TextFormatRefused, WithANote) {
    CairoBackend backend(1, 1);
    const RefusedFormat& c = GetParam();
    EXPECT_EQ(backend.createTextFormat("Arial", c.weight, c.style, c.stretch, c.size), kNoHandle);
    ASSERT_EQ(backend.notes().size(), 1u);
    EXPECT_NE(backend.notes()[0].find("text format \"Arial\" refused"), std::string::npos) << backend.notes()[0];
    // A refused format must not take up a handle, even one that the caller is never told about.
    EXPECT_EQ(backend.liveHandles(), 0u);
}

// Each case changes one value of the accepted 400, 0, 5, 12. The integers sit just outside their
// ranges, which are 1 to 999 for weight, 0 to 2 for style and 1 to 9 for stretch. The last size is
// finite and positive, so a test for those two alone would let it through.
INSTANTIATE_TEST_SUITE_P(Cases, TextFormatRefused,
                         testing::Values(RefusedFormat{"WeightZero", 0, 0, 5, 12.0f},
                                         RefusedFormat{"Weight1000", 1000, 0, 5, 12.0f},
                                         RefusedFormat{"StyleMinusOne", 400, -1, 5, 12.0f},
                                         RefusedFormat{"StyleThree", 400, 3, 5, 12.0f},
                                         RefusedFormat{"StretchZero", 400, 0, 0, 12.0f},
                                         RefusedFormat{"StretchTen", 400, 0, 10, 12.0f},
                                         RefusedFormat{"SizeZero", 400, 0, 5, 0.0f},
                                         RefusedFormat{"SizeNegative", 400, 0, 5, -12.0f},
                                         RefusedFormat{"SizeNaN", 400, 0, 5, kNaN},
                                         RefusedFormat{"SizeInfinite", 400, 0, 5, kInfinity},
                                         RefusedFormat{"SizeHuge", 400, 0, 5, 1e9f}),
                         [](const auto& info) { return info.param.name; });

// A backend with one text format and one brush, as a view would make them.
class Drawing : public testing::Test {
protected:
    // A function of its own because ASSERT needs a void return and cannot stand in a constructor.
    // Tests that want another colour or size pass it here, and must call this before they use
    // format or brush.
    void makeTools(const Color& color = {0, 0, 0, 1}, float size = 12.0f) {
        format = backend.createTextFormat("Arial", 400, 0, 5, size);
        brush = backend.createBrush(color);
        ASSERT_NE(format, kNoHandle);
        ASSERT_NE(brush, kNoHandle);
    }

    // Made anew for each test, so notes, handles and pixels start out empty.
    CairoBackend backend{200, 150};
    ovmhost::BackendHandle format = kNoHandle;
    ovmhost::BackendHandle brush = kNoHandle;
};

TEST_F(Drawing, ClipsLongTextToTheRectangle) {
    makeTools();
    // The bottom edge runs through the fifth line.
    backend.drawText(kLongText, format, Rect{40, 30, 160, 95}, brush, 0);
    const Box box{40, 30, 160, 95};
    const auto dark = countDark(backend.surface(), box);
    // Guards the checks that follow: without ink inside, finding none outside would prove nothing.
    EXPECT_GT(dark.inside, 500) << "the rectangle is full of text";
    EXPECT_EQ(dark.outside, 0);
    // Stricter than the check for dark pixels, since the pale pixels of antialiasing count here as
    // well.
    EXPECT_EQ(countNotWhiteOutside(backend.surface(), box), 0) << "not even the edges of glyphs";
    EXPECT_EQ(dark.bounds.bottom, 95) << "the line is cut at the edge";
    EXPECT_TRUE(backend.notes().empty());
}

TEST_F(Drawing, ClipsGlyphsWiderThanTheRectangle) {
    makeTools({0, 0, 0, 1}, 48.0f);
    // No break can make a 48-pixel M fit into 6 pixels, so each line
    // holds one and sticks out to the right.
    backend.drawText("MMMM", format, Rect{50, 10, 56, 140}, brush, 0);
    const Box box{50, 10, 56, 140};
    const auto dark = countDark(backend.surface(), box);
    EXPECT_GT(dark.inside, 100);
    EXPECT_EQ(countNotWhiteOutside(backend.surface(), box), 0);
    // Ink right up to the edge shows that the glyph was cut there and not shrunk or left out.
    EXPECT_EQ(dark.bounds.right, 56);
}

TEST_F(Drawing, WrapsTextAtTheRectangleWidth) {
    makeTools();
    // One line of this text is far wider than 80 pixels.
    backend.drawText("cable 1 host -> module 1 pin 0", format, Rect{10, 10, 90, 150}, brush, 0);
    const auto dark = countDark(backend.surface(), Box{10, 10, 90, 150});
    EXPECT_EQ(dark.outside, 0);
    EXPECT_GE(dark.bounds.left, 10);
    EXPECT_LT(dark.bounds.left, 14) << "laid out from the left edge";
    EXPECT_LT(dark.bounds.top, 16) << "laid out from the top edge";
    // At 12 pixels a line is at least about 12 high, so ink over more than 36 rows needs a fourth
    // line.
    EXPECT_GT(dark.bounds.bottom - dark.bounds.top, 3 * 12) << "more than three lines";
}

TEST_F(Drawing, BreaksAWordWiderThanTheRectangleWithoutAddingHyphens) {
    makeTools();
    const std::string word = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
    backend.drawText(word, format, Rect{0, 0, 60, 150}, brush, 0);
    // Counted in the narrow image first; the wide image below has a backend, format and brush of
    // its own, as handles belong to the backend that made them.
    const auto broken = countDark(backend.surface(), Box{0, 0, 60, 150});
    EXPECT_EQ(broken.outside, 0);
    EXPECT_GT(broken.bounds.bottom, 4 * 12) << "the word runs on over several lines";

    // The same glyphs on one line: the broken word has as much ink, give or
    // take antialiasing, and not a hyphen's worth more at each break.
    CairoBackend wide(600, 20);
    const auto wideFormat = wide.createTextFormat("Arial", 400, 0, 5, 12.0f);
    const auto wideBrush = wide.createBrush({0, 0, 0, 1});
    wide.drawText(word, wideFormat, Rect{0, 0, 600, 20}, wideBrush, 0);
    const auto unbroken = countDark(wide.surface(), Box{0, 0, 600, 20});
    // The comparison holds just when the wide image really has the word on one line, so a second
    // line stops the test here.
    ASSERT_LT(unbroken.bounds.bottom, 20) << "one line";
    // Breaking moves glyphs but should not add any. The four pixels allow for antialiasing, while
    // hyphens at several breaks would add more than that.
    EXPECT_NEAR(broken.inside, unbroken.inside, 4);
}

TEST_F(Drawing, ALargerSizeDrawsTallerText) {
    makeTools();
    const auto large = backend.createTextFormat("Arial", 400, 0, 5, 36.0f);
    backend.drawText("Hg", format, Rect{0, 0, 100, 150}, brush, 0);
    backend.drawText("Hg", large, Rect{100, 0, 200, 150}, brush, 0);
    const int small = countDark(backend.surface(), Box{0, 0, 100, 150}).inside;
    const auto big = countDark(backend.surface(), Box{100, 0, 200, 150});
    // Ink grows with the square of the size, 3 * 3 = 9. Asking for five times leaves room for thin
    // strokes, which do not scale evenly when they are antialiased.
    EXPECT_GT(big.inside, 5 * small) << "three times the size, about nine times the ink";
    EXPECT_GT(big.bounds.bottom - big.bounds.top, 30);
}

TEST_F(Drawing, ZeroBytesAndBadBytesAddInkInsteadOfEndingTheText) {
    makeTools();
    backend.drawText("ab", format, Rect{0, 0, 200, 40}, brush, 0);
    // The length of 5 is given because the text holds a zero byte, at which a plain literal would
    // end. The rectangle starts at 50, below the first one, so the two counts share no pixels.
    backend.drawText(std::string("a\0\xFF\xFE" "b", 5), format, Rect{0, 50, 200, 90}, brush, 0);
    const int plain = countDark(backend.surface(), Box{0, 0, 200, 40}).inside;
    const auto marked = countDark(backend.surface(), Box{0, 50, 200, 90});
    // The second text has the same two letters, so whatever is extra must come from the marks for
    // the three bytes between them.
    EXPECT_GT(marked.inside, plain + 20);
    EXPECT_GT(marked.bounds.right, 40) << "three marks between a and b";
}

// The colour is in linear light, as a brush takes it; r, g and b are the sRGB bytes expected in
// the image.
struct ColorCase {
    const char* name;
    Color color;
    uint8_t r, g, b;
};
void PrintTo(const ColorCase& c, std::ostream* out) { *out << c.name; }

class BrushColour : public testing::TestWithParam<ColorCase> {};

// The commonest colour that is not white: the inside of the glyphs.
Pixel inkColour(cairo_surface_t* surface) {
    // Edge pixels spread over many shades with few pixels each, so the solid inside has the
    // highest count. On a tie the smallest colour wins, as the map is ordered and a later one must
    // count more. An image without ink comes back as black.
    std::map<std::tuple<int, int, int>, int> counts;
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
            const Pixel p = pixelAt(surface, x, y);
            if (!render_test::isWhite(p)) ++counts[{p.r, p.g, p.b}];
        }
    std::tuple<int, int, int> best{};
    int most = 0;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            best = colour;
        }
    return Pixel{255, static_cast<uint8_t>(std::get<0>(best)), static_cast<uint8_t>(std::get<1>(best)),
                 static_cast<uint8_t>(std::get<2>(best))};
}

TEST_P(BrushColour, IsEncodedAsSrgbInTheImage) {
    CairoBackend backend(200, 150);
    // Large and heavy, so that the two blocks cover a wide area of plain colour and their edges
    // cannot outnumber it.
    const auto format = backend.createTextFormat("Arial", 900, 0, 5, 96.0f);
    const auto brush = backend.createBrush(GetParam().color);
    ASSERT_NE(brush, kNoHandle);
    backend.drawText("\xE2\x96\x88\xE2\x96\x88", format, Rect{0, 0, 200, 150}, brush, 0);  // two full blocks
    const Pixel ink = inkColour(backend.surface());
    // One level of slack in each channel, for rounding on the way to 8 bits.
    EXPECT_NEAR(ink.r, GetParam().r, 1);
    EXPECT_NEAR(ink.g, GetParam().g, 1);
    EXPECT_NEAR(ink.b, GetParam().b, 1);
}

// In Light, 0.9 encodes to about 0.9547, and times 255 that is 243. HalfAlpha tells the blending
// apart: halfway between black and white in the encoded values is 128, while blending in linear
// light would give 188.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrushColour,
    testing::Values(ColorCase{"Black", {0, 0, 0, 1}, 0, 0, 0}, ColorCase{"Light", {0.9f, 0.9f, 1, 1}, 243, 243, 255},
                    ColorCase{"Primaries", {1, 0, 1, 1}, 255, 0, 255},
                    // linear 0.215861 is sRGB 128, 0.502886 is 188, 0.00303527 is 10
                    ColorCase{"MidTones", {0.215861f, 0.502886f, 0.00303527f, 1}, 128, 188, 10},
                    ColorCase{"AboveOneClamps", {3, -1, 0.5f, 1}, 255, 0, 188},
                    // half-covering black over white, blended in the image's encoding
                    ColorCase{"HalfAlpha", {0, 0, 0, 0.5f}, 128, 128, 128}),
    [](const auto& info) { return info.param.name; });

TEST(CairoBackendBrush, RefusesNonFiniteComponents) {
    CairoBackend backend(1, 1);
    EXPECT_EQ(backend.createBrush({kNaN, 0, 0, 1}), kNoHandle);
    // Alpha is checked like the colours, and infinity is refused although a finite value above one
    // would be clamped.
    EXPECT_EQ(backend.createBrush({0, 0, 0, kInfinity}), kNoHandle);
    EXPECT_EQ(backend.notes().size(), 2u);
    EXPECT_EQ(backend.liveHandles(), 0u);
}

// The two flags say which tools are real, and note is a piece of the message expected, not the
// whole of it.
struct SkippedDraw {
    const char* name;
    bool withFormat;
    bool withBrush;
    Rect rect;
    const char* note;  // nullptr: nothing drawn, nothing to note
};
void PrintTo(const SkippedDraw& c, std::ostream* out) { *out << c.name; }

// Drawing is already a test, so the parameter comes in through WithParamInterface; TestWithParam
// would bring in a second testing::Test base.
class DrawingSkipped : public Drawing, public testing::WithParamInterface<SkippedDraw> {};

TEST_P(DrawingSkipped, LeavesTheImageWhite) {
    makeTools();
    const SkippedDraw& c = GetParam();
    // The two missing tools are missing in different ways: the format is a number that was never
    // handed out, the brush is kNoHandle. Both have to be noticed at the draw.
    backend.drawText(kLongText, c.withFormat ? format : format + 100, c.rect, c.withBrush ? brush : kNoHandle, 0);
    EXPECT_EQ(countNotWhite(backend.surface()), 0);
    // Mistakes by the caller leave one note. Rectangles that are merely empty or out of sight are
    // ordinary and leave none.
    if (c.note) {
        ASSERT_EQ(backend.notes().size(), 1u);
        EXPECT_NE(backend.notes()[0].find(c.note), std::string::npos) << backend.notes()[0];
    } else {
        EXPECT_TRUE(backend.notes().empty());
    }
}

// FarLeftOfTheImage covers the whole image and is finite, but its text is laid out from the left
// edge at -1e9, so no glyph reaches the pixels. TurnedOver has its left edge at 150 and its right
// at 50; NoWidth has both at 50, which counts as empty and not as a mistake.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawingSkipped,
    testing::Values(SkippedDraw{"NoTextFormat", false, true, {0, 0, 200, 150}, "no text format"},
                    SkippedDraw{"NoBrush", true, false, {0, 0, 200, 150}, "no brush"},
                    SkippedDraw{"NaNRectangle", true, true, {0, 0, kNaN, 150}, "not a finite number"},
                    SkippedDraw{"InfiniteRectangle", true, true, {-kInfinity, 0, 200, 150}, "not a finite number"},
                    SkippedDraw{"TurnedOver", true, true, {150, 0, 50, 150}, "turned over"},
                    SkippedDraw{"NoWidth", true, true, {50, 0, 50, 150}, nullptr},
                    SkippedDraw{"NoHeight", true, true, {0, 70, 200, 70}, nullptr},
                    SkippedDraw{"OutsideTheImage", true, true, {300, 200, 400, 300}, nullptr},
                    SkippedDraw{"FarLeftOfTheImage", true, true, {-1e9f, 0, 1e9f, 150}, nullptr}),
    [](const auto& info) { return info.param.name; });

TEST_F(Drawing, ClearMakesTheImageWhiteAgain) {
    makeTools();
    backend.drawText(kLongText, format, Rect{0, 0, 200, 150}, brush, 0);
    // Makes sure there is something to clear, or the check after it would pass on an image that
    // was white all along.
    ASSERT_GT(countNotWhite(backend.surface()), 0);
    backend.clear();
    EXPECT_EQ(countNotWhite(backend.surface()), 0);
}

TEST_F(Drawing, ReleasedToolsAreGoneAndDrawNothing) {
    makeTools();
    // One format and one brush; both kinds count in the same total.
    EXPECT_EQ(backend.liveHandles(), 2u);
    backend.releaseTextFormat(format);
    backend.releaseBrush(brush);
    backend.releaseBrush(brush);  // twice, or a handle never made: nothing happens
    backend.releaseTextFormat(12345);
    EXPECT_EQ(backend.liveHandles(), 0u);
    // A released handle gives an empty description instead of failing, and the draw below gets the
    // same stale handles and must leave the image alone.
    EXPECT_EQ(backend.fontOf(format), "");
    backend.drawText("text", format, Rect{0, 0, 200, 150}, brush, 0);
    EXPECT_EQ(countNotWhite(backend.surface()), 0);
}

TEST_F(Drawing, WritesThePixelsAsPng) {
    makeTools();
    backend.drawText(kLongText, format, Rect{0, 0, 200, 150}, brush, 0);
    const auto file = std::filesystem::path(testing::TempDir()) / "render_backend_written.png";
    {
        // The inner block ends the life of the output file before the image is read back.
        ovmhost::OutputFile output(file);
        ovmhost::writePng(backend.surface(), output);
    }
    const auto read = render_test::readPng(file);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(cairo_image_surface_get_width(read.get()), 200);
    ASSERT_EQ(cairo_image_surface_get_height(read.get()), 150);
    int differing = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            const Pixel a = pixelAt(backend.surface(), x, y), b = pixelAt(read.get(), x, y);
            // Differences are counted and checked once, so a bad file gives one failure and not up
            // to 30000. Alpha is compared too.
            differing += (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) ? 1 : 0;
        }
    EXPECT_EQ(differing, 0);
    std::filesystem::remove(file);
}

TEST(CairoBackend, DrawsIntoPixelsItIsGiven) {
    constexpr int kWidth = 120, kHeight = 40;
    // Rows are as long as imageStride says, which need not be the width times four. The bytes
    // start as zero, so white found later must have been painted by the backend.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(ovmhost::CairoBackend::imageStride(kWidth)) * kHeight, 0);
    {
        ovmhost::CairoBackend backend(kWidth, kHeight, pixels.data());
        const auto format = backend.createTextFormat("Liberation Sans", 400, 0, 5, 20.0f);
        const auto brush = backend.createBrush({0.0f, 0.0f, 0.0f, 1.0f});
        backend.drawText("Ink", format, Rect{0, 0, kWidth, kHeight}, brush, 0);
        // Cairo may hold back drawing, so the surface is flushed before the memory is read
        // directly. The backend then goes, while the vector it drew into stays.
        cairo_surface_flush(backend.surface());
    }
    // White where nothing was drawn, dark where the text is: the backend
    // painted the memory it was lent, which outlives it.
    int white = 0, dark = 0;
    // Four bytes make a pixel. With CAIRO_FORMAT_ARGB32 on a little-endian machine the first three
    // are blue, green and red, and the fourth, alpha, is left out of the sum.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const int sum = pixels[i] + pixels[i + 1] + pixels[i + 2];
        white += sum == 3 * 255;
        // Dark means an average below 100 over the three colours. Pixels between that and full
        // white, such as glyph edges, count as neither.
        dark += sum < 3 * 100;
    }
    // Half of the 4800 pixels is 2400, a low bar for three letters on white, yet one that memory
    // left at zero would miss.
    EXPECT_GT(white, kWidth * kHeight / 2);
    EXPECT_GT(dark, 10);
}

}  // namespace
