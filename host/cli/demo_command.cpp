// ovmhost demo [-o DIR] [--modules DIR]
//
// The main job on its built-in default: a short test signal through "Orvo
// Sinc Lowpass Filter" at its defaults by a patch, the frequency responses
// of both filters and the Cordwatch view of the patch, all in one folder.
// Each step is the job of one of the other commands, run exactly as that
// command runs it.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "command_runs.h"
#include "commands.h"
#include "ovmhost/output_file.h"
#include "ovmhost/patch.h"
#include "ovmhost/sound_writer.h"

namespace ovmhost::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCommand = "demo";
constexpr const char* kLowpass = "Orvo Sinc Lowpass Filter";
constexpr const char* kHighpass = "Orvo Sinc Highpass Filter";
constexpr const char* kCordwatch = "Orvo Cordwatch";

constexpr int kSampleRate = 44100;
constexpr double kNoiseSeconds = 1.0;
constexpr double kSweepSeconds = 3.0;
constexpr double kSweepFromHz = 20.0;
constexpr double kSweepToHz = 20000.0;
constexpr float kLevel = 0.5f;  // -6 dBFS, so the filters' ripple cannot clip
// Wide enough for the patch description's longest line.
constexpr const char* kViewSize = "560x150";

struct DemoOptions {
    std::string output = "out";
    std::string modules;  // empty: the modules built beside this ovmhost
};

// The test signal: a second of white noise, then an exponential sine sweep
// across the audible range. Seeded, so every run writes the same file.
std::vector<float> testSignal() {
    std::vector<float> signal;
    const auto noiseFrames = static_cast<std::size_t>(kNoiseSeconds * kSampleRate);
    const auto sweepFrames = static_cast<std::size_t>(kSweepSeconds * kSampleRate);
    signal.reserve(noiseFrames + sweepFrames);
    std::mt19937 random(20261222);
    std::uniform_real_distribution<float> noise(-kLevel, kLevel);
    for (std::size_t i = 0; i < noiseFrames; ++i) signal.push_back(noise(random));
    const double growth = std::log(kSweepToHz / kSweepFromHz);
    for (std::size_t i = 0; i < sweepFrames; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double phase = 2.0 * std::numbers::pi * kSweepFromHz * kSweepSeconds / growth *
                             (std::exp(t / kSweepSeconds * growth) - 1.0);
        signal.push_back(kLevel * static_cast<float>(std::sin(phase)));
    }
    return signal;
}

// The demo's patch: the signal through the lowpass at its defaults, into
// the filtered file, with the Cordwatch view that shows the patch. The
// modules are given relative to the patch's folder, so that the patch runs
// again as it is written.
std::string demoPatch(const fs::path& folder, const fs::path& tapwell, const fs::path& cordwatch,
                      const fs::path& input, const fs::path& filtered) {
    const auto from = [&](const fs::path& file) {
        std::error_code error;
        const fs::path relative = fs::relative(fs::absolute(file), fs::absolute(folder), error);
        return jsonQuoted((error || relative.empty() ? fs::absolute(file) : relative).string());
    };
    return std::string("{\n") +
           "  \"comment\": \"The patch ovmhost demo runs: its test signal through the lowpass at its defaults.\",\n" +
           "  \"modules\": {\n    \"tapwell\": " + from(tapwell) + ",\n    \"cordwatch\": " + from(cordwatch) +
           "\n  },\n" +
           "  \"plugins\": {\n" +
           "    \"lowpass\": { \"module\": \"tapwell\", \"plugin\": " + jsonQuoted(kLowpass) + " },\n" +
           "    \"view\": { \"module\": \"cordwatch\", \"plugin\": " + jsonQuoted(kCordwatch) + " }\n  },\n" +
           "  \"inputs\": { \"signal\": " + jsonQuoted(input.filename().string()) + " },\n" +
           "  \"outputs\": { \"filtered\": " + jsonQuoted(filtered.filename().string()) + " },\n" +
           "  \"cables\": [\n" +
           "    { \"from\": \"signal\", \"to\": \"lowpass.Signal\" },\n" +
           "    { \"from\": \"lowpass.Output\", \"to\": \"filtered\" }\n  ]\n}\n";
}

int runDemo(const DemoOptions& options) {
    const fs::path modules = options.modules.empty() ? builtModuleFolder() : fs::path(options.modules);
    const fs::path tapwell = modules / "Tapwell.ovm";
    const fs::path cordwatch = modules / "Cordwatch.ovm";
    for (const fs::path& module : {tapwell, cordwatch}) {
        if (!fs::exists(module)) {
            reportFailure(kCommand, module.string() + ": no such module file (build first, or give --modules)");
            return kExitFailure;
        }
    }
    const fs::path out = options.output;
    std::error_code error;
    fs::create_directories(out, error);
    if (error || !fs::is_directory(out)) {
        reportFailure(kCommand, "cannot create the output folder " + out.string() +
                                    (error ? ": " + error.message() : std::string()));
        return kExitFailure;
    }

    const fs::path input = out / "test_signal.wav";
    const fs::path filtered = out / "lowpass_filtered.wav";
    const fs::path lowpassPlot = out / "lowpass_response.png";
    const fs::path highpassPlot = out / "highpass_response.png";
    const fs::path view = out / "cordwatch_view.png";
    const fs::path patch = out / "lowpass_patch.json";

    writeSoundFile(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kSampleRate, 1, testSignal());
    humanOutput() << "wrote " << input.string() << ": " << kNoiseSeconds << " s of white noise, then a "
                  << kSweepSeconds << " s sine sweep from " << kSweepFromHz << " Hz to " << kSweepToHz << " Hz, "
                  << kSampleRate << " Hz mono" << std::endl;

    {
        OutputFile file(patch);
        const std::string text = demoPatch(out, tapwell, cordwatch, input, filtered);
        file.writeAll(text.data(), text.size());
        file.commit();
    }
    humanOutput() << "wrote " << patch.string() << ": the lowpass at its defaults between the signal and "
                  << filtered.filename().string() << ", and the view of the patch" << std::endl;
    PatchRunOptions run;
    run.file = patch.string();
    run.modules = modules.string();
    if (const int status = runPatch(run); status != kExitOk) return status;

    for (const auto& [plugin, image] : {std::pair{kLowpass, lowpassPlot}, std::pair{kHighpass, highpassPlot}}) {
        ResponseOptions response;
        response.module = tapwell.string();
        response.plugin = plugin;
        response.image = image.string();
        response.csv = fs::path(image).replace_extension(".csv").string();
        if (const int status = runResponse(response); status != kExitOk) return status;
    }

    PatchRenderOptions render;
    render.file = patch.string();
    render.modules = modules.string();
    render.size = kViewSize;
    render.output = view.string();
    if (const int status = renderPatch(render); status != kExitOk) return status;

    const std::pair<fs::path, std::string> written[] = {
        {input, "the test signal"},
        {patch, "the patch that filters it, which ovmhost patch run runs again"},
        {filtered, std::string("the signal through \"") + kLowpass + "\" at its defaults, by the patch"},
        {lowpassPlot, std::string("the frequency response of \"") + kLowpass + "\" (numbers in the .csv)"},
        {highpassPlot, std::string("the frequency response of \"") + kHighpass + "\" (numbers in the .csv)"},
        {view, std::string("the \"") + kCordwatch + "\" view of the patch, as the host describes it"},
    };
    humanOutput() << "\nEverything is in " << fs::absolute(out).lexically_normal().string() << ":\n";
    for (const auto& [file, what] : written)
        humanOutput() << "  " << std::left << std::setw(24) << file.filename().string() << what << "\n";
    humanOutput() << std::flush;
    return kExitOk;
}

}  // namespace

void addDemoCommand(CLI::App& app) {
    auto options = std::make_shared<DemoOptions>();
    CLI::App* command = addCommand(
        app, kCommand,
        "Write a patch that filters a generated test signal with the lowpass at its defaults and run it, plot "
        "both filters' responses, and render the patch's Cordwatch view, all into one folder.",
        "ovmhost demo -o out", [options] { return runDemo(*options); });
    command->add_option("-o,--output", options->output, "The folder to write into (created if missing)")
        ->capture_default_str();
    command->add_option("--modules", options->modules,
                        "The folder holding Tapwell.ovm and Cordwatch.ovm (default: the ovm folder of this build)");
}

}  // namespace ovmhost::cli
