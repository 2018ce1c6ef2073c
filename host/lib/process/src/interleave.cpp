/*
 * Converts blocks of float samples between frame order and one array per channel, in both
 * directions. Each function picks its path by channel count: a plain copy for one channel, SSE
 * shuffles for two, 4x4 transposes for multiples of four. The vector paths share the counter i
 * with the scalar loop at the end, which finishes the leftover frames and does the whole job for
 * counts such as 3 or 6. No state is kept between calls.
 */
#include "interleave.h"

#include <xmmintrin.h>

#include <cstring>

namespace ovmhost {

void deinterleave(const float* interleaved, int32_t channels, int64_t frames, float* const* planes) noexcept {
    int64_t i = 0;
    // With one channel both layouts are the same run of floats, so a copy will do; memcpy requires
    // that the two buffers do not overlap.
    if (channels == 1) {
        std::memcpy(planes[0], interleaved, static_cast<std::size_t>(frames) * sizeof(float));
        return;
    }
    if (channels == 2) {
        float* left = planes[0];
        float* right = planes[1];
        // Stops before a load could pass the last frame: with 10 frames, i ends at 8 and the
        // scalar loop takes frames 8 and 9.
        for (; i + 4 <= frames; i += 4) {
            const __m128 a = _mm_loadu_ps(interleaved + 2 * i);      // l0 r0 l1 r1
            const __m128 b = _mm_loadu_ps(interleaved + 2 * i + 4);  // l2 r2 l3 r3
            // Lanes 0 and 2 of a, then of b, give l0 l1 l2 l3; the next shuffle takes lanes 1 and
            // 3 for the right channel.
            _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    } else if (channels % 4 == 0) {
        // Four frames of four channels at a time, turned over.
        for (; i + 4 <= frames; i += 4) {
            for (int32_t c = 0; c < channels; c += 4) {
                // With 8 channels, i = 4 and c = 4 this is element 36, and the four loads start at
                // 36, 44, 52 and 60, one frame apart.
                const float* at = interleaved + i * channels + c;
                __m128 r0 = _mm_loadu_ps(at);
                __m128 r1 = _mm_loadu_ps(at + channels);
                __m128 r2 = _mm_loadu_ps(at + 2 * channels);
                __m128 r3 = _mm_loadu_ps(at + 3 * channels);
                // Before this each register holds one frame of four channels; afterwards each
                // holds four frames of one channel, ready for its plane.
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(planes[c] + i, r0);
                _mm_storeu_ps(planes[c + 1] + i, r1);
                _mm_storeu_ps(planes[c + 2] + i, r2);
                _mm_storeu_ps(planes[c + 3] + i, r3);
            }
        }
    }
    for (; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c) planes[c][i] = interleaved[i * channels + c];
}

void interleave(const float* const* planes, int32_t channels, int64_t frames, float* interleaved) noexcept {
    int64_t i = 0;
    if (channels == 1) {
        std::memcpy(interleaved, planes[0], static_cast<std::size_t>(frames) * sizeof(float));
        return;
    }
    if (channels == 2) {
        const float* left = planes[0];
        const float* right = planes[1];
        for (; i + 4 <= frames; i += 4) {
            const __m128 l = _mm_loadu_ps(left + i);
            const __m128 r = _mm_loadu_ps(right + i);
            // The low halves interleave to l0 r0 l1 r1 and the high halves to l2 r2 l3 r3, so the
            // second store goes four floats further on.
            _mm_storeu_ps(interleaved + 2 * i, _mm_unpacklo_ps(l, r));
            _mm_storeu_ps(interleaved + 2 * i + 4, _mm_unpackhi_ps(l, r));
        }
    } else if (channels % 4 == 0) {
        for (; i + 4 <= frames; i += 4) {
            for (int32_t c = 0; c < channels; c += 4) {
                __m128 r0 = _mm_loadu_ps(planes[c] + i);
                __m128 r1 = _mm_loadu_ps(planes[c + 1] + i);
                __m128 r2 = _mm_loadu_ps(planes[c + 2] + i);
                __m128 r3 = _mm_loadu_ps(planes[c + 3] + i);
                // The same transpose run the other way: registers loaded per channel come out per
                // frame, hence the stores a whole frame apart.
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                float* at = interleaved + i * channels + c;
                _mm_storeu_ps(at, r0);
                _mm_storeu_ps(at + channels, r1);
                _mm_storeu_ps(at + 2 * channels, r2);
                _mm_storeu_ps(at + 3 * channels, r3);
            }
        }
    }
    for (; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c) interleaved[i * channels + c] = planes[c][i];
}

}  // namespace ovmhost
