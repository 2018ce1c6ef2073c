// ovmhost process --automate: each value reaches the filter at its exact
// frame, inside the block, and the filter redesigns there and forgets its
// past input. The output is compared bit for bit with a reference
// convolution that switches to the kernel designed for each new value at
// the same frame, at several block sizes: the bits do not depend on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sinc_reference.h"
#include "sound_files.h"

namespace process_test {
namespace {

struct Curve {
    const char* pin;  // "Pitch kHz" or "Taps"
    std::vector<CurvePoint> points;
};

struct AutomationCase {
    const char* name;
    bool highpass;
    int channels;
    int64_t frames;
    std::vector<std::string> arguments;  // the --automate options and the like
    std::vector<Curve> curves;           // what they say, in frames
    int32_t step;
    float pitchKhz;  // the values before the first point
    int32_t taps;
    bool compensate;
    std::string warning;  // must appear on stderr; empty: stderr stays empty
};

std::ostream& operator<<(std::ostream& out, const AutomationCase& c) { return out << c.name; }

const AutomationCase kCases[] = {
    // Ramps up and down in steps of 32 frames, a step at 0.05 s (2205
    // frames), and a point past the end.
    {"PitchRampsAndAStep", false, 1, 9000, {"--automate", "Pitch kHz=0s:1,0.05s:8,0.05s:2,0.1s:2,0.15s:0.5,1s:3"},
     {{"Pitch kHz", {{0, 1}, {2205, 8}, {2205, 2}, {4410, 2}, {6615, 0.5}, {44100, 3}}}}, 32, 1.0f, 171, true,
     "pin \"Pitch kHz\" is automated to 0.5 at 0.15s, outside its documented range 1 to 20"},
    // Starts later than the start: before its first point the pin keeps its --set value.
    {"HighpassStereoFromTheSetValue", true, 2, 6000,
     {"--set", "Pitch kHz=0.5", "--automate", "Pitch kHz=1000:0.5,4000:4", "--automate-step", "250"},
     {{"Pitch kHz", {{1000, 0.5}, {4000, 4}}}}, 250, 0.5f, 171, true, "pin \"Pitch kHz\" is set to 0.5"},
    // Taps ramps as whole numbers, only the changes sent; the latency
    // changes with the kernel, and the output is written as it comes.
    {"TapsRampRaw", false, 1, 5000, {"--automate", "Taps=0:31,3000:101", "--automate-step", "100",
                                     "--no-latency-compensation"},
     {{"Taps", {{0, 31}, {3000, 101}}}}, 100, 1.0f, 31, false,
     "the plug-in \"Orvo Sinc Lowpass Filter\" reported a latency of"},
    // Both pins at once, every frame of a short ramp.
    {"BothPinsEveryFrame", false, 1, 3000,
     {"--automate", "Pitch kHz=100:2,140:6", "--automate", "Taps=120:40,120:64", "--automate-step", "1",
      "--no-latency-compensation"},
     {{"Pitch kHz", {{100, 2}, {140, 6}}}, {"Taps", {{120, 40}, {120, 64}}}}, 1, 1.0f, 171, false,
     "reported a latency of 32 frames (86 at the start)"},
};

// The kernels in use and where they start, from the curves' sends.
std::vector<KernelSwitch> switches(const AutomationCase& c) {
    struct Change {
        int64_t frame;
        bool taps;
        double value;
    };
    std::vector<Change> changes;
    for (const Curve& curve : c.curves) {
        const bool taps = std::string(curve.pin) == "Taps";
        for (const SentValue& send : automationSends(curve.points, c.step, taps ? c.taps : c.pitchKhz, taps))
            changes.push_back({send.frame, taps, send.value});
    }
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.frame < b.frame; });
    SincDesign design{.taps = c.taps, .pitchKhz = c.pitchKhz, .sampleRate = 44100.0f, .highpass = c.highpass};
    std::vector<KernelSwitch> result{{0, sincKernel(design)}};
    for (const Change& change : changes) {
        if (change.taps) design.taps = static_cast<int32_t>(change.value);
        else design.pitchKhz = static_cast<float>(change.value);
        if (result.back().frame == change.frame) result.back().kernel = sincKernel(design);
        else result.push_back({change.frame, sincKernel(design)});
    }
    return result;
}

class Automation : public ::testing::TestWithParam<AutomationCase> {};

TEST_P(Automation, MatchesTheSwitchingReferenceAtEveryBlockSize) {
    const AutomationCase& c = GetParam();
    ScratchFolder folder;
    Sound input;
    for (int ch = 0; ch < c.channels; ++ch) input.channels.push_back(testSignal(c.frames, 21u + ch));
    writeSound(folder / "in.wav", input);

    const std::vector<KernelSwitch> kernels = switches(c);
    const int64_t latency = c.compensate ? static_cast<int64_t>(kernels.front().kernel.size() / 2) : 0;
    std::vector<std::vector<float>> expected;
    for (const auto& x : input.channels) {
        const std::vector<float> raw = convolveSwitching(kernels, x, latency + c.frames);
        expected.emplace_back(raw.begin() + latency, raw.end());
    }

    for (const int block : {1, 7, 64, 256, 1000}) {
        std::vector<std::string> arguments{"process", ulma_test::kTapwellModule, "--plugin",
                                           c.highpass ? kHighpass : kLowpass, "--block", std::to_string(block)};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.insert(arguments.end(), {(folder / "in.wav").string(), (folder / "out.wav").string()});
        const auto run = ovmhost(arguments);
        ASSERT_EQ(run.exitStatus, 0) << "block " << block << ": " << run.err;
        if (c.warning.empty()) EXPECT_EQ(run.err, "") << "block " << block;
        else EXPECT_NE(run.err.find(c.warning), std::string::npos) << "block " << block << ": " << run.err;
        const Sound output = readSound(folder / "out.wav");
        ASSERT_EQ(output.channels.size(), input.channels.size());
        for (std::size_t ch = 0; ch < expected.size(); ++ch) {
            const int64_t at = firstBitDifference(output.channels[ch], expected[ch]);
            EXPECT_EQ(at, -1) << "block " << block << ", channel " << ch << " differs at frame " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, Automation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AutomationCase>& info) { return info.param.name; });

// The same curves from a CSV file give the same bits as from the command
// line; an empty cell gives a pin no point.
TEST(Automation, ACsvFileGivesTheSameCurves) {
    ScratchFolder folder;
    Sound input;
    input.channels.push_back(testSignal(6000, 4));
    writeSound(folder / "in.wav", input);
    std::ofstream(folder / "curves.csv") << "time,\"Pitch kHz\",Taps\n"
                                            "0s,1,171\n"
                                            "\n"
                                            "1000,,101\n"
                                            "0.05s,6,\r\n"
                                            "4000,2,61\n";
    const auto base = std::vector<std::string>{"process", ulma_test::kTapwellModule, "--plugin", kLowpass,
                                               "--no-latency-compensation"};
    auto fromFile = base;
    fromFile.insert(fromFile.end(), {"--automate-file", (folder / "curves.csv").string(), (folder / "in.wav").string(),
                                     (folder / "file.wav").string()});
    auto fromOptions = base;
    fromOptions.insert(fromOptions.end(), {"--automate", "Pitch kHz=0s:1,0.05s:6,4000:2", "--automate",
                                           "Taps=0:171,1000:101,4000:61", (folder / "in.wav").string(),
                                           (folder / "options.wav").string()});
    const auto a = ovmhost(fromFile);
    ASSERT_EQ(a.exitStatus, 0) << a.err;
    const auto b = ovmhost(fromOptions);
    ASSERT_EQ(b.exitStatus, 0) << b.err;
    const auto file = readSound(folder / "file.wav").channels.at(0);
    EXPECT_EQ(firstBitDifference(file, readSound(folder / "options.wav").channels.at(0)), -1);
    // And the ramp did happen: the output is not the one without curves.
    const auto still = convolveRaw(sincKernel({}), input.channels[0], 6000);
    EXPECT_NE(firstBitDifference(file, still), -1);
}

struct BadCurve {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
    int status = 1;  // 2 for a value its option does not take
};

std::ostream& operator<<(std::ostream& out, const BadCurve& c) { return out << c.name; }

const BadCurve kBadCurves[] = {
    {"NoEquals", {"--automate", "Pitch kHz"}, "--automate \"Pitch kHz\": expected PIN=TIME:VALUE,..."},
    {"NoPoints", {"--automate", "Taps="}, "--automate \"Taps\": no points"},
    {"PointWithoutColon", {"--automate", "Taps=0:31,1000"}, "the point \"1000\" is not TIME:VALUE"},
    {"TrailingComma", {"--automate", "Taps=0:31,"}, "the point \"\" is not TIME:VALUE"},
    {"FractionOfAFrame", {"--automate", "Taps=2.5:31"}, "the time \"2.5\" is not a whole number of frames"},
    {"NegativeTime", {"--automate", "Taps=-1s:31"}, "the time \"-1s\" lies before the start"},
    {"TimeInWords", {"--automate", "Taps=soon:31"}, "the time \"soon\" is neither seconds"},
    {"OutOfOrder", {"--automate", "Taps=1s:31,100:40"},
     "--automate \"Taps\": the point at 100 (frame 100) comes after the one at 1s (frame 44100)"},
    {"UnknownPin", {"--automate", "Cutoff=0:1"},
     "has no pin \"Cutoff\"; the pins that can be automated are \"Pitch kHz\" and \"Taps\""},
    {"AudioPin", {"--automate", "Signal=0:1"}, "pin \"Signal\" of \"Orvo Sinc Lowpass Filter\" is an audio pin"},
    {"IntGivenAFraction", {"--automate", "Taps=0:31.5"}, "pin \"Taps\" takes an int value; \"31.5\" is not one"},
    {"TwiceForOnePin", {"--automate", "Taps=0:31", "--automate", "Taps=0:40"}, "pin \"Taps\" is automated twice"},
    {"StepOfZero", {"--automate", "Taps=0:31", "--automate-step", "0"}, "--automate-step 0: the step must be", 2},
    {"CsvMissing", {"--automate-file", "<dir>/none.csv"}, "cannot read \"<dir>/none.csv\": No such file"},
    {"CsvBadCell", {"--automate-file", "<dir>/bad.csv"}, "<dir>/bad.csv line 3: 4 cells, but the header names 3"},
    {"CsvBadValue", {"--automate-file", "<dir>/value.csv"},
     "<dir>/value.csv line 2: pin \"Taps\" takes an int value; \"many\" is not one"},
};

class AutomationError : public ::testing::TestWithParam<BadCurve> {};

TEST_P(AutomationError, IsOneMessageAndNoOutput) {
    const BadCurve& c = GetParam();
    ScratchFolder folder;
    Sound input;
    input.channels.push_back(testSignal(500, 1));
    writeSound(folder / "in.wav", input);
    std::ofstream(folder / "bad.csv") << "time,Pitch kHz,Taps\n0,1,31\n10,2,40,50\n";
    std::ofstream(folder / "value.csv") << "time,Pitch kHz,Taps\n0,1,many\n";
    const auto place = [&](std::string text) {
        for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, folder.path().string());
        return text;
    };
    std::vector<std::string> arguments{"process", ulma_test::kTapwellModule, "--plugin", kLowpass};
    for (const std::string& argument : c.arguments) arguments.push_back(place(argument));
    arguments.insert(arguments.end(), {(folder / "in.wav").string(), (folder / "out.wav").string()});
    const auto run = ovmhost(arguments);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_NE(run.err.find(place(c.message)), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "out.wav"));
}

INSTANTIATE_TEST_SUITE_P(Curves, AutomationError, ::testing::ValuesIn(kBadCurves),
                         [](const ::testing::TestParamInfo<BadCurve>& info) { return info.param.name; });

}  // namespace
}  // namespace process_test
