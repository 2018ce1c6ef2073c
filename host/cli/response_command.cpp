// ovmhost response MODULE --plugin ID [--set PIN=VALUE]... [--rate HZ]
//                  [--length N] -o FILE.png [--csv FILE.csv]
//
// Measures an audio plug-in's impulse response through its tables, and
// plots its frequency response: magnitude over a logarithmic frequency axis
// and group delay, with the cutoff, the -6 dB point and the latency marked.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_runs.h"
#include "commands.h"
#include "ovmhost/frequency_response.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_error.h"
#include "ovmhost/response_plot.h"
#include "ovmhost/output_file.h"

namespace ovmhost::cli {

namespace {

constexpr const char* kCommand = "response";
// The pin whose value, in kilohertz, is marked as the cutoff.
constexpr const char* kCutoffPin = "Pitch kHz";
constexpr int32_t kMaxLength = 1 << 22;
constexpr float kMaxRate = 1.0e6f;


std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Whether the response still carries energy at its end, so that the
// spectrum of the kept part smears the real one.
bool cutShort(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::abs(v));
    const std::size_t lastTenth = samples.size() - samples.size() / 10;
    float end = 0.0f;
    for (std::size_t i = lastTenth; i < samples.size(); ++i) end = std::max(end, std::abs(samples[i]));
    return peak > 0.0f && end > 1e-4f * peak;
}

}  // namespace

int runResponse(const ResponseOptions& options) {
    try {
        const auto rate = parseFloatValue(options.rate);
        if (!rate || *rate < 1.0f || *rate > kMaxRate)
            throw ProcessError("--rate " + options.rate + ": the sample rate must be a number of hertz from 1 to " +
                               format("%.0f", kMaxRate));
        const auto length = parseIntValue(options.length);
        if (!length || *length < 16 || *length > kMaxLength)
            throw ProcessError("--length " + options.length + ": the length must be a whole number of frames from "
                               "16 to " + std::to_string(kMaxLength));
        std::vector<PinSetting> settings;
        for (const std::string& text : options.settings) settings.push_back(parsePinSetting(text));

        const ModuleDocument document = loadModuleDocument(options.module);
        const PluginInfo& plugin = findAudioPlugin(document, options.plugin);
        const ControlPlan controls = planControls(plugin, settings);
        for (const std::string& warning : controls.warnings) reportFailure(kCommand, "warning: " + warning);

        // Both outputs are opened before anything is measured; neither
        // appears before it is complete.
        OutputFile image(options.image);
        std::optional<OutputFile> csv;
        if (!options.csv.empty()) csv.emplace(options.csv);

        // The module's code runs in a child, which hands the response back
        // in the memory it shares with this process.
        struct Measured {
            int32_t latency;
            int32_t latencyReported;
        };
        SharedMemory handedBack(sizeof(Measured) + static_cast<std::size_t>(*length) * sizeof(float));
        auto* const measured = static_cast<Measured*>(handedBack.data());
        auto* const samples = reinterpret_cast<float*>(static_cast<char*>(handedBack.data()) + sizeof(Measured));
        const int status = runIsolated(kCommand, options.module, [&](ChildActivity& activity) {
            activity.set("loading the module");
            const LoadedModule module(options.module);
            activity.set("measuring the impulse response");
            const ImpulseResponse impulse = measureImpulseResponse(module, plugin, controls.values, *rate, *length);
            measured->latency = impulse.latency;
            measured->latencyReported = impulse.latencyReported ? 1 : 0;
            std::copy(impulse.samples.begin(), impulse.samples.end(), samples);
            activity.set("unloading the module");
            return kExitOk;
        });
        if (status != kExitOk) return status;
        ImpulseResponse impulse;
        impulse.sampleRate = *rate;
        impulse.latency = measured->latency;
        impulse.latencyReported = measured->latencyReported != 0;
        impulse.samples.assign(samples, samples + *length);
        if (cutShort(impulse.samples))
            reportFailure(kCommand, "warning: the impulse response has not died away within " + options.length +
                                        " frames; a larger --length gives a truer spectrum");
        const FrequencyResponse response = frequencyResponse(impulse);

        ResponsePlotLabels labels;
        labels.title = plugin.id;
        std::string pins;
        for (const ControlValue& value : controls.values)
            pins += (pins.empty() ? "" : ", ") + value.pinName + " = " + value.text();
        labels.subtitle = (pins.empty() ? std::string() : pins + "; ") + format("%.0f Hz", *rate) + ", " +
                          std::to_string(*length) + "-frame impulse response";
        if (const ControlValue* cutoff = findControl(controls, kCutoffPin)) {
            labels.cutoffHz = cutoff->number() * 1000.0;
            labels.cutoffSource = kCutoffPin;
        }
        plotResponse(response, labels, image);
        if (csv) writeResponseCsv(response, *csv);

        std::cout << "response of \"" << plugin.id << "\"" << (pins.empty() ? "" : " (" + pins + ")") << " at "
                  << format("%.0f", *rate) << " Hz, " << *length << " frames: latency ";
        if (impulse.latencyReported) {
            std::cout << impulse.latency << " samples (" << format("%.3g", 1000.0 * impulse.latency / *rate)
                      << " ms)";
        } else {
            std::cout << "not reported";
        }
        std::cout << ", gain at 0 Hz " << format("%.2f", response.magnitudeDb.front()) << " dB";
        if (const auto half = crossingFrequency(response, -6.0)) std::cout << ", -6 dB at " << format("%.1f", *half) << " Hz";
        std::cout << "; wrote " << options.image << (options.csv.empty() ? "" : " and " + options.csv) << std::endl;
        return kExitOk;
    } catch (const std::exception& error) {
        reportFailure(kCommand, error.what());
        return kExitFailure;
    }
}

void addResponseCommand(CLI::App& app) {
    auto options = std::make_shared<ResponseOptions>();
    CLI::App* command = addCommand(
        app, kCommand,
        "Measure an audio plug-in's impulse response through its tables and plot its frequency response "
        "(magnitude in dB over a logarithmic frequency axis, and group delay) with the cutoff, the -6 dB point "
        "and the reported latency marked. --csv also writes frequency, magnitude and phase (latency removed).",
        "ovmhost response build/ovm/Tapwell.ovm --plugin \"Orvo Sinc Lowpass Filter\" -o lowpass.png "
        "--csv lowpass.csv",
        [options] { return runResponse(*options); });
    command->add_option("module", options->module, "The module file (.ovm)")->required();
    command->add_option("--plugin", options->plugin, "The plug-in's id, as `ovmhost info` lists it")->required();
    command
        ->add_option("--set", options->settings,
                     "Set a control pin by its name, e.g. --set \"Pitch kHz=2.5\" (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--rate", options->rate, "Sample rate in hertz (default 44100)");
    command->add_option("--length", options->length, "Frames of impulse response to measure (default 8192)");
    command->add_option("-o,--output", options->image, "The PNG image to write")->required();
    command->add_option("--csv", options->csv, "Also write frequency_hz,magnitude_db,phase_deg to this file");
}

}  // namespace ovmhost::cli
