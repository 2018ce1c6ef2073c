// Plots a frequency response to a PNG image with PLplot's cairo driver:
// magnitude in dB over a logarithmic frequency axis, and the group delay
// below it, with the cutoff, the -6 dB point and the reported latency marked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ovmhost/frequency_response.h"

namespace ovmhost {

struct ResponsePlotLabels {
    std::string title;                // e.g. the plug-in id
    std::string subtitle;             // e.g. its pin values and the sample rate
    std::optional<double> cutoffHz;   // marked when given
    std::string cutoffSource;         // e.g. "Pitch kHz"
};

// Writes `image` (under a temporary name renamed into place) at `width` x
// `height` pixels. Throws ProcessError when the image cannot be written or
// PLplot lacks the cairo driver.
void plotResponse(const FrequencyResponse& response, const ResponsePlotLabels& labels,
                  const std::filesystem::path& image, int width = 1200, int height = 900);

}  // namespace ovmhost
