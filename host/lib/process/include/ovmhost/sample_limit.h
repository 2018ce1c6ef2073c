// What happens to samples on their way into a file whose encoding stores
// integers: every sample beyond full scale is clipped there, in the host,
// and counted, rather than wrapped by the encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovmhost {

struct ChannelLevel {
    int64_t clipped = 0;  // samples beyond full scale (or NaN) that were limited
    float peak = 0.0f;    // the largest magnitude before limiting
};

// The largest magnitude an encoding takes without wrapping: 1 for PCM,
// 32767/32768 for the codecs that wrap at exactly full scale, and 0 (no
// limit) for float and double.
float encodingLimit(int format) noexcept;

// Records each channel's peak in `levels` (one per channel) and, with a
// `limit` above 0, brings every sample into [-limit, limit]: NaN becomes 0,
// and samples beyond full scale (magnitude above 1) or NaN are counted.
// One plane of `frames` samples per channel, before they are interleaved:
// each is scanned contiguously, whatever the channel count.
void limitSamples(float* const* planes, int32_t channels, int64_t frames, float limit,
                  std::vector<ChannelLevel>& levels) noexcept;

// "channel 1: 1200 samples clipped, peak 1.046 (+0.39 dBFS)" for each
// channel that was clipped, or for a float output each that went beyond
// full scale; empty when no sample did.
std::string describeLevels(const std::vector<ChannelLevel>& levels, bool clippedOutput);

}  // namespace ovmhost
