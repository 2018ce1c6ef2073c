// What the Microsoft-ABI test host sends through each filter, shared with the
// program that writes the reference responses it compares against.
#pragma once

#include <cstdint>

namespace msvc_host {

inline constexpr int32_t kTaps = 171;
inline constexpr float kPitchKhz = 1.0f;
inline constexpr float kSampleRate = 44100.0f;
inline constexpr int32_t kBlockSize = 64;
// A unit impulse at frame 0, followed by silence, in blocks of kBlockSize.
inline constexpr int32_t kFrames = 4 * kBlockSize;
// The reference file: kFrames floats of the lowpass, then kFrames of the
// highpass, in the machine's byte order.
inline constexpr int32_t kReferenceFloats = 2 * kFrames;

}  // namespace msvc_host
