// Colours for the drawing backend: linear-light floats from 8-bit sRGB.
#pragma once

#include <array>
#include <cstdint>

#include "ulma/graphics.h"

namespace ulma_gui {

// srgbToLinear[i] is the linear-light value of the 8-bit sRGB component i,
// entry 0 exactly 0 and entry 255 exactly 1. Built once by the module's
// static initialisation, before any plug-in object exists; read-only after,
// and not to be read by other static initialisers.
extern const std::array<float, 256> srgbToLinear;

// Red, green and blue through srgbToLinear; alpha as given.
ulma_gui_api::Color colorFromSrgb(uint8_t red, uint8_t green, uint8_t blue, float alpha) noexcept;

}  // namespace ulma_gui
