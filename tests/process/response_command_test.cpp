// ovmhost response end to end: the CSV of each filter's response against
// what its kernel implies, and the image it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sinc_reference.h"
#include "sound_files.h"

namespace process_test {
namespace {

// Runs the response command of ovmhost and checks the CSV and PNG it leaves in a scratch folder. A
// case holds both the command-line arguments and the numbers they should lead to; the fixture runs
// the command and parses the CSV into bins, and the tests compare those with a kernel computed
// here, with the complementary filter, or with the matching column of a comparison. A second suite
// feeds in bad arguments and expects an exit status, a message and an empty folder. Runs write
// fixed file names, so each run being compared needs its own folder.
struct Bin {
    double frequency;
    double magnitudeDb;
    double phaseDegrees;

    // Turns decibels and degrees back into a complex gain, so that two responses can be
    // subtracted. For example, -6.02 dB at 180 degrees is about -0.5.
    std::complex<double> value() const {
        return std::polar(std::pow(10.0, magnitudeDb / 20.0), phaseDegrees * std::numbers::pi / 180.0);
    }
};

struct Csv {
    std::string header;
    std::vector<Bin> bins;
};

// A file that cannot be opened gives an empty header and no bins, so callers check the bin count
// before they index.
Csv readCsv(const std::filesystem::path& file) {
    std::ifstream in(file);
    Csv csv;
    std::getline(in, csv.header);
    for (std::string line; std::getline(in, line);) {
        Bin bin{};
        char comma1 = 0;
        char comma2 = 0;
        std::istringstream fields(line);
        fields >> bin.frequency >> comma1 >> bin.magnitudeDb >> comma2 >> bin.phaseDegrees;
        // ADD_FAILURE does not stop the read: a malformed line fails the test but still adds a
        // bin, which keeps later bins at their index.
        if (!fields || comma1 != ',' || comma2 != ',') ADD_FAILURE() << "bad line: " << line;
        csv.bins.push_back(bin);
    }
    return csv;
}

// The magnitude at `hertz`, interpolated between the bins around it.
double magnitudeAt(const Csv& csv, double hertz) {
    // Needs bins in ascending frequency, and at least one of them. The loop stops at the first bin
    // at or above the frequency: with bins 44100 / 8192 = 5.383 Hz apart, 1000 Hz falls between
    // bin 185 (995.9 Hz) and bin 186 (1001.3 Hz), about three quarters of the way up.
    for (std::size_t k = 1; k < csv.bins.size(); ++k) {
        const Bin& a = csv.bins[k - 1];
        const Bin& b = csv.bins[k];
        if (hertz <= b.frequency)
            return a.magnitudeDb + (hertz - a.frequency) / (b.frequency - a.frequency) * (b.magnitudeDb - a.magnitudeDb);
    }
    return csv.bins.back().magnitudeDb;
}

// The numeric fields repeat what the arguments ask for, or the defaults where they ask for
// nothing. Nothing derives one from the other, so change both together.
struct ResponseCase {
    const char* name;
    bool highpass;
    std::vector<std::string> arguments;  // --set, --rate, --length
    int32_t taps;
    float pitchKhz;
    float rate;
    int32_t length;
};

std::ostream& operator<<(std::ostream& out, const ResponseCase& c) { return out << c.name; }

// The complement test takes the first two entries by index, as lowpass and highpass with equal
// settings; keep them in front and in this order.
const ResponseCase kResponseCases[] = {
    {"LowpassDefaults", false, {}, 171, 1.0f, 44100.0f, 8192},
    {"HighpassDefaults", true, {}, 171, 1.0f, 44100.0f, 8192},
    {"Lowpass2500At48k", false, {"--set", "Pitch kHz=2.5", "--rate", "48000", "--length", "4096"}, 171, 2.5f, 48000.0f,
     4096},
    {"HighpassShortKernel", true, {"--set", "Taps=63", "--set", "Pitch kHz=5", "--length", "2048"}, 63, 5.0f, 44100.0f,
     2048},
};

class Response : public ::testing::TestWithParam<ResponseCase> {
protected:
    // Takes its case as an argument because the TEST_F tests below have no parameter, and
    // GetParam() would fail there. The checks are EXPECTs since ASSERT cannot be used in a
    // function that returns a value; after a failed run the caller still gets whatever could be
    // read.
    Csv measure(const ResponseCase& c, const ScratchFolder& folder) {
        std::vector<std::string> arguments{"response", ulma_test::kTapwellModule, "--plugin",
                                           c.highpass ? kHighpass : kLowpass};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.insert(arguments.end(), {"-o", (folder / "response.png").string(), "--csv",
                                           (folder / "response.csv").string()});
        const auto run = ovmhost(arguments);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return readCsv(folder / "response.csv");
    }
};

TEST_P(Response, ShowsTheKernelsGainAndCutoff) {
    const ResponseCase& c = GetParam();
    ScratchFolder folder;
    const Csv csv = measure(c, folder);
    EXPECT_EQ(csv.header, "frequency_hz,magnitude_db,phase_deg");
    // A real signal of N samples has N / 2 + 1 distinct bins, from 0 Hz to half the rate: 4097 for
    // 8192. This must be an ASSERT, as the lines below index into the bins.
    ASSERT_EQ(csv.bins.size(), static_cast<std::size_t>(c.length / 2 + 1));
    EXPECT_NEAR(csv.bins[1].frequency, c.rate / c.length, 1e-6);
    EXPECT_NEAR(csv.bins.back().frequency, c.rate / 2, 1e-6);

    const auto kernel = sincKernel({.taps = c.taps, .pitchKhz = c.pitchKhz, .sampleRate = c.rate, .highpass = c.highpass});
    // The gain at 0 Hz is the plain sum of the coefficients. Its sign would show in the phase, so
    // the magnitude is taken before the logarithm.
    double dcGain = 0.0;
    for (float k : kernel) dcGain += k;
    EXPECT_NEAR(csv.bins[0].magnitudeDb, 20.0 * std::log10(std::abs(dcGain)), 1e-3);

    const double cutoff = c.pitchKhz * 1000.0;
    // A windowed sinc passes half the amplitude at its cutoff, and 20 * log10(0.5) is -6.02 dB.
    EXPECT_NEAR(magnitudeAt(csv, cutoff), -6.02, 0.5);

    // The Hann window's main lobe reaches 2 / N of the rate either side of
    // the cutoff; beyond it lie pass band and stop band.
    const double lobe = 2.0 * c.rate / static_cast<double>(kernel.size());
    // With 171 coefficients at 44100 Hz the lobe is about 516 Hz, so for a 1000 Hz cutoff the
    // bands are checked up to 484 Hz and from 1516 Hz. Bins in between lie on the slope and match
    // neither condition.
    for (const Bin& bin : csv.bins) {
        const bool low = bin.frequency <= cutoff - lobe;
        const bool high = bin.frequency >= cutoff + lobe;
        if ((low && !c.highpass) || (high && c.highpass)) {
            EXPECT_NEAR(bin.magnitudeDb, 0.0, 0.1) << "pass band at " << bin.frequency << " Hz";
        }
        if ((high && !c.highpass) || (low && c.highpass)) {
            EXPECT_LT(bin.magnitudeDb, -40.0) << "stop band at " << bin.frequency << " Hz";
        }
    }

    // The image is a PNG of the plot's size.
    std::ifstream png(folder / "response.png", std::ios::binary);
    // The first 24 bytes of a PNG are its signature, the IHDR chunk's length and type, then width
    // and height. Zeroing them makes a missing or short file fail the comparisons below.
    unsigned char head[24] = {};
    png.read(reinterpret_cast<char*>(head), sizeof head);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head + 1), 3), "PNG");
    // PNG stores integers with the high byte first: 1200 arrives as 0, 0, 4, 176, and 4 * 256 +
    // 176 = 1200.
    EXPECT_EQ((head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19], 1200);
    EXPECT_EQ((head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23], 900);
}

INSTANTIATE_TEST_SUITE_P(Filters, Response, ::testing::ValuesIn(kResponseCases),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

// With the latency removed both responses are real-valued and the highpass
// is the lowpass less one, bin for bin: the two are complements.
TEST_F(Response, HighpassIsTheLowpassComplement) {
    ScratchFolder lowFolder;
    ScratchFolder highFolder;
    const Csv low = measure(kResponseCases[0], lowFolder);
    const Csv high = measure(kResponseCases[1], highFolder);
    ASSERT_EQ(low.bins.size(), high.bins.size());
    for (std::size_t k = 0; k < low.bins.size(); ++k) {
        // The subtraction has to be complex, as magnitudes alone would lose the sign. At the
        // cutoff the lowpass is 0.5 and the highpass -0.5, which still differ by 1.
        const std::complex<double> difference = low.bins[k].value() - high.bins[k].value();
        EXPECT_NEAR(difference.real(), 1.0, 1e-5) << low.bins[k].frequency << " Hz";
        EXPECT_NEAR(difference.imag(), 0.0, 1e-5) << low.bins[k].frequency << " Hz";
    }
}

// A --csv of --compare: frequency_hz and one magnitude column per curve.
struct ComparisonCsv {
    std::string header;
    // Cell 0 of a row is the frequency; the curves follow in the order of their --compare options.
    std::vector<std::vector<double>> rows;
};

// The header stays one raw string because a quoted curve name may hold a comma; the rows are
// numbers and can be split at each one. A cell that is not a number makes std::stod throw, which
// fails the test.
ComparisonCsv readComparisonCsv(const std::filesystem::path& file) {
    std::ifstream in(file);
    ComparisonCsv csv;
    std::getline(in, csv.header);
    for (std::string line; std::getline(in, line);) {
        std::vector<double> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
        csv.rows.push_back(std::move(row));
    }
    return csv;
}

int32_t pngHeight(const std::filesystem::path& file) {
    std::ifstream png(file, std::ios::binary);
    unsigned char head[24] = {};
    png.read(reinterpret_cast<char*>(head), sizeof head);
    return (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
}

// Each curve of a comparison is the response that setting gives alone, and
// the image is the plot with the legend below it.
TEST_F(Response, CompareGivesEachSettingsOwnCurve) {
    ScratchFolder folder;
    // The --set pitch applies to all three curves, including the one that switches to the other
    // plug-in, so each case under "alone" repeats it.
    const auto run = ovmhost({"response", ulma_test::kTapwellModule, "--plugin", kLowpass, "--set", "Pitch kHz=2",
                              "--length", "2048", "--compare", "Taps=31", "--compare", "Taps=171", "--compare",
                              "plugin=" + std::string(kHighpass) + ",Taps=63", "-o", (folder / "c.png").string(),
                              "--csv", (folder / "c.csv").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << "one line per curve:\n" << run.out;
    const ComparisonCsv csv = readComparisonCsv(folder / "c.csv");
    EXPECT_EQ(csv.header, "frequency_hz,Taps=31,Taps=171,\"" + std::string(kHighpass) + ", Taps=63\"");
    ASSERT_EQ(csv.rows.size(), 2048u / 2 + 1);

    const std::vector<ResponseCase> alone{
        {"Taps31", false, {"--set", "Pitch kHz=2", "--set", "Taps=31", "--length", "2048"}, 31, 2.0f, 44100.0f, 2048},
        {"Taps171", false, {"--set", "Pitch kHz=2", "--set", "Taps=171", "--length", "2048"}, 171, 2.0f, 44100.0f, 2048},
        {"Highpass63", true, {"--set", "Pitch kHz=2", "--set", "Taps=63", "--length", "2048"}, 63, 2.0f, 44100.0f, 2048},
    };
    for (std::size_t curve = 0; curve < alone.size(); ++curve) {
        ScratchFolder own;
        const Csv single = measure(alone[curve], own);
        ASSERT_EQ(single.bins.size(), csv.rows.size());
        for (std::size_t k = 0; k < csv.rows.size(); ++k) {
            // One frequency and three curves; checked before curve + 1 is used as an index.
            ASSERT_EQ(csv.rows[k].size(), 4u);
            EXPECT_DOUBLE_EQ(csv.rows[k][0], single.bins[k].frequency);
            EXPECT_NEAR(csv.rows[k][curve + 1], single.bins[k].magnitudeDb, 1e-6) << alone[curve].name << " bin " << k;
        }
    }
    // The curves differ where the kernels do: the short one lets more through
    // just past the cutoff.
    const std::size_t past = static_cast<std::size_t>(2600.0 / (44100.0 / 2048));
    // Row 120, at about 2584 Hz, is past the 171-tap lobe (2000 + 516 Hz) and so in its stop band,
    // while the 31-tap lobe reaches 2845 Hz beyond the cutoff and is still on its slope.
    EXPECT_GT(csv.rows[past][1], csv.rows[past][2] + 10.0);
    // A plot without a legend is 900 pixels high, so anything above that is the legend's room.
    EXPECT_GT(pngHeight(folder / "c.png"), 900);
}

// The message is a fragment to be found anywhere in the error output, so a case needs just the
// part that identifies its error.
struct ResponseErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
    int status = 1;  // 2 for a value its option does not take
};

std::ostream& operator<<(std::ostream& out, const ResponseErrorCase& c) { return out << c.name; }

const ResponseErrorCase kResponseErrors[] = {
    {"UnknownPlugin", {"--plugin", "Orvo Sinc Notch"}, "no plug-in \"Orvo Sinc Notch\""},
    {"UnknownPin", {"--plugin", kLowpass, "--set", "Q=2"}, "the pins that can be set are \"Pitch kHz\" and \"Taps\""},
    {"BadValue", {"--plugin", kLowpass, "--set", "Taps=x"}, "pin \"Taps\" takes an int value; \"x\" is not one"},
    {"ZeroRate", {"--plugin", kLowpass, "--rate", "0"}, "--rate 0: the sample rate must be", 2},
    {"ShortLength", {"--plugin", kLowpass, "--length", "8"}, "--length 8: the length must be", 2},
    {"OutputInMissingFolder", {"--plugin", kLowpass, "-o", "/nonexistent/folder/r.png"},
     "cannot write \"/nonexistent/folder/r.png\""},
    {"CompareWithoutValue", {"--plugin", kLowpass, "--compare", "Taps"}, "--compare \"Taps\": expected PIN=VALUE", 2},
    {"CompareUnknownPin", {"--plugin", kLowpass, "--compare", "Taps=31,Q=2"}, "the pins that can be set are"},
    {"CompareUnknownPlugin", {"--plugin", kLowpass, "--compare", "plugin=Orvo Notch"}, "no plug-in \"Orvo Notch\""},
    {"CompareThirteenTimes",
     {"--plugin", kLowpass, "--compare", "Taps=1", "--compare", "Taps=3", "--compare", "Taps=5", "--compare",
      "Taps=7", "--compare", "Taps=9", "--compare", "Taps=11", "--compare", "Taps=13", "--compare", "Taps=15",
      "--compare", "Taps=17", "--compare", "Taps=19", "--compare", "Taps=21", "--compare", "Taps=23", "--compare",
      "Taps=25"},
     "--compare is given 13 times; one plot tells 12 curves apart", 2},
};

class ResponseError : public ::testing::TestWithParam<ResponseErrorCase> {};

TEST_P(ResponseError, ReportsItAndWritesNothing) {
    const ResponseErrorCase& c = GetParam();
    ScratchFolder folder;
    std::vector<std::string> arguments{"response", ulma_test::kTapwellModule};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // A case that brings its own -o keeps it; the others get a writable path, so that the error
    // under test is the one reported.
    if (std::find(arguments.begin(), arguments.end(), "-o") == arguments.end())
        arguments.insert(arguments.end(), {"-o", (folder / "r.png").string()});
    arguments.insert(arguments.end(), {"--csv", (folder / "r.csv").string()});
    const auto run = ovmhost(arguments);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // With both outputs pointed into this folder, even a CSV written before the error was noticed
    // would show up here.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Errors, ResponseError, ::testing::ValuesIn(kResponseErrors),
                         [](const ::testing::TestParamInfo<ResponseErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace process_test
