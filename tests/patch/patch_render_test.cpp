// ovmhost patch render: the view gets the host's description of the real
// patch (its modules, files and cables, and the host's own cable into the
// view) through its PatchCables pin. The image is compared with the one
// render draws from the same bytes given as a file, so the bytes the view
// got are exactly those.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "patch_files.h"

namespace patch_test {
namespace {

// Given to --modules, so that an example patch that names Tapwell.ovm without a folder finds the
// built one.
const std::string kModules = std::filesystem::path(ulma_test::kTapwellModule).parent_path().string();

// Reads a file's bytes unchanged. One that cannot be opened gives an empty string, so the tests
// check the exit status of a run before they compare its image.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What render draws from `description`, as a PNG file's bytes.
std::string drawnFrom(const ScratchFolder& folder, const std::string& description, const std::string& size) {
    // Written in binary and without a newline at the end, because the view must get the same bytes
    // as from the patch. The temporary stream closes the file before the program starts.
    std::ofstream(folder / "description.txt", std::ios::binary) << description;
    // The size has to be the one the patch was drawn at, or the two images would differ whatever
    // the description says.
    const auto run = process_test::ovmhost({"render", ulma_test::kCordwatchModule, "--plugin", "Orvo Cordwatch",
                                            "--cables", (folder / "description.txt").string(), "--size", size, "-o",
                                            (folder / "reference.png").string()});
    // An ASSERT would not compile here, as it returns without a value; after a failure the
    // comparison in the caller still runs.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return contents(folder / "reference.png");
}

// Gives each test its own folder with a one-channel signal.wav, the file that both patches below
// name as an input.
class PatchRender : public ::testing::Test {
protected:
    PatchRender() {
        process_test::Sound sound;
        sound.channels = {process_test::testSignal(100, 1)};
        process_test::writeSound(folder_ / "signal.wav", sound);
    }
    ScratchFolder folder_;
};

// A patch without a view, shown by the view of the module the command names.
TEST_F(PatchRender, TheBandPassThroughTheViewOfAModule) {
    // Copied next to signal.wav because a patch's relative file names count from its own folder.
    // That is how the description can state the input's channel count.
    std::filesystem::copy_file(std::string(ULMA_EXAMPLE_PATCHES) + "/bandpass.json", folder_ / "bandpass.json");
    // --modules says where to look for the patch's modules, while --module names the additional
    // one whose view draws the patch.
    const auto run = patch("render", folder_ / "bandpass.json",
                           {"--modules", kModules, "--module", ulma_test::kCordwatchModule, "--size", "560x150", "-o",
                            (folder_ / "patch.png").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The view from the command line comes last, as module 3, and has no "named" part since the
    // patch gives it no name. The host's cable into it is counted too: 3 cables of the patch and 1
    // of the host make 4. Pins count from 0, channels from 1, and no newline follows the last
    // line.
    const std::string description =
        "ovmhost patch: 3 modules, 4 cables\n"
        "module 1 \"Orvo Sinc Lowpass Filter\" from Tapwell.ovm, named \"lowpass\"\n"
        "module 2 \"Orvo Sinc Highpass Filter\" from Tapwell.ovm, named \"highpass\"\n"
        "module 3 \"Orvo Cordwatch\" from Cordwatch.ovm\n"
        "input \"signal\" from signal.wav, 1 channel\n"
        "output \"bandpass\" to bandpass.wav, 1 channel\n"
        "cable 1 input \"signal\" channel 1 -> module 1 \"lowpass\" pin 0 \"Signal\" (audio)\n"
        "cable 2 module 1 \"lowpass\" pin 3 \"Output\" -> module 2 \"highpass\" pin 0 \"Signal\" (audio)\n"
        "cable 3 module 2 \"highpass\" pin 3 \"Output\" -> output \"bandpass\" channel 1 (audio)\n"
        "cable 4 host \"PatchCables\" -> module 3 \"Orvo Cordwatch\" pin 0 (blob)";
    // The program prints how many bytes it handed over. Matching the length of the text above
    // shows that nothing, such as a final newline, was added.
    EXPECT_NE(run.out.find(std::to_string(description.size()) + " bytes of the patch's description to 1 pin"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(contents(folder_ / "patch.png"), drawnFrom(folder_, description, "560x150"));
}

// A patch with a view of its own: the view is one of the patch's modules,
// fed by the host, and no files need be there.
TEST_F(PatchRender, APatchWithItsOwnView) {
    // The file for "left" is deliberately absent, while signal.wav exists. Two cables end at
    // "out", at its channels 1 and 2, which makes it a two-channel output.
    const auto file = writePatch(folder_, "viewed.json", R"({
      "modules": { "tapwell": "{tapwell}", "cordwatch": "{cordwatch}", "mixer": "{mixer}" },
      "plugins": {
        "mix": { "module": "mixer", "plugin": "Ulma Test Mixer" },
        "screen": { "module": "cordwatch", "plugin": "Orvo Cordwatch" },
        "low": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter" }
      },
      "inputs": { "left": "not-there-yet.wav", "right": "signal.wav" },
      "outputs": { "out": "out.flac" },
      "cables": [
        { "from": "left", "to": "mix.A" },
        { "from": "right", "to": "mix.B" },
        { "from": "mix.Sum", "to": "low.Signal" },
        { "from": "low.Output", "to": "out.1" },
        { "from": "mix.Difference", "to": "out.2" }
      ]
    })");
    const auto run = patch("render", file, {"--size", "600x170", "-o", (folder_ / "patch.png").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Modules are numbered in the order of the patch file, not by name, so the view is module 2
    // here and keeps its name "screen". The input "left" has no channel count because its file
    // cannot be read, whereas "right" has one. With the host's cable the patch's 5 become 6.
    const std::string description =
        "ovmhost patch: 3 modules, 6 cables\n"
        "module 1 \"Ulma Test Mixer\" from MixerPlugin.ovm, named \"mix\"\n"
        "module 2 \"Orvo Cordwatch\" from Cordwatch.ovm, named \"screen\"\n"
        "module 3 \"Orvo Sinc Lowpass Filter\" from Tapwell.ovm, named \"low\"\n"
        "input \"left\" from not-there-yet.wav\n"
        "input \"right\" from signal.wav, 1 channel\n"
        "output \"out\" to out.flac, 2 channels\n"
        "cable 1 input \"left\" channel 1 -> module 1 \"mix\" pin 0 \"A\" (audio)\n"
        "cable 2 input \"right\" channel 1 -> module 1 \"mix\" pin 1 \"B\" (audio)\n"
        "cable 3 module 1 \"mix\" pin 3 \"Sum\" -> module 3 \"low\" pin 0 \"Signal\" (audio)\n"
        "cable 4 module 3 \"low\" pin 3 \"Output\" -> output \"out\" channel 1 (audio)\n"
        "cable 5 module 1 \"mix\" pin 4 \"Difference\" -> output \"out\" channel 2 (audio)\n"
        "cable 6 host \"PatchCables\" -> module 2 \"screen\" pin 0 (blob)";
    EXPECT_EQ(contents(folder_ / "patch.png"), drawnFrom(folder_, description, "600x170"));
}

// A patch that render must refuse, given as the part that differs between the cases.
struct RenderFault {
    const char* name;
    // JSON text that is put into the patch as it stands. It has to define a plug-in "low", since
    // the cables of the test's patch lead to and from it.
    std::string plugins;  // the "plugins" section
    std::vector<std::string> options;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const RenderFault& c) { return out << c.name; }

// The first four cases are about finding exactly one view: none, two without a choice, a choice
// that does not exist, and a module that offers none. The last shows that render reports a patch's
// own faults with their place, as check does.
const RenderFault kFaults[] = {
    {"NoView", R"({ "low": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter" } })", {},
     "the patch has no view (a plug-in whose GUI takes \"PatchCables\"); name a module that has one with --module"},
    {"TwoViews",
     R"({ "low": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter" },
          "a": { "module": "cordwatch", "plugin": "Orvo Cordwatch" }, "b": { "module": "cordwatch", "plugin": "Orvo Cordwatch" } })",
     {}, "the patch has 2 views, \"a\" and \"b\"; choose one with --view"},
    {"UnknownView",
     R"({ "low": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter" }, "a": { "module": "cordwatch", "plugin": "Orvo Cordwatch" } })",
     {"--view", "c"}, "no view \"c\" in the patch; its views are \"a\""},
    {"ModuleWithoutAView", R"({ "low": { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter" } })",
     {"--module", "{tapwell}"}, "has 0 views that take \"PatchCables\"; name one with --plugin"},
    {"AFaultOfThePatch", R"({ "low": { "module": "tapwell", "plugin": "Orvo Sinc Notch Filter" } })", {},
     "plugins.low.plugin: no plug-in \"Orvo Sinc Notch Filter\""},
};

class PatchRenderFault : public ::testing::TestWithParam<RenderFault> {};

// Only the "plugins" section and the options change from case to case. The folder has no
// signal.wav; render accepts a missing input, as APatchWithItsOwnView shows, so the file is not
// needed to reach these faults.
TEST_P(PatchRenderFault, IsReportedAndDrawsNothing) {
    const RenderFault& c = GetParam();
    ScratchFolder folder;
    const auto file = writePatch(folder, "patch.json", R"({
      "modules": { "tapwell": "{tapwell}", "cordwatch": "{cordwatch}" },
      "plugins": )" + c.plugins + R"(,
      "inputs": { "signal": "signal.wav" },
      "outputs": { "out": "out.wav" },
      "cables": [ { "from": "signal", "to": "low.Signal" }, { "from": "low.Output", "to": "out" } ]
    })");
    std::vector<std::string> options;
    // ModuleWithoutAView passes "{tapwell}" as an option, which must become a real path here;
    // writePatch fills in only the patch's text.
    for (const std::string& option : c.options) options.push_back(filled(option, folder.path()));
    // The output is named in all cases, so that its absence below means that nothing was drawn,
    // not that the image went elsewhere.
    options.insert(options.end(), {"-o", (folder / "patch.png").string()});
    const auto run = patch("render", file, options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refused patch must not leave even an empty or partly written image behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "patch.png"));
}

INSTANTIATE_TEST_SUITE_P(Faults, PatchRenderFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<RenderFault>& info) { return info.param.name; });

}  // namespace
}  // namespace patch_test
