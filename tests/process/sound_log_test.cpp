// The fields read from libsndfile's header log, against the regular
// expressions that once read them, over logs as libsndfile writes them and
// near misses.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ovmhost/sound_log.h"

namespace process_test {
namespace {

// The field goes into the pattern as it is, so a character special to regular expressions would
// act as one. Case counts, and \s also matches line feeds, so "Channels :\n  2" reads as 2.
std::optional<long long> numberByRegex(const std::string& log, const std::string& field) {
    const std::regex line("(^|\\n)\\s*" + field + "\\s*:\\s*(-?[0-9]+)");
    std::smatch match;
    if (!std::regex_search(log, match, line)) return std::nullopt;
    try {
        return std::stoll(match[2].str());
    } catch (const std::exception&) {
        // A number too large for long long ends the search with nothing, even when a later line
        // would fit.
        return std::nullopt;
    }
}

// The first line that fits wins, whichever of the three names it has. std::stod throws on a number
// beyond a double, so no such log belongs in kLogs.
std::optional<ovmhost::LoggedDataSize> sizeByRegex(const std::string& log) {
    static const std::regex dataLine(R"((^|\n)\s*(data|SSND|Data Size)\s*:\s*([0-9]+)\s*\(should be ([0-9]+)\))");
    std::smatch match;
    if (!std::regex_search(log, match, dataLine)) return std::nullopt;
    return ovmhost::LoggedDataSize{std::stod(match[3].str()), std::stod(match[4].str())};
}

// Both comparison tests read each of these. "Sample Rate : x" does not fit the pattern, so the
// search goes on to 48000. In the log with three data lines the first lacks a space and the second
// its brackets, so the third gives 300 and 200.
const std::vector<std::string> kLogs = {
    "",
    "\n",
    "File : in.wav\nLength : 12044\nRIFF : 20036 (should be 12036)\nWAVE\nfmt  : 16\n  Format        : 0x1 => "
    "WAVE_FORMAT_PCM\n  Channels      : 1\n  Sample Rate   : 44100\n  Block Align   : 2\n  Bit Width     : 16\n"
    "  Bytes/sec     : 88200\ndata : 20000 (should be 12000)\nEnd\n",
    "File : in.aiff\nFORM : 20046 (should be 12046)\n AIFF\n COMM : 18\n  Sample Rate : 44100\n  Frames      : "
    "10000\n  Channels    : 2\n SSND : 20008 (should be 12008)\n",
    "Data Size : 700 (should be 600)\n  Sample rate : -5\n",
    "  Sample Rate : 0\n  Channels : -3\n",
    "Sample Rate:2000000\nChannels:\t7",
    "Sample Rate : 99999999999999999999999\nSample Rate : 5\n",
    "Sample Rate : x\n  Sample Rate : 48000\n",
    "\n\n   \t data   :   900   (should be 800)  \n",
    "xdata : 900 (should be 800)\nmydata : 1 (should be 0)\n",
    "data : 900 (should be800)\ndata : 900 should be 800\ndata : 300 (should be 200)\n",
    "data : 900\n(should be 800)\n",
    "Data : 900 (should be 800)\nSSND:5(should be 4)",
    "Channels :\n  2\nSample Rate : 44100 Hz\n",
    "data : 12 (should be 34)",
    "Sample Rate : -",
};

TEST(SoundLog, ReadsNumbersAsTheRegularExpressionDid) {
    for (const std::string& log : kLogs) {
        // The two spellings of the rate show that case counts: the log with -5 has a "Sample rate"
        // but no "Sample Rate".
        for (const char* field : {"Sample Rate", "Sample rate", "Channels", "Frames"}) {
            EXPECT_EQ(ovmhost::loggedNumber(log, field), numberByRegex(log, field)) << field << " in:\n" << log;
        }
    }
}

TEST(SoundLog, ReadsDataSizesAsTheRegularExpressionDid) {
    for (const std::string& log : kLogs) {
        const auto expected = sizeByRegex(log);
        const auto got = ovmhost::loggedDataSize(log);
        // Stops the test on a mismatch, so after the skip below both values are present and can be
        // read.
        ASSERT_EQ(got.has_value(), expected.has_value()) << log;
        if (!got) continue;
        EXPECT_EQ(got->claimed, expected->claimed) << log;
        EXPECT_EQ(got->found, expected->found) << log;
    }
}

TEST(SoundLog, ReadsTheFirstLineThatFits) {
    EXPECT_EQ(ovmhost::loggedNumber("Channels : 2\nChannels : 3\n", "Channels"), 2);
    // Nothing, rather than the 3 from the next line: the first fitting line decides even when its
    // number overflows.
    EXPECT_EQ(ovmhost::loggedNumber("Channels : 99999999999999999999\nChannels : 3\n", "Channels"), std::nullopt);
    const auto size = ovmhost::loggedDataSize("SSND : 20008 (should be 12008)\ndata : 4 (should be 2)\n");
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->claimed, 20008.0);
    EXPECT_EQ(size->found, 12008.0);
    // Beyond a double it says nothing, where std::stod threw.
    EXPECT_EQ(ovmhost::loggedDataSize("data : 1" + std::string(400, '0') + " (should be 5)\n"), std::nullopt);
}

}  // namespace
}  // namespace process_test
