// ovmhost patch check: every fault of a patch file is reported with its
// place in the file (a JSON path) and a message that names what is wrong,
// all of them rather than the first, with exit status 1; a sound patch
// passes, and so do the examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "patch_files.h"

namespace patch_test {
namespace {

// A sound patch: the band-pass of the lowpass into the highpass.
constexpr const char* kBase = R"({
  "modules": { "tapwell": "{tapwell}", "cordwatch": "{cordwatch}" },
  "plugins": {
    "lowpass": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter", "values": { "Pitch kHz": 4 } },
    "highpass": { "module": "tapwell", "plugin": "Orvo Sinc Highpass Filter" }
  },
  "inputs": { "signal": "in.wav" },
  "outputs": { "out": "out.wav" },
  "cables": [
    { "from": "signal", "to": "lowpass.Signal" },
    { "from": "lowpass.Output", "to": "highpass.Signal" },
    { "from": "highpass.Output", "to": "out" }
  ]
})";

// A replacement in the patch's text, not in parsed JSON, so it can also produce text that is no
// longer valid JSON. It is applied before the placeholders are filled in: `from` has to match
// kBase as written, "{tapwell}" included, and `to` may bring in placeholders such as "{dir}".
struct Edit {
    std::string from;
    std::string to;
};

// One expected line of the report. The place has to match in full, while the message may be any
// part of what follows it; placeholders in the message are filled in before the comparison.
struct Fault {
    std::string place;  // empty: the file as a whole
    std::string message;
};

// A case must list all the faults its edits cause, knock-on ones included, because the test also
// compares their number with the total that the program prints. Their order is free. Left-out
// options are an empty list.
struct FaultCase {
    const char* name;
    std::vector<Edit> edits;  // on kBase, each at its first place; an empty `from` replaces everything
    std::vector<Fault> faults;
    std::vector<std::string> options;
};

// GoogleTest prints the parameter of a failed test with this, so the report shows the case's name.
std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// An edit changes the first match only, so `from` must be long enough to pick the right spot: both
// plug-ins name the module "tapwell", and only the text up to "Orvo Sinc Low" or "Orvo Sinc High"
// tells them apart. One edit can cause several faults: renaming "lowpass" to "low.pass" gives one
// for the name and one for each of the two cables that still say "lowpass". A wrong module name,
// by contrast, is expected to give one fault, with none for the cables of its plug-in.
const FaultCase kCases[] = {
    {"NotJson", {{"", "{ \"modules\": "}}, {{"", "not JSON: parse error at line 1, column 14"}}},
    {"NotAnObject", {{"", "[1, 2]"}}, {{"", "a patch is a JSON object"}}},
    {"UnknownKey", {{"\"inputs\"", "\"cabels\": [], \"inputs\""}},
     {{"cabels", "no such key in a patch; its keys are \"modules\", \"plugins\""}}},
    {"NameGivenTwice", {{"\"Pitch kHz\": 4", "\"Pitch kHz\": 4, \"Pitch kHz\": 5"}},
     {{"plugins.lowpass.values[\"Pitch kHz\"]", "the name \"Pitch kHz\" is given twice here; one would hide the other"}}},
    {"NoOutputs", {{"\"outputs\": { \"out\": \"out.wav\" },", ""}},
     {{"", "the patch has no \"outputs\""}, {"cables[2].to", "no plug-in, input or output \"out\""}}},
    {"SectionOfTheWrongType", {{"\"inputs\": { \"signal\": \"in.wav\" }", "\"inputs\": [\"in.wav\"]"}},
     {{"inputs", "must be an object: the sound files that feed the patch, by name; this is an array"},
      {"cables[0].from", "no plug-in, input or output \"signal\""}}},
    {"ModuleFileMissing", {{"\"{tapwell}\"", "\"{dir}/Nothing.ovm\""}},
     {{"modules.tapwell", "no module file \"{dir}/Nothing.ovm\""}}},
    {"ModuleNotFoundByName", {{"\"{tapwell}\"", "\"Nowhere.ovm\""}},
     {{"modules.tapwell", "no module file \"{dir}/Nowhere.ovm\", nor in"}}},
    {"ModuleNotAModule", {{"\"{tapwell}\"", "\"{dir}/notes.txt\""}}, {{"modules.tapwell", "{dir}/notes.txt: not an ELF file"}}},
    {"UnknownModuleName", {{"\"module\": \"tapwell\", \"plugin\": \"Orvo Sinc Low", "\"module\": \"tapwel\", \"plugin\": \"Orvo Sinc Low"}},
     {{"plugins.lowpass.module", "no module \"tapwel\"; the modules are \"tapwell\" and \"cordwatch\""}}},
    {"UnknownPlugin", {{"Orvo Sinc Lowpass Filter", "Orvo Sinc Bandpass Filter"}},
     {{"plugins.lowpass.plugin", "no plug-in \"Orvo Sinc Bandpass Filter\" in Tapwell.ovm; its plug-ins are \"Orvo "
                                 "Sinc Lowpass Filter\" and \"Orvo Sinc Highpass Filter\""}}},
    {"PluginWithoutModule", {{"\"module\": \"tapwell\", \"plugin\": \"Orvo Sinc High", "\"plugin\": \"Orvo Sinc High"}},
     {{"plugins.highpass", "a plug-in names its module"}}},
    {"UnknownPluginKey", {{"\"values\": {", "\"value\": {"}},
     {{"plugins.lowpass.value", "no such key in a plug-in; its keys are \"module\", \"plugin\", \"values\""}}},
    {"UnknownPin", {{"\"Pitch kHz\": 4", "\"Cutoff\": 4"}},
     {{"plugins.lowpass.values.Cutoff", "has no pin \"Cutoff\"; the pins that can be set are \"Pitch kHz\" and \"Taps\""}}},
    {"ValueNotOfTheType", {{"\"Pitch kHz\": 4", "\"Taps\": 31.5"}},
     {{"plugins.lowpass.values.Taps", "pin \"Taps\" takes an int value; \"31.5\" is not one"}}},
    {"ValueNotANumber", {{"\"Pitch kHz\": 4", "\"Taps\": true"}},
     {{"plugins.lowpass.values.Taps", "a value is a number (or its text); this is true or false"}}},
    {"ValueForAnAudioPin", {{"\"Pitch kHz\": 4", "\"Signal\": 1"}},
     {{"plugins.lowpass.values.Signal", "pin \"Signal\" of \"Orvo Sinc Lowpass Filter\" is an audio pin"}}},
    {"ValuesForAView",
     {{"\"highpass\": {", "\"view\": { \"module\": \"cordwatch\", \"plugin\": \"Orvo Cordwatch\", \"values\": { \"x\": 1 } }, \"highpass\": {"}},
     {{"plugins.view.values", "plug-in \"Orvo Cordwatch\" has no Audio object; only audio plug-ins take values"}}},
    {"CurveOfBadPoints", {{"\"values\": { \"Pitch kHz\": 4 }", "\"automation\": { \"Pitch kHz\": \"0s:1,2s\" }"}},
     {{"plugins.lowpass.automation[\"Pitch kHz\"]", "the point \"2s\" is not TIME:VALUE"}}},
    {"CurveOutOfOrder", {{"\"values\": { \"Pitch kHz\": 4 }", "\"automation\": { \"Pitch kHz\": \"1s:1,10:2\" }"}},
     {{"plugins.lowpass.automation[\"Pitch kHz\"]", "the point at 10 (frame 10) comes after the one at 1s (frame 44100)"}}},
    {"CurveForAnUnknownPin", {{"\"values\": { \"Pitch kHz\": 4 }", "\"automation\": { \"Cutof\": \"0:1\" }"}},
     {{"plugins.lowpass.automation.Cutof", "has no pin \"Cutof\"; the pins that can be automated are"}}},
    {"CurvePointNotAPair", {{"\"values\": { \"Pitch kHz\": 4 }", "\"automation\": { \"Taps\": [[0, 31], [10]] }"}},
     {{"plugins.lowpass.automation.Taps[1]", "a point is [TIME, VALUE]"}}},
    {"CurvePointOfTheWrongType", {{"\"values\": { \"Pitch kHz\": 4 }", "\"automation\": { \"Taps\": [[0, 31], [\"1s\", \"x\"]] }"}},
     {{"plugins.lowpass.automation.Taps[1]", "pin \"Taps\" takes an int value; \"x\" is not one"}}},
    {"NameWithADot", {{"\"lowpass\": {", "\"low.pass\": {"}},
     {{"plugins[\"low.pass\"]", "the name \"low.pass\" holds a '.'"},
      {"cables[0].to", "no plug-in, input or output \"lowpass\""},
      {"cables[1].from", "no plug-in, input or output \"lowpass\""}}},
    {"NameTakenByAnOutput", {{"\"out\": \"out.wav\"", "\"out\": \"out.wav\", \"lowpass\": \"more.wav\""}},
     {{"outputs.lowpass", "the name \"lowpass\" is taken; plug-ins, inputs and outputs need names of their own"},
      {"outputs.lowpass", "no cable ends at this output"}}},
    {"InputMissing", {{"\"in.wav\"", "\"missing.wav\""}},
     {{"inputs.signal", "cannot read \"{dir}/missing.wav\": No such file or directory"}}},
    {"InputNotSound", {{"\"in.wav\"", "\"notes.txt\""}}, {{"inputs.signal", "cannot read \"{dir}/notes.txt\": "}}},
    {"InputsOfTwoRates", {{"\"signal\": \"in.wav\"", "\"signal\": \"in.wav\", \"other\": \"in48k.wav\""}},
     {{"inputs.other", "runs at 48000 Hz, input \"signal\" at 44100 Hz; a patch runs at one rate"}}},
    {"NoInput", {{"\"signal\": \"in.wav\"", ""}, {"{ \"from\": \"signal\", \"to\": \"lowpass.Signal\" },", ""}},
     {{"inputs", "the patch reads no sound file"}}},
    {"OutputOfUnknownKind", {{"\"out.wav\"", "\"out.xyz\""}}, {{"outputs.out", "the extension \".xyz\" names no sound format"}}},
    {"OutputFolderMissing", {{"\"out.wav\"", "\"nowhere/out.wav\""}},
     {{"outputs.out", "cannot write \"{dir}/nowhere/out.wav\": no folder \"{dir}/nowhere\""}}},
    {"OutputIsTheInput", {{"\"out.wav\"", "\"in.wav\""}},
     {{"outputs.out", "is input \"signal\" too; the patch would overwrite what it reads"}}},
    {"OutputWithoutCable", {{"\"out\": \"out.wav\"", "\"out\": \"out.wav\", \"spare\": \"spare.wav\""}},
     {{"outputs.spare", "no cable ends at this output, so it would hold nothing"}}},
    {"OutputWithAGap", {{"\"to\": \"out\"", "\"to\": \"out.2\""}},
     {{"outputs.out", "no cable ends at its channel 1, but one ends at channel 2"}}},
    {"CableToAnUnknownName", {{"\"highpass.Signal\"", "\"hipass.Signal\""}},
     {{"cables[1].to", "no plug-in, input or output \"hipass\"; the names are \"highpass\", \"lowpass\", \"out\" and "
                       "\"signal\""}}},
    {"CableFromAnUnknownPin", {{"\"lowpass.Output\"", "\"lowpass.Out\""}},
     {{"cables[1].from", "plug-in \"lowpass\" (\"Orvo Sinc Lowpass Filter\") has no pin \"Out\"; its audio outputs are "
                         "\"Output\""}}},
    {"CableWithoutPin", {{"\"lowpass.Output\"", "\"lowpass\""}},
     {{"cables[1].from", "name the pin: \"lowpass.Output\""}}},
    {"CableFromAnInputPin", {{"\"lowpass.Output\"", "\"lowpass.Signal\""}},
     {{"cables[1].from", "pin \"Signal\" of plug-in \"lowpass\" (\"Orvo Sinc Lowpass Filter\") is an input; a cable "
                         "starts at a plug-in's audio output or at an input file"}}},
    {"AudioOutputToAControlInput", {{"\"highpass.Signal\"", "\"highpass.Taps\""}},
     {{"cables[1].to", "pin \"Taps\" of plug-in \"highpass\" (\"Orvo Sinc Highpass Filter\") is a control input, and "
                       "cables carry audio: they end at audio inputs"}}},
    {"CableToAnOutputPin", {{"\"highpass.Signal\"", "\"highpass.Output\""}},
     {{"cables[1].to", "is an output; a cable ends at a plug-in's audio input or at an output file"}}},
    {"CableFromAnOutputFile", {{"{ \"from\": \"signal\",", "{ \"from\": \"out\","}},
     {{"cables[0].from", "output \"out\" is where cables end"}}},
    {"CableToAnInputFile", {{"{ \"from\": \"highpass.Output\", \"to\": \"out\" }", "{ \"from\": \"highpass.Output\", \"to\": \"out\" }, { \"from\": \"lowpass.Output\", \"to\": \"signal\" }"}},
     {{"cables[3].to", "input \"signal\" is where cables start"}}},
    {"CableFromAChannelNotThere", {{"{ \"from\": \"signal\",", "{ \"from\": \"signal.2\","}},
     {{"cables[0].from", "input \"signal\" has 1 channel; there is no channel 2"}}},
    {"CableToAChannelInWords", {{"{ \"from\": \"highpass.Output\", \"to\": \"out\" }", "{ \"from\": \"highpass.Output\", \"to\": \"out\" }, { \"from\": \"lowpass.Output\", \"to\": \"out.left\" }"}},
     {{"cables[3].to", "after output \"out\" comes a channel, counted from 1"}}},
    {"CableWithoutTo", {{"{ \"from\": \"highpass.Output\", \"to\": \"out\" }", "{ \"from\": \"highpass.Output\", \"to\": \"out\" }, { \"from\": \"lowpass.Output\", \"comment\": \"unfinished\" }"}},
     {{"cables[3]", "the cable has no \"to\""}}},
    {"CableTwice", {{"{ \"from\": \"signal\", \"to\": \"lowpass.Signal\" },", "{ \"from\": \"signal\", \"to\": \"lowpass.Signal\" }, { \"from\": \"signal\", \"to\": \"lowpass.Signal\" },"}},
     {{"cables[1]", "the same cable as cables[0]"}}},
    {"CableToAView",
     {{"\"highpass\": {", "\"view\": { \"module\": \"cordwatch\", \"plugin\": \"Orvo Cordwatch\" }, \"highpass\": {"},
      {"{ \"from\": \"highpass.Output\", \"to\": \"out\" }", "{ \"from\": \"highpass.Output\", \"to\": \"out\" }, { \"from\": \"lowpass.Output\", \"to\": \"view\" }"}},
     {{"cables[3].to", "plug-in \"view\" (\"Orvo Cordwatch\") has no Audio object; cables carry audio"}}},
    {"Cycle", {{"{ \"from\": \"highpass.Output\", \"to\": \"out\" }", "{ \"from\": \"highpass.Output\", \"to\": \"out\" }, { \"from\": \"highpass.Output\", \"to\": \"lowpass.Signal\" }"}},
     {{"cables[1]", "the cables form a cycle: \"lowpass\" -> \"highpass\" -> \"lowpass\" (cables[1], cables[3]); a "
                    "cable may not lead back to where it started"}}},
    {"BlockOutOfRange", {{"\"cables\"", "\"block\": 0, \"cables\""}},
     {{"block", "the block size must be a whole number of frames from 1 to 65536, not 0"}}},
    {"StepNotAWholeNumber", {{"\"cables\"", "\"automationStep\": 2.5, \"cables\""}},
     {{"automationStep", "the automation step must be a whole number of frames, at least 1, not 2.5"}}},
    {"TailNotAFlag", {{"\"cables\"", "\"tail\": \"yes\", \"cables\""}}, {{"tail", "must be true or false, not \"yes\""}}},
    {"StandInForNoInput", {}, {{"", "--input nothing={dir}/in.wav: the patch has no input \"nothing\"; its inputs are "
                                    "\"signal\""}},
     {"--input", "nothing={dir}/in.wav"}},
    // Every fault is reported, not only the first.
    {"SeveralFaults",
     {{"\"module\": \"tapwell\", \"plugin\": \"Orvo Sinc High", "\"module\": \"tapwel\", \"plugin\": \"Orvo Sinc High"},
      {"\"in.wav\"", "\"missing.wav\""},
      {"\"to\": \"out\"", "\"to\": \"out.0\""}},
     {{"plugins.highpass.module", "no module \"tapwel\""},
      {"inputs.signal", "cannot read \"{dir}/missing.wav\""},
      {"cables[2].to", "after output \"out\" comes a channel"},
      {"outputs.out", "no cable ends at this output"}}},
};

class PatchCheck : public ::testing::TestWithParam<FaultCase> {};

// Builds the faulty patch from kBase, runs the check on it in a folder of its own and compares the
// report in both directions: each expected fault must have its line, and the total at the end must
// equal the number of expected faults, so an additional fault fails the test too.
TEST_P(PatchCheck, ReportsEveryFaultWithItsPlace) {
    const FaultCase& c = GetParam();
    ScratchFolder folder;
    // The sample rate is left at its default here, and the table relies on that being 44100 Hz:
    // InputsOfTwoRates names this rate, and CurveOutOfOrder expects the time 1s to be frame 44100,
    // which comes after frame 10.
    process_test::Sound sound;
    sound.channels = {process_test::testSignal(1000, 1)};
    process_test::writeSound(folder / "in.wav", sound);
    // The same signal at another rate. Only InputsOfTwoRates refers to this file; in the other
    // cases it lies in the folder unused.
    sound.sampleRate = 48000;
    process_test::writeSound(folder / "in48k.wav", sound);
    // Serves two cases: as a module that is not an ELF file, and as an input that is not a sound
    // file.
    std::ofstream(folder / "notes.txt") << "not a sound file, nor a module\n";
    std::string text = kBase;
    // The edits work on the result of those before them, so a later one may rely on text that an
    // earlier one put in.
    for (const Edit& edit : c.edits) {
        // This needs a branch of its own: find would report an empty string at position 0, and
        // replacing zero characters there would put the new text in front of the base patch
        // instead of in its place.
        if (edit.from.empty()) {
            text = edit.to;
            continue;
        }
        const std::size_t at = text.find(edit.from);
        // Guards the table against changes to kBase. An edit that no longer matches stops the test
        // here and names the text it looked for; without this, replace would throw for a position
        // past the end.
        ASSERT_NE(at, std::string::npos) << edit.from;
        text.replace(at, edit.from.size(), edit.to);
    }
    // writePatch fills in the placeholders only now, after the edits, which is why the edits can
    // search for them.
    const auto file = writePatch(folder, "patch.json", text);
    std::vector<std::string> options;
    // Options can hold placeholders as well: StandInForNoInput passes "nothing={dir}/in.wav",
    // which needs the real folder.
    for (const std::string& option : c.options) options.push_back(filled(option, folder.path()));
    // Taken after the sounds, the notes and the patch are written and just before the run, so that
    // a difference at the end can only come from the program.
    const auto before = folder.entries();
    const auto run = patch("check", file, options);
    EXPECT_EQ(run.exitStatus, 1);
    // Each fault is a line of its own: the file, the place, and a message
    // that says what is wrong.
    std::vector<std::string> lines;
    // Splits the error output at its newlines. `end` gets its value in the condition, before the
    // body and the step use it. For "a\nb\n" the rounds take 0 to 1 and 2 to 3, and the search
    // from 4 ends the loop. Text after the last newline would be dropped, but the check of the
    // last line below looks at the unsplit output.
    for (std::size_t from = 0, end; (end = run.err.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(run.err.substr(from, end - from));
    for (const Fault& fault : c.faults) {
        // With the place "block" a line has to begin "ovmhost patch check: FILE: block: ". For a
        // fault of the whole file the place and its colon are left out, and the message follows
        // the file's name directly.
        const std::string start = "ovmhost patch check: " + file.string() + ": " +
                                  (fault.place.empty() ? std::string() : fault.place + ": ");
        // The program prints real paths, so "{dir}" in an expected message has to become this
        // test's folder first.
        const std::string message = filled(fault.message, folder.path());
        // rfind with position 0 can match only at the start of the line, which makes it a test for
        // the prefix. The message is searched for after the prefix, so the file's name or the
        // place cannot stand in for it. As the prefix ends in a colon and a space, the place
        // "inputs" does not match a line about "inputs.signal".
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(start, 0) == 0 && line.find(message, start.size()) != std::string::npos;
        });
        // Does not end the test, so one run shows all the expected faults that have no line.
        EXPECT_TRUE(found) << "no line\n  " << start << "..." << message << "\nin\n" << run.err;
    }
    // The report closes with the number of faults, in the singular for one: "1 fault" for NotJson,
    // "4 faults" for SeveralFaults, where the channel "out.0" counts twice, once at the cable and
    // once at the output that is left without one.
    const std::string last = "ovmhost patch check: " + file.string() + ": " + std::to_string(c.faults.size()) +
                             (c.faults.size() == 1 ? " fault\n" : " faults\n");
    // The length is compared first because the subtraction is unsigned: with an output shorter
    // than the expected line it would wrap around to a huge position, and compare would throw.
    EXPECT_TRUE(run.err.size() >= last.size() && run.err.compare(run.err.size() - last.size(), last.size(), last) == 0)
        << "the last line is not\n  " << last << "in\n" << run.err;
    // Faults belong on the error output alone; the standard output stays empty when the check
    // fails.
    EXPECT_EQ(run.out, "");
    // The patch names output files such as out.wav, but checking it must not create them.
    EXPECT_EQ(folder.entries(), before) << "check wrote something";
}

// The case's name becomes the end of the test's name, so names in the table must be unique and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Faults, PatchCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The counterpart of the fault cases: it shows that kBase itself is sound, so the faults reported
// there come from the edits.
TEST(PatchCheckSound, TheBasePatchHasNoFaults) {
    ScratchFolder folder;
    process_test::Sound sound;
    sound.channels = {process_test::testSignal(1000, 1)};
    process_test::writeSound(folder / "in.wav", sound);
    const auto run = patch("check", writePatch(folder, "patch.json", kBase));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // An empty error output also rules out warnings, which do not change the exit status.
    EXPECT_EQ(run.err, "");
    // The modules counted are those the patch declares: both plug-ins come from "tapwell", yet
    // "cordwatch" makes it 2 modules.
    EXPECT_NE(run.out.find(": no faults; 2 plug-ins from 2 modules, 3 cables, 1 input, 1 output, 44100 Hz"),
              std::string::npos)
        << run.out;
}

// An audio input without a cable gets silence: allowed, and said.
TEST(PatchCheckSound, AnUncabledAudioInputIsAWarning) {
    ScratchFolder folder;
    process_test::Sound sound;
    sound.channels = {process_test::testSignal(1000, 1)};
    process_test::writeSound(folder / "in.wav", sound);
    std::string text = kBase;
    // Without this cable "highpass" still feeds the output, so there is no fault. The text must
    // match kBase exactly; if it did not, replace would throw and the test would fail.
    const std::string cable = "{ \"from\": \"lowpass.Output\", \"to\": \"highpass.Signal\" },";
    text.replace(text.find(cable), cable.size(), "");
    const auto file = writePatch(folder, "patch.json", text);
    const auto run = patch("check", file);
    // A warning leaves the exit status at 0, unlike a fault.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Compares the whole error output, so a second warning would fail the test. In particular,
    // nothing is said about "lowpass.Output", which now leads nowhere.
    EXPECT_EQ(run.err, "ovmhost patch check: warning: " + file.string() +
                           ": plugins.highpass: no cable ends at its audio input \"Signal\"; it gets silence\n");
}

// The parameter is the name of an example patch without its folder and its ".json".
class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, IsSound) {
    ScratchFolder folder;
    process_test::Sound sound;
    sound.channels = {process_test::testSignal(1000, 1)};
    process_test::writeSound(folder / "in.wav", sound);
    // The example is read where it lies, not copied, so its modules and its sound have to come
    // from outside: --modules gives the folder of the built test module, and --input puts the
    // sound written above in the place of the input "signal".
    const auto run = patch("check", std::string(ULMA_EXAMPLE_PATCHES) + "/" + GetParam() + ".json",
                           {"--modules", std::filesystem::path(ulma_test::kTapwellModule).parent_path().string(),
                            "--input", "signal=" + (folder / "in.wav").string()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// The examples are listed by hand; a new one is checked only once its name is added here.
INSTANTIATE_TEST_SUITE_P(Patches, Example, ::testing::Values("bandpass", "crossover", "sweep"));

}  // namespace
}  // namespace patch_test
