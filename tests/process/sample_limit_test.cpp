// The host's clipping before an integer encoding: every sample beyond full
// scale counted and limited, NaN made silence, the peak kept per channel,
// in the vector path (16 samples and more) and the scalar one alike.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ovmhost/sample_limit.h"

namespace process_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(SampleLimit, EncodingsLimitWhereTheyWouldWrap) {
    EXPECT_EQ(ovmhost::encodingLimit(SF_FORMAT_WAV | SF_FORMAT_FLOAT), 0.0f);
    EXPECT_EQ(ovmhost::encodingLimit(SF_FORMAT_WAV | SF_FORMAT_DOUBLE), 0.0f);
    EXPECT_EQ(ovmhost::encodingLimit(SF_FORMAT_WAV | SF_FORMAT_PCM_16), 1.0f);
    EXPECT_EQ(ovmhost::encodingLimit(SF_FORMAT_FLAC | SF_FORMAT_PCM_24), 1.0f);
    EXPECT_EQ(ovmhost::encodingLimit(SF_FORMAT_WAV | SF_FORMAT_ULAW), 32767.0f / 32768.0f);
    EXPECT_EQ(ovmhost::encodingLimit(SF_FORMAT_AIFF | SF_FORMAT_DWVW_16), 32767.0f / 32768.0f);
}

class Limits : public ::testing::TestWithParam<int> {};

// The same values in a run of any length: a NaN and overshoots inside the
// vector part and in the scalar tail.
TEST_P(Limits, CountClipAndKeepThePeak) {
    const int length = GetParam();
    std::vector<float> x(static_cast<std::size_t>(length), 0.25f);
    const auto put = [&](int at, float v) {
        if (at < length) x[static_cast<std::size_t>(at)] = v;
    };
    put(3, 1.5f);
    put(5, -2.0f);
    put(7, 1.0f);  // full scale: limited for this codec, but no overshoot
    put(9, kNan);
    put(length - 1, -1.25f);
    std::vector<ovmhost::ChannelLevel> levels(1);
    const float limit = 32767.0f / 32768.0f;
    ovmhost::limitSamples(x.data(), length, 1, limit, levels);
    EXPECT_EQ(levels[0].peak, 2.0f);
    EXPECT_EQ(levels[0].clipped, 4);  // 1.5, -2, NaN and -1.25; not 1.0
    EXPECT_EQ(x[3], limit);
    EXPECT_EQ(x[5], -limit);
    EXPECT_EQ(x[7], limit);
    EXPECT_EQ(x[9], 0.0f);
    EXPECT_EQ(x[static_cast<std::size_t>(length) - 1], -limit);
    EXPECT_EQ(x[0], 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Limits, ::testing::Values(11, 16, 33, 4099));

TEST(SampleLimit, ChannelsAreCountedApartAndFloatIsOnlyMeasured) {
    // Two channels, interleaved: the left overshoots, the right does not.
    std::vector<float> x;
    for (int i = 0; i < 40; ++i) x.insert(x.end(), {i % 10 == 0 ? 1.1f : 0.5f, -0.75f});
    std::vector<float> copy = x;
    std::vector<ovmhost::ChannelLevel> levels(2);
    ovmhost::limitSamples(copy.data(), 40, 2, 0.0f, levels);
    EXPECT_EQ(copy, x) << "a float encoding keeps its overshoot";
    EXPECT_EQ(levels[0].peak, 1.1f);
    EXPECT_EQ(levels[0].clipped, 0);
    ovmhost::limitSamples(x.data(), 40, 2, 1.0f, levels);
    EXPECT_EQ(levels[0].clipped, 4);
    EXPECT_EQ(levels[1].clipped, 0);
    EXPECT_EQ(levels[1].peak, 0.75f);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[1], -0.75f);
}

}  // namespace
}  // namespace process_test
