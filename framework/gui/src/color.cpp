#include "ulma_gui/color.h"

#include <cmath>

namespace ulma_gui {

namespace {

// The sRGB decoding curve. 0.0404482362771082 is where its two pieces meet;
// it gives the same 256 entries as the usual 0.04045.
std::array<float, 256> buildSrgbToLinear() {
    std::array<float, 256> table{};
    table[0] = 0.0f;
    for (int i = 1; i < 256; ++i) {
        const double v = i * 0.00392156862745098;
        const double linear = v > 0.0404482362771082 ? std::pow(v * 0.9478672985781991 + 0.05213270142180095, 2.4)
                                                     : v * 0.07739938080495357;
        table[i] = static_cast<float>(linear);
    }
    return table;
}

}  // namespace

// Dynamic initialisation at module load; colorFromSrgb lives in this file so
// that every user of the table links it in.
const std::array<float, 256> srgbToLinear = buildSrgbToLinear();

ulma_gui_api::Color colorFromSrgb(uint8_t red, uint8_t green, uint8_t blue, float alpha) noexcept {
    return ulma_gui_api::Color{srgbToLinear[red], srgbToLinear[green], srgbToLinear[blue], alpha};
}

}  // namespace ulma_gui
