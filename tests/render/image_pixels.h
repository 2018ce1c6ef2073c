// Reading the pixels of a cairo image: how many are dark, and where.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace render_test {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// An ARGB32 pixel's components, as stored (premultiplied; our images are
// opaque, so that is the colour).
struct Pixel {
    uint8_t a, r, g, b;
};

Pixel pixelAt(cairo_surface_t* surface, int x, int y);
// Darker than mid grey: part of a glyph drawn in black.
bool isDark(Pixel pixel);
bool isWhite(Pixel pixel);

// A box in pixels: x in [left, right), y in [top, bottom).
struct Box {
    int left, top, right, bottom;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct DarkCount {
    int inside = 0;
    int outside = 0;
    Box bounds{0, 0, 0, 0};  // of all dark pixels; empty when there are none
};
DarkCount countDark(cairo_surface_t* surface, const Box& box);
int countNotWhite(cairo_surface_t* surface);
int countNotWhiteOutside(cairo_surface_t* surface, const Box& box);

// The PNG read back with cairo; null when it cannot be read.
Surface readPng(const std::filesystem::path& file);

}  // namespace render_test
