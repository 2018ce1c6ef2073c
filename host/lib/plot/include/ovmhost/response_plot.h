// Plots a frequency response to a PNG image with PLplot, through cairo:
// magnitude in dB over a logarithmic frequency axis, and the group delay
// below it, with the cutoff, the -6 dB point and the reported latency marked.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// One of several responses drawn in the same axes.
struct ResponseCurve {
    const FrequencyResponse* response = nullptr;  // borrowed for the call
    std::string label;                            // its name in the legends, e.g. "Taps=31"
    std::optional<double> cutoffHz;               // marked when given
};

// The most curves one plot tells apart (by colour, then also by dashes).
inline constexpr std::size_t kMaxCurves = 12;

// Draws every curve in the axes of plotResponse, each in a colour of its
// own, with its -6 dB point ringed and its reported latency marked in its
// colour. A cutoff that all curves share is marked once, else each in its
// curve's colour. One legend below both panels names each curve with its
// -6 dB point and latency; the panels are `height` pixels high as in
// plotResponse, and the image is taller by the legend. `labels.cutoffHz` is
// not used. The curves must share their frequency bins. Throws as
// plotResponse does, and ProcessError for no curves, more than kMaxCurves,
// or bins that differ.
void plotResponses(const std::vector<ResponseCurve>& curves, const ResponsePlotLabels& labels, OutputFile& image,
                   int width = 1200, int height = 900);

}  // namespace ovmhost
