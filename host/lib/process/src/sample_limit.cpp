/*
 * Measures the peak of each channel and holds samples within what the output encoding can take.
 * encodingLimit() gives the limit for a format, limitSamples() applies it block by block while
 * adding to the running levels, and describeLevels() turns those levels into a message at the end.
 * A limit of 0 means the samples are measured but left as they are.
 */
#include "ovmhost/sample_limit.h"

#include <emmintrin.h>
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

namespace {

struct Scan {
    float peak = 0.0f;  // the largest magnitude, NaN left out
    bool nan = false;
};

// One pass over a channel's samples, four lanes at a time, four vectors deep.
Scan scan(const float* x, int64_t count) noexcept {
    Scan result;
    int64_t i = 0;
    if (count >= 16) {
        // Clearing the sign bit gives the absolute value of all four lanes at once.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        __m128 peak[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        __m128 nan = _mm_setzero_ps();
        for (; i + 16 <= count; i += 16) {
            for (int k = 0; k < 4; ++k) {
                const __m128 v = _mm_loadu_ps(x + i + 4 * k);
                // The running peak is the second operand: maxps answers it
                // for a NaN sample.
                peak[k] = _mm_max_ps(_mm_and_ps(v, magnitude), peak[k]);
                // A value compares unordered with itself only if it is NaN.
                nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, v));
            }
        }
        const __m128 all = _mm_max_ps(_mm_max_ps(peak[0], peak[1]), _mm_max_ps(peak[2], peak[3]));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, all);
        result.peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
        result.nan = _mm_movemask_ps(nan) != 0;
    }
    // Takes the up to 15 samples left over, or all of a shorter channel. A NaN fails the
    // comparison and so stays out of the peak here too.
    for (; i < count; ++i) {
        const float v = x[i];
        const float a = std::fabs(v);
        if (a > result.peak) result.peak = a;
        result.nan |= std::isnan(v);
    }
    return result;
}

}  // namespace

// levels must hold at least one entry for each channel. Peaks and counts build on what earlier
// calls left there, so one vector serves a whole run.
void limitSamples(float* const* planes, int32_t channels, int64_t frames, float limit,
                  std::vector<ChannelLevel>& levels) noexcept {
    for (int32_t c = 0; c < channels; ++c) {
        ChannelLevel& level = levels[static_cast<std::size_t>(c)];
        float* x = planes[c];
        const Scan found = scan(x, frames);
        level.peak = std::max(level.peak, found.peak);
        // Most blocks can end here after one reading pass, with nothing written back.
        if (limit <= 0.0f || (found.peak <= limit && !found.nan)) continue;
        int64_t clipped = 0;
        for (int64_t i = 0; i < frames; ++i) {
            float& v = x[i];
            if (std::abs(v) <= limit) continue;  // false for NaN
            // Only NaN and values beyond full scale count as clipped. With a limit of 32767/32768,
            // a sample of 1.0 is lowered without being counted, while 1.2 is lowered and counted.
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
        // A clipped output lists channels that lost samples; otherwise those whose peak passes 1.0
        // are listed. If there are none, the text is empty.
        if (clippedOutput ? level.clipped == 0 : level.peak <= 1.0f) continue;
        char peak[64];
        // A peak of 2 reads "peak 2 (+6.02 dBFS)".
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
