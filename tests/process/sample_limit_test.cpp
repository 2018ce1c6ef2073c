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
    float* plane = x.data();
    ovmhost::limitSamples(&plane, 1, length, limit, levels);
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
    // Two channels, each long enough for the vector scan: the left
    // overshoots (also in its scalar tail), the right does not.
    std::vector<float> left, right(40, -0.75f);
    for (int i = 0; i < 40; ++i) left.push_back(i % 10 == 0 || i == 39 ? 1.1f : 0.5f);
    const std::vector<float> original = left;
    std::vector<ovmhost::ChannelLevel> levels(2);
    float* planes[] = {left.data(), right.data()};
    ovmhost::limitSamples(planes, 2, 40, 0.0f, levels);
    EXPECT_EQ(left, original) << "a float encoding keeps its overshoot";
    EXPECT_EQ(levels[0].peak, 1.1f);
    EXPECT_EQ(levels[0].clipped, 0);
    ovmhost::limitSamples(planes, 2, 40, 1.0f, levels);
    EXPECT_EQ(levels[0].clipped, 5);
    EXPECT_EQ(levels[1].clipped, 0);
    EXPECT_EQ(levels[1].peak, 0.75f);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(left[39], 1.0f);
    EXPECT_EQ(left[1], 0.5f);
    EXPECT_EQ(right, std::vector<float>(40, -0.75f));
}

}  // namespace
}  // namespace process_test
