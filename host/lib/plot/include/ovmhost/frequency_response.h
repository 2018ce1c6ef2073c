// A plug-in's impulse and frequency response, measured through its tables
// by the same engine that processes files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"

namespace ovmhost {

class OutputFile;

struct ImpulseResponse {
    float sampleRate = 0.0f;
    std::vector<float> samples;  // the output for a unit impulse at frame 0, as it came
    int32_t latency = 0;         // as the plug-in reported it (0 without a report)
    bool latencyReported = false;
};

// Sends 1.0 at frame 0 and silence after it, streaming, through one object of
// the plug-in, and keeps the first `length` output frames. Throws
// ProcessError as ProcessEngine does, and for a length below 2.
ImpulseResponse measureImpulseResponse(const LoadedModule& module, const PluginInfo& plugin,
                                       const std::vector<ControlValue>& controls, float sampleRate, int32_t length,
                                       int32_t blockSize = 256);

struct FrequencyResponse {
    float sampleRate = 0.0f;
    int32_t latency = 0;                // removed from the phase
    std::vector<double> frequency;      // hertz, bins 0 .. length/2
    std::vector<double> magnitudeDb;    // 20 log10 |H|, at least kFloorDb
    std::vector<double> phaseDegrees;   // of H with the latency removed, -180 to 180
    std::vector<double> groupDelay;     // samples, the latency included; NaN where |H| is negligible
};

// The level written for a bin whose magnitude is 0.
inline constexpr double kFloorDb = -400.0;

// The discrete Fourier transform of the impulse response (FFTW). The phase
// is that of the response advanced by the reported latency, so a
// linear-phase filter shows 0 degrees in its pass band.
FrequencyResponse frequencyResponse(const ImpulseResponse& impulse);

// The frequency, interpolated between bins, at which the magnitude first
// crosses `levelDb` going up from bin 0 (in either direction), or nothing.
std::optional<double> crossingFrequency(const FrequencyResponse& response, double levelDb);

// The magnitude in dB at `hertz`, interpolated between bins.
double magnitudeAt(const FrequencyResponse& response, double hertz);

// Writes one line per bin, "frequency_hz,magnitude_db,phase_deg" first,
// into `file` and commits it. Throws OutputError.
void writeResponseCsv(const FrequencyResponse& response, OutputFile& file);

// Responses side by side: "frequency_hz" and then one column per response
// of its magnitude in dB, headed by its name (quoted as CSV quotes a field
// when it holds a comma, a quote or a line break), into `file`, which is
// committed. The responses must share their bins. Throws ProcessError for
// differing bins or a count of names that does not match, OutputError when
// the file cannot be written.
void writeComparisonCsv(const std::vector<const FrequencyResponse*>& responses, const std::vector<std::string>& names,
                        OutputFile& file);

}  // namespace ovmhost
