#include "ovmhost/sample_limit.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ovmhost {

float encodingLimit(int format) noexcept {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return 0.0f;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32: return 1.0f;
    default:
        // Codecs that scale by 32768 wrap at exactly 1.0 (DWVW does); one
        // step of 16 bits below it is safe for all of them.
        return 32767.0f / 32768.0f;
    }
}

void limitSamples(float* interleaved, int64_t frames, int32_t channels, float limit,
                  std::vector<ChannelLevel>& levels) noexcept {
    for (int32_t c = 0; c < channels; ++c) {
        ChannelLevel& level = levels[static_cast<std::size_t>(c)];
        float* x = interleaved + c;
        float peak = level.peak;
        for (int64_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(x[i * channels]));
        level.peak = peak;
        if (limit <= 0.0f) continue;
        int64_t clipped = 0;
        for (int64_t i = 0; i < frames; ++i) {
            float& v = x[i * channels];
            if (std::abs(v) <= limit) continue;  // false for NaN
            clipped += std::isnan(v) || std::abs(v) > 1.0f;
            v = std::isnan(v) ? 0.0f : std::copysign(limit, v);
        }
        level.clipped += clipped;
    }
}

std::string describeLevels(const std::vector<ChannelLevel>& levels, bool clippedOutput) {
    std::string text;
    for (std::size_t c = 0; c < levels.size(); ++c) {
        const ChannelLevel& level = levels[c];
        if (clippedOutput ? level.clipped == 0 : level.peak <= 1.0f) continue;
        char peak[64];
        std::snprintf(peak, sizeof peak, "peak %.4g (%+.2f dBFS)", static_cast<double>(level.peak),
                      20.0 * std::log10(static_cast<double>(level.peak)));
        text += (text.empty() ? "" : "; ") + std::string("channel ") + std::to_string(c + 1) + ": ";
        if (clippedOutput)
            text += std::to_string(level.clipped) + (level.clipped == 1 ? " sample" : " samples") + " clipped, " + peak;
        else
            text += peak;
    }
    return text;
}

}  // namespace ovmhost
