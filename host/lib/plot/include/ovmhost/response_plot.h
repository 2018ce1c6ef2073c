// Plots a frequency response to a PNG image with PLplot, through cairo:
// magnitude in dB over a logarithmic frequency axis, and the group delay
// below it, with the cutoff, the -6 dB point and the reported latency marked.
#pragma once

#include <optional>
#include <string>

#include "ovmhost/frequency_response.h"

namespace ovmhost {

class OutputFile;

struct ResponsePlotLabels {
    std::string title;                // e.g. the plug-in id
    std::string subtitle;             // e.g. its pin values and the sample rate
    std::optional<double> cutoffHz;   // marked when given
    std::string cutoffSource;         // e.g. "Pitch kHz"
};

// Writes the plot, `width` x `height` pixels, into `image` and commits it.
// Throws ProcessError when PLplot lacks the cairo driver, OutputError when
// the image cannot be written.
void plotResponse(const FrequencyResponse& response, const ResponsePlotLabels& labels, OutputFile& image,
                  int width = 1200, int height = 900);

}  // namespace ovmhost
