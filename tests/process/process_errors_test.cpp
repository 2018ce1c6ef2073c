// ovmhost process refuses bad requests with one clear message and a
// non-zero status, before any output exists: the output folder holds nothing
// afterwards, not even a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sound_files.h"

namespace process_test {
namespace {

// Placeholders in a case's arguments.
constexpr const char* kIn = "<in>";        // a good mono float WAV file
// Stands for a path that does not exist when the run starts, so its appearance would show in the
// folder listing.
constexpr const char* kOut = "<out>";      // out.wav in the output folder
constexpr const char* kText = "<text>";    // a text file
// Can also be the start of a longer path, as in "<dir>/missing.wav", because placeholders are
// replaced inside the text and not just as whole arguments.
constexpr const char* kFolder = "<dir>";   // the output folder itself

// One refused command line. Both the arguments and the message may hold placeholders, since the
// folders' real paths are known only once the test runs.
struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;  // after "ovmhost process"
    std::string message;                 // must appear in stderr
    int status = 1;                      // 2 for a value its option does not take
};

// Makes GoogleTest show the case's name when it prints the parameter.
std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << c.name; }

// A std::string, so the table can join it to literals with +. It must stay above the table:
// objects in one file are initialized from top to bottom, and the rows copy its value.
const std::string kTapwell = ulma_test::kTapwellModule;
const std::string kCordwatch = ulma_test::kCordwatchModule;

// Messages are substrings, so several rows stop once the telling part is given. Status 2 is set
// only on the --block rows; a bad --set value ends with the default 1, as its pin's type comes
// from the plug-in.
const ErrorCase kErrorCases[] = {
    {"UnknownPlugin", {kTapwell, "--plugin", "Orvo Sinc Bandpass Filter", kIn, kOut},
     "no plug-in \"Orvo Sinc Bandpass Filter\" in " + kTapwell +
         "; its plug-ins are \"Orvo Sinc Lowpass Filter\" and \"Orvo Sinc Highpass Filter\""},
    {"PluginIdInLowerCase", {kTapwell, "--plugin", "orvo sinc lowpass filter", kIn, kOut},
     "no plug-in \"orvo sinc lowpass filter\""},
    {"PluginWithoutAudio", {kCordwatch, "--plugin", "Orvo Cordwatch", kIn, kOut},
     "plug-in \"Orvo Cordwatch\" has no Audio object"},
    {"UnknownPin", {kTapwell, "--plugin", kLowpass, "--set", "Cutoff=3", kIn, kOut},
     "has no pin \"Cutoff\"; the pins that can be set are \"Pitch kHz\" and \"Taps\""},
    {"PinNameInLowerCase", {kTapwell, "--plugin", kLowpass, "--set", "taps=31", kIn, kOut},
     "has no pin \"taps\""},
    {"AudioPin", {kTapwell, "--plugin", kLowpass, "--set", "Signal=1", kIn, kOut},
     "pin \"Signal\" of \"Orvo Sinc Lowpass Filter\" is an audio pin; only control inputs can be set"},
    {"SettingWithoutEquals", {kTapwell, "--plugin", kLowpass, "--set", "Taps", kIn, kOut},
     "--set \"Taps\": expected PIN=VALUE"},
    {"IntPinGivenAFraction", {kTapwell, "--plugin", kLowpass, "--set", "Taps=31.5", kIn, kOut},
     "pin \"Taps\" takes an int value; \"31.5\" is not one"},
    {"IntPinGivenWords", {kTapwell, "--plugin", kLowpass, "--set", "Taps=many", kIn, kOut},
     "pin \"Taps\" takes an int value; \"many\" is not one"},
    {"IntPinBeyondInt32", {kTapwell, "--plugin", kLowpass, "--set", "Taps=4294967296", kIn, kOut},
     "pin \"Taps\" takes an int value"},
    {"FloatPinGivenWords", {kTapwell, "--plugin", kHighpass, "--set", "Pitch kHz=high", kIn, kOut},
     "pin \"Pitch kHz\" takes a float value; \"high\" is not one"},
    {"FloatPinGivenNan", {kTapwell, "--plugin", kHighpass, "--set", "Pitch kHz=nan", kIn, kOut},
     "pin \"Pitch kHz\" takes a float value; \"nan\" is not one"},
    {"FloatPinGivenNothing", {kTapwell, "--plugin", kHighpass, "--set", "Pitch kHz=", kIn, kOut},
     "pin \"Pitch kHz\" takes a float value; \"\" is not one"},
    {"BlockOfZero", {kTapwell, "--plugin", kLowpass, "--block", "0", kIn, kOut},
     "--block 0: the block size must be a whole number of frames from 1 to 65536", 2},
    {"NegativeBlock", {kTapwell, "--plugin", kLowpass, "--block", "-64", kIn, kOut}, "--block -64: the block size", 2},
    {"HugeBlock", {kTapwell, "--plugin", kLowpass, "--block", "65537", kIn, kOut}, "--block 65537: the block size", 2},
    {"BlockInWords", {kTapwell, "--plugin", kLowpass, "--block", "big", kIn, kOut}, "--block big: the block size", 2},
    {"MissingInput", {kTapwell, "--plugin", kLowpass, "<dir>/missing.wav", kOut},
     "cannot read \"<dir>/missing.wav\": No such file or directory"},
    {"InputNotSound", {kTapwell, "--plugin", kLowpass, kText, kOut}, "cannot read \"<text>\": "},
    {"InputIsAFolder", {kTapwell, "--plugin", kLowpass, kFolder, kOut}, "cannot read \"<dir>\": it is a directory"},
    {"OutputInMissingFolder", {kTapwell, "--plugin", kLowpass, kIn, "<dir>/no/such/out.wav"},
     "cannot write \"<dir>/no/such/out.wav\": no folder \"<dir>/no/such\""},
    {"OutputIsAFolder", {kTapwell, "--plugin", kLowpass, kIn, kFolder}, "cannot write \"<dir>\": it is a directory"},
    {"MissingModule", {"<dir>/Nothing.ovm", "--plugin", kLowpass, kIn, kOut}, "<dir>/Nothing.ovm"},
    {"UntouchedOutput", {ulma_test::kFaultyPluginModule, "--plugin", "Ulma Test Idle", kIn, kOut},
     "the plug-in \"Ulma Test Idle\" left its output pin 1 \"Output\" exactly as the host filled it while its "
     "input was streaming"},
};

class ProcessError : public ::testing::TestWithParam<ErrorCase> {};

// Takes the text by value and edits that copy. Each placeholder is replaced wherever it occurs, so
// the message for OutputInMissingFolder gets the real path at both of its "<dir>" marks.
std::string substituted(std::string text, const ScratchFolder& inputs, const ScratchFolder& outputs) {
    const std::pair<std::string, std::string> names[] = {
        {kIn, (inputs / "in.wav").string()}, {kText, (inputs / "notes.txt").string()},
        {kOut, (outputs / "out.wav").string()}, {kFolder, outputs.path().string()}};
    // The search starts again from the beginning after each replacement, so it ends only because
    // the inserted path does not itself contain the placeholder.
    for (const auto& [placeholder, value] : names)
        for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;)
            text.replace(at, placeholder.size(), value);
    return text;
}

TEST_P(ProcessError, ReportsItAndCreatesNoOutput) {
    const ErrorCase& c = GetParam();
    // Inputs and outputs live in separate folders, so the output folder starts empty and anything
    // found there later was left by the run.
    ScratchFolder inputs;
    ScratchFolder outputs;
    Sound input;
    input.channels.push_back(testSignal(1000, 5));
    writeSound(inputs / "in.wav", input);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before ovmhost reads it.
    std::ofstream(inputs / "notes.txt") << "not a sound file\n";

    std::vector<std::string> arguments{"process"};
    // Arguments and expected message go through the same substitution with the same folders, so
    // paths quoted in the error match those passed in.
    for (const std::string& argument : c.arguments) arguments.push_back(substituted(argument, inputs, outputs));
    const auto run = ovmhost(arguments);
    // A process killed by a signal has no exit status worth comparing, so the test stops here and
    // names the signal.
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_NE(run.err.find(substituted(c.message, inputs, outputs)), std::string::npos) << run.err;
    // Position 0 means that stderr begins with this prefix, not merely that it contains it.
    EXPECT_EQ(run.err.find("ovmhost process: "), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one message: " << run.err;
    // A refused job prints no summary line either.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(outputs.entries(), std::vector<std::string>{});
}

// The case names become test name suffixes, so one case can be picked with a filter, such as
// Errors/ProcessError.ReportsItAndCreatesNoOutput/BlockOfZero.
INSTANTIATE_TEST_SUITE_P(Errors, ProcessError, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// A job that fails after it started writing (here: the input ends in the
// middle of its data) leaves the earlier output untouched and no temporary
// file behind.
TEST(ProcessCommand, FailureKeepsAnExistingOutputAndLeavesNoTemporaryFile) {
    // One folder for both files this time, so the final listing shows the input, the earlier
    // output and any stray file together.
    ScratchFolder folder;
    Sound input;
    // Long enough that sound can be read and processed before the decoder reaches the cut.
    input.channels.push_back(testSignal(200000, 5));
    input.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    writeSound(folder / "in.flac", input);
    // Cutting the file in half keeps its header, so it still opens as FLAC and the failure comes
    // later, while samples are being read.
    std::filesystem::resize_file(folder / "in.flac", std::filesystem::file_size(folder / "in.flac") / 2);
    // Plain text in place of sound, so any overwriting, even with a valid file, shows in the
    // comparison at the end.
    std::ofstream(folder / "out.flac") << "earlier output";

    const auto run = ovmhost({"process", kTapwell, "--plugin", kLowpass, (folder / "in.flac").string(),
                              (folder / "out.flac").string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
    // Exactly the two names from before the run; a temporary file would add a third.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.flac", "out.flac"}));
    std::ifstream kept(folder / "out.flac");
    // The empty braces make a default iterator, which marks the end of the stream, so the whole
    // file is read and compared.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier output");
}

}  // namespace
}  // namespace process_test
