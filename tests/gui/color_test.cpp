// The sRGB-to-linear table and colorFromSrgb.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ulma_gui/color.h"

namespace {

using ulma_gui::srgbToLinear;

struct TableRow {
    int index;
    double entry;  // rounded to six significant digits
};

// Half a unit in the sixth significant digit of `value`.
double roundingOfSixDigits(double value) { return 0.5 * std::pow(10.0, std::floor(std::log10(value)) - 5); }

class SrgbTableRow : public testing::TestWithParam<TableRow> {};

TEST_P(SrgbTableRow, MatchesTheDecodingCurve) {
    const TableRow row = GetParam();
    EXPECT_NEAR(srgbToLinear[row.index], row.entry, roundingOfSixDigits(row.entry));
}

// 10 and 11 sit either side of where the linear piece meets the power piece.
INSTANTIATE_TEST_SUITE_P(TellingRows, SrgbTableRow,
                         testing::Values(TableRow{1, 0.000303527}, TableRow{10, 0.00303527},
                                         TableRow{11, 0.00334654}, TableRow{128, 0.215861},
                                         TableRow{188, 0.502886}),
                         [](const testing::TestParamInfo<TableRow>& info) {
                             return "Entry" + std::to_string(info.param.index);
                         });

TEST(SrgbTable, EndPointsAreExact) {
    EXPECT_EQ(srgbToLinear[0], 0.0f);
    EXPECT_EQ(srgbToLinear[255], 1.0f);
}

// The textbook form of the curve, with the standard's threshold 0.04045.
TEST(SrgbTable, EveryEntryAgreesWithTheStandardsFormula) {
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        const double expected = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        EXPECT_FLOAT_EQ(srgbToLinear[i], static_cast<float>(expected)) << "entry " << i;
    }
}

TEST(ColorFromSrgb, LooksEachComponentUpAndKeepsAlpha) {
    const ulma_gui_api::Color black = ulma_gui::colorFromSrgb(0, 0, 0, 1.0f);
    EXPECT_EQ(black.r, 0.0f);
    EXPECT_EQ(black.g, 0.0f);
    EXPECT_EQ(black.b, 0.0f);
    EXPECT_EQ(black.a, 1.0f);

    const ulma_gui_api::Color mixed = ulma_gui::colorFromSrgb(255, 128, 11, 0.3f);
    EXPECT_EQ(mixed.r, 1.0f);
    EXPECT_EQ(mixed.g, srgbToLinear[128]);
    EXPECT_EQ(mixed.b, srgbToLinear[11]);
    EXPECT_EQ(mixed.a, 0.3f);
}

}  // namespace
