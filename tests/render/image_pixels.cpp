/*
 * Reads cairo image surfaces pixel by pixel and totals what is drawn on them and where. The
 * counting functions scan the whole image through pixelAt, which understands just the two 32-bit
 * formats that readPng lets through. Surfaces passed in stay owned by the caller.
 */
#include "image_pixels.h"

#include <algorithm>
#include <cstring>

namespace render_test {

Pixel pixelAt(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    // Cairo keeps a pixel as one native-endian 32-bit word, so copying the word and shifting works
    // on either byte order. x and y must lie inside the image, as nothing checks them here.
    uint32_t argb = 0;
    std::memcpy(&argb, row + 4 * x, 4);
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) argb |= 0xFF000000u;  // no alpha kept
    return Pixel{static_cast<uint8_t>(argb >> 24), static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                 static_cast<uint8_t>(argb)};
}

// The sum must stay below 384: 127, 128, 128 is dark, 128, 128, 128 is not. Alpha plays no part.
bool isDark(Pixel p) { return p.r + p.g + p.b < 3 * 128; }
bool isWhite(Pixel p) { return p.a == 255 && p.r == 255 && p.g == 255 && p.b == 255; }

DarkCount countDark(cairo_surface_t* surface, const Box& box) {
    DarkCount count;
    Box& b = count.bounds;
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!isDark(pixelAt(surface, x, y))) continue;
            if (box.contains(x, y))
                ++count.inside;
            else
                ++count.outside;
            // The first dark pixel sets the bounds outright, since the minimum with the initial
            // zeros would hold left and top at 0.
            if (count.inside + count.outside == 1) {
                b = Box{x, y, x + 1, y + 1};
            } else {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
        }
    }
    return count;
}

int countNotWhiteOutside(cairo_surface_t* surface, const Box& box) {
    int count = 0;
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) count += box.contains(x, y) || isWhite(pixelAt(surface, x, y)) ? 0 : 1;
    return count;
}

// An empty box contains no pixel, so the whole image counts as outside.
int countNotWhite(cairo_surface_t* surface) { return countNotWhiteOutside(surface, Box{0, 0, 0, 0}); }

Surface readPng(const std::filesystem::path& file) {
    Surface surface(cairo_image_surface_create_from_png(file.c_str()));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    if (cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_ARGB32 &&
        cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_RGB24)
        return nullptr;
    return surface;
}

}  // namespace render_test
