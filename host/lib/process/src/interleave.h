// Frames moved between one buffer of interleaved channels (as sound files
// hold them) and one buffer per channel (as plug-ins take them), four
// lanes at a time where the channel count allows.
#pragma once

#include <cstdint>

namespace ovmhost {

// planes[c][i] = interleaved[i * channels + c] for i < frames.
void deinterleave(const float* interleaved, int32_t channels, int64_t frames, float* const* planes) noexcept;
// interleaved[i * channels + c] = planes[c][i] for i < frames.
void interleave(const float* const* planes, int32_t channels, int64_t frames, float* interleaved) noexcept;

}  // namespace ovmhost
