// ovmhost response MODULE --plugin ID [--set PIN=VALUE]... [--compare SETTINGS]...
//                  [--rate HZ] [--length N] -o FILE.png [--csv FILE.csv] [--json]
//
// Measures an audio plug-in's impulse response through its tables, and
// plots its frequency response: magnitude over a logarithmic frequency axis
// and group delay, with the cutoff, the -6 dB point and the latency marked.
// Each --compare is one more curve in the same axes: the plug-in with other
// settings, or another plug-in of the module.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_runs.h"
#include "commands.h"
#include "json_output.h"
#include "ovmhost/frequency_response.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "ovmhost/output_file.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_error.h"
#include "ovmhost/response_plot.h"

namespace ovmhost::cli {

namespace {

// The parent process checks the options, plans one Curve per graph line and does the arithmetic
// and writing, while the module's own code runs in a child that is loaded once for the whole run.
// runResponse drives the steps in order: planCurves sets plug-in, label and controls, measure
// fills in impulse and response, then draw, the CSV writers, printCurve and curveJson read the
// finished curves. Impulse samples come back through shared memory, because what the child stores
// in its own vectors never reaches the parent. A failure in the parent surfaces as an exception
// that runResponse turns into a message and an exit status, whereas a failed child is passed on as
// its status.
constexpr const char* kCommand = "response";
// The pin whose value, in kilohertz, is marked as the cutoff.
constexpr const char* kCutoffPin = "Pitch kHz";
// The name in a --compare that picks the plug-in rather than a pin.
constexpr std::string_view kPluginKey = "plugin";
// In frames: 4194304, which at four bytes a sample makes 16 MiB of shared memory for each curve in
// measure().
constexpr int32_t kMaxLength = 1 << 22;
constexpr float kMaxRate = 1.0e6f;

// The pattern must hold exactly one conversion, and one for a double, since the compiler cannot
// check a pattern passed in as a variable. Results longer than 63 characters are cut off.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Whether the response still carries energy at its end, so that the
// spectrum of the kept part smears the real one.
bool cutShort(const std::vector<float>& samples) {
    // The loudest sample in the last tenth is held against the loudest of all, and more than 1e-4
    // of it (-80 dB) counts as not died away. With 8192 samples the tail is the last 819, from
    // index 7373. The shortest allowed length, 16, still leaves one sample to look at; fewer than
    // ten would leave none. A silent response is not cut short.
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::abs(v));
    const std::size_t lastTenth = samples.size() - samples.size() / 10;
    float end = 0.0f;
    for (std::size_t i = lastTenth; i < samples.size(); ++i) end = std::max(end, std::abs(samples[i]));
    return peak > 0.0f && end > 1e-4f * peak;
}

// Strips spaces and tabs from both ends and keeps those inside, so a pin name such as "Pitch kHz"
// survives. Text that is blank throughout gives an empty string.
std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// One curve: a plug-in and its settings, and what was measured.
struct Curve {
    std::string label;  // empty without --compare
    // Not owned: it comes from the ModuleDocument, which has to outlive the curve. runResponse
    // declares the document before the curves for that reason.
    const PluginInfo* plugin = nullptr;
    ControlPlan controls;
    // Empty until measure() has copied the child's results back; response is computed from it
    // straight afterwards.
    ImpulseResponse impulse;
    FrequencyResponse response;
};

// A --compare: "Taps=31", "Taps=31,Pitch kHz=2", "plugin=ID,Taps=31". A
// piece without '=' belongs to the value before it, so an id or a value
// may hold a comma.
struct Comparison {
    // Unset when the comparison names no plug-in; planCurves then uses the one from --plugin.
    std::optional<std::string> plugin;
    std::vector<PinSetting> settings;
    std::string label;  // "ID, Taps=31"
};

// Works in two passes: the text is first cut at its commas and pieces without '=' are glued back,
// then each assignment is trimmed and sorted into plug-in or pin setting. "plugin=A, B,Taps=31" is
// cut into "plugin=A", " B" and "Taps=31"; " B" rejoins the first, giving the id "A, B" and one
// setting. A comma therefore starts a new assignment only if an '=' follows before the next comma.
Comparison parseComparison(const std::string& text) {
    std::vector<std::string> pieces;
    // The bound is <= so that empty text still yields one empty piece, which is refused below, and
    // so that a trailing comma stays part of the last value instead of vanishing.
    for (std::size_t start = 0; start <= text.size();) {
        // find gives npos after the last comma; min turns that into the end of the text, and start
        // then moves past the size and ends the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string piece = text.substr(start, comma - start);
        // The first piece is stored even without '=', as there is no value for it to belong to;
        // the check below then rejects it.
        if (!pieces.empty() && piece.find('=') == std::string::npos)
            pieces.back() += "," + piece;
        else
            pieces.push_back(piece);
        start = comma + 1;
    }
    Comparison comparison;
    std::vector<std::string> parts;
    for (const std::string& piece : pieces) {
        const std::string assignment = trimmed(piece);
        // The first '=' divides name from value, so a value may contain further ones. An '=' in
        // front means the name is missing.
        const std::size_t equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0)
            throw UsageError("--compare " + inQuotes(text) +
                             ": expected PIN=VALUE or plugin=ID, several separated by commas, e.g. --compare "
                             "Taps=31");
        // Both sides are trimmed, so "plugin = ID" works too. If plugin= is given twice, the later
        // id replaces the earlier.
        if (trimmed(std::string_view(assignment).substr(0, equals)) == kPluginKey) {
            comparison.plugin = trimmed(std::string_view(assignment).substr(equals + 1));
            parts.push_back(*comparison.plugin);
        } else {
            comparison.settings.push_back(parsePinSetting(assignment));
            parts.push_back(assignment);
        }
    }
    // The parts keep the order in which they were typed, with the spacing around commas evened
    // out: "Taps=31 ,plugin=ID" is labelled "Taps=31, ID".
    for (const std::string& part : parts) comparison.label += (comparison.label.empty() ? "" : ", ") + part;
    return comparison;
}

// Returns at least one curve, which draw() and the CSV branch rely on when they take
// curves.front(). Nothing is measured here, so a wrong plug-in or setting is found before the
// module is loaded.
std::vector<Curve> planCurves(const ResponseOptions& options, const ModuleDocument& document) {
    std::vector<PinSetting> settings;
    for (const std::string& text : options.settings) settings.push_back(parsePinSetting(text));
    std::vector<Curve> curves;
    const auto add = [&](const std::string& pluginId, const std::vector<PinSetting>& own, std::string label) {
        Curve curve;
        curve.label = std::move(label);
        curve.plugin = &findAudioPlugin(document, pluginId);
        curve.controls = planControls(*curve.plugin, own);
        // A warning names its --compare only when there is one; a single curve has an empty label
        // and needs no telling apart.
        for (const std::string& warning : curve.controls.warnings)
            reportWarning(kCommand, (curve.label.empty() ? "" : "--compare " + inQuotes(curve.label) + ": ") + warning);
        curves.push_back(std::move(curve));
    };
    if (options.compare.empty()) {
        add(options.plugin, settings, "");
        return curves;
    }
    // Checked before any comparison is parsed, so too many are refused as a whole and no curve is
    // silently dropped.
    if (options.compare.size() > kMaxCurves)
        throw UsageError("--compare is given " + std::to_string(options.compare.size()) + " times; one plot tells " +
                         std::to_string(kMaxCurves) + " curves apart");
    for (const std::string& text : options.compare) {
        Comparison comparison = parseComparison(text);
        // The comparison's settings go after the common ones, to lie on top of them: --set Taps=31
        // with --compare Taps=171 hands planControls Taps=31 and then Taps=171.
        std::vector<PinSetting> own = settings;
        own.insert(own.end(), comparison.settings.begin(), comparison.settings.end());
        add(comparison.plugin.value_or(options.plugin), own, comparison.label);
    }
    return curves;
}

std::string pinText(const ControlPlan& controls) {
    std::string pins;
    for (const ControlValue& value : controls.values)
        pins += (pins.empty() ? "" : ", ") + value.pinName + " = " + value.text();
    return pins;
}

// The pin's value is in kilohertz and the result in hertz, so 2.5 becomes 2500. A plug-in without
// such a control has no cutoff to mark, which is not an error.
std::optional<double> cutoffOf(const Curve& curve) {
    if (const ControlValue* cutoff = findControl(curve.controls, kCutoffPin)) return cutoff->number() * 1000.0;
    return std::nullopt;
}

// Measures every curve in one process of the module's own.
int measure(const ResponseOptions& options, float rate, int32_t length, std::vector<Curve>& curves) {
    // The header of a curve's slot in shared memory. It holds plain integers because a pointer or
    // a vector made in the child would mean nothing in the parent.
    struct Measured {
        int32_t latency;
        int32_t latencyReported;
    };
    // A slot is the header followed by the samples: 8 + 8192 * 4 = 32776 bytes at 8192 frames, so
    // curve 2 starts at byte 65552. Both parts consist of four-byte values, so slots laid end to
    // end stay aligned. The two lambdas below must agree with this layout.
    const std::size_t slot = sizeof(Measured) + static_cast<std::size_t>(length) * sizeof(float);
    SharedMemory handedBack(slot * curves.size());
    const auto measuredAt = [&](std::size_t i) {
        return reinterpret_cast<Measured*>(static_cast<char*>(handedBack.data()) + i * slot);
    };
    const auto samplesAt = [&](std::size_t i) {
        return reinterpret_cast<float*>(static_cast<char*>(handedBack.data()) + i * slot + sizeof(Measured));
    };
    // The lambda runs in the child: it may read curves, but what it has to report must go through
    // measuredAt and samplesAt.
    const int status = runIsolated(kCommand, options.module, [&](ChildActivity& activity) {
        activity.set("loading the module");
        const LoadedModule module(options.module);
        for (std::size_t i = 0; i < curves.size(); ++i) {
            activity.set("measuring the impulse response of " + inQuotes(curves[i].plugin->id) +
                         (curves[i].label.empty() ? "" : " (" + curves[i].label + ")"));
            const ImpulseResponse impulse =
                measureImpulseResponse(module, *curves[i].plugin, curves[i].controls.values, rate, length);
            measuredAt(i)->latency = impulse.latency;
            measuredAt(i)->latencyReported = impulse.latencyReported ? 1 : 0;
            // The slot has room for length samples and no more; a longer result would run into the
            // header of the next curve.
            std::copy(impulse.samples.begin(), impulse.samples.end(), samplesAt(i));
        }
        // Set before the return because the module is unloaded by its destructor as the lambda
        // ends.
        activity.set("unloading the module");
        return kExitOk;
    });
    // After a failed child the slots may be incomplete, so they are not read and the curves stay
    // unmeasured.
    if (status != kExitOk) return status;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        ImpulseResponse& impulse = curves[i].impulse;
        impulse.sampleRate = rate;
        impulse.latency = measuredAt(i)->latency;
        impulse.latencyReported = measuredAt(i)->latencyReported != 0;
        impulse.samples.assign(samplesAt(i), samplesAt(i) + length);
        // A warning only: the curve is still computed and plotted.
        if (cutShort(impulse.samples))
            reportWarning(kCommand, (curves[i].label.empty() ? "" : "--compare " + inQuotes(curves[i].label) + ": ") +
                                        "the impulse response has not died away within " + options.length +
                                        " frames; a larger --length gives a truer spectrum");
        curves[i].response = frequencyResponse(impulse);
    }
    return kExitOk;
}

void draw(const ResponseOptions& options, float rate, int32_t length, const std::vector<Curve>& curves,
          OutputFile& image) {
    ResponsePlotLabels labels;
    const std::string measuring = format("%.0f Hz", rate) + ", " + std::to_string(length) + "-frame impulse response";
    if (options.compare.empty()) {
        const Curve& curve = curves.front();
        labels.title = curve.plugin->id;
        const std::string pins = pinText(curve.controls);
        labels.subtitle = (pins.empty() ? std::string() : pins + "; ") + measuring;
        labels.cutoffHz = cutoffOf(curve);
        if (labels.cutoffHz) labels.cutoffSource = kCutoffPin;
        plotResponse(curve.response, labels, image);
        return;
    }
    // Each plug-in is named once, in order of first appearance: curves of A, B and A give the
    // title "A / B".
    std::vector<std::string> ids;
    for (const Curve& curve : curves)
        if (std::find(ids.begin(), ids.end(), curve.plugin->id) == ids.end()) ids.push_back(curve.plugin->id);
    for (const std::string& id : ids) labels.title += (labels.title.empty() ? "" : " / ") + id;
    // The --set texts are quoted as typed, since the full pin values differ from curve to curve
    // and are told by the labels. A subtitle may read "3 settings compared, all with Pitch kHz=2;
    // 44100 Hz, 8192-frame impulse response".
    std::string common;
    for (const std::string& text : options.settings) common += (common.empty() ? "" : ", ") + text;
    labels.subtitle = std::to_string(curves.size()) + " settings compared" +
                      (common.empty() ? std::string() : ", all with " + common) + "; " + measuring;
    labels.cutoffSource = kCutoffPin;
    std::vector<ResponseCurve> drawn;
    // ResponseCurve takes the address of the response, so the loop must go by reference: a copy of
    // the curve would be gone before plotResponses reads it.
    for (const Curve& curve : curves) drawn.push_back(ResponseCurve{&curve.response, curve.label, cutoffOf(curve)});
    plotResponses(drawn, labels, image);
}

// Values that do not exist are written as null rather than left out, so every curve's object has
// the same keys.
Json curveJson(const Curve& curve) {
    Json settings = Json::object();
    for (const ControlValue& value : curve.controls.values) {
        // Integer pins are kept apart so that they appear as whole numbers in the JSON.
        if (value.dataType == PinDataType::Int)
            settings[value.pinName] = value.intValue;
        else
            settings[value.pinName] = value.floatValue;
    }
    const auto half = crossingFrequency(curve.response, -6.0);
    return Json{{"label", curve.label.empty() ? Json(nullptr) : Json(curve.label)},
                {"plugin", curve.plugin->id},
                {"settings", std::move(settings)},
                {"latency", curve.impulse.latencyReported ? Json(curve.impulse.latency) : Json(nullptr)},
                {"gain_at_0_hz_db", curve.response.magnitudeDb.front()},
                {"minus_6_db_hz", half ? Json(*half) : Json(nullptr)},
                {"cutoff_hz", cutoffOf(curve) ? Json(*cutoffOf(curve)) : Json(nullptr)}};
}

// Writes one line per curve. The files belong to the whole run, so they are named once, on the
// line where last is set.
void printCurve(const Curve& curve, float rate, int32_t length, bool last, const ResponseOptions& options) {
    const std::string pins = pinText(curve.controls);
    std::ostream& out = humanOutput();
    out << "response of \"" << curve.plugin->id << "\"" << (pins.empty() ? "" : " (" + pins + ")") << " at "
        << format("%.0f", rate) << " Hz, " << length << " frames: latency ";
    if (curve.impulse.latencyReported)
        out << curve.impulse.latency << " samples (" << format("%.3g", 1000.0 * curve.impulse.latency / rate) << " ms)";
    else
        out << "not reported";
    out << ", gain at 0 Hz " << format("%.2f", curve.response.magnitudeDb.front()) << " dB";
    if (const auto half = crossingFrequency(curve.response, -6.0))
        out << ", -6 dB at " << format("%.1f", *half) << " Hz";
    if (last) out << "; wrote " << options.image << (options.csv.empty() ? "" : " and " + options.csv);
    out << std::endl;
}

}  // namespace

int runResponse(const ResponseOptions& options) {
    try {
        // The options are checked before the module's document is read, so a mistyped number is
        // reported without touching the module. An unset result means the text is not a number at
        // all.
        const auto rate = parseFloatValue(options.rate);
        if (!rate || *rate < 1.0f || *rate > kMaxRate)
            throw UsageError("--rate " + options.rate + ": the sample rate must be a number of hertz from 1 to " +
                             format("%.0f", kMaxRate));
        const auto length = parseIntValue(options.length);
        if (!length || *length < 16 || *length > kMaxLength)
            throw UsageError("--length " + options.length + ": the length must be a whole number of frames from "
                             "16 to " + std::to_string(kMaxLength));

        // Must stay alive as long as the curves, which point at its plug-ins.
        const ModuleDocument document = loadModuleDocument(options.module);
        std::vector<Curve> curves = planCurves(options, document);

        // Both outputs are opened before anything is measured; neither
        // appears before it is complete.
        OutputFile image(options.image);
        std::optional<OutputFile> csv;
        if (!options.csv.empty()) csv.emplace(options.csv);

        // The module's code runs in a child, which hands the responses back
        // in the memory it shares with this process.
        if (const int status = measure(options, *rate, *length, curves); status != kExitOk) return status;

        draw(options, *rate, *length, curves, image);
        if (csv) {
            if (options.compare.empty()) {
                writeResponseCsv(curves.front().response, *csv);
            } else {
                // The two vectors run in parallel, a response and its column name at the same
                // index. The responses are pointers into curves, which must not change until the
                // CSV is written.
                std::vector<const FrequencyResponse*> responses;
                std::vector<std::string> names;
                for (const Curve& curve : curves) {
                    responses.push_back(&curve.response);
                    names.push_back(curve.label);
                }
                writeComparisonCsv(responses, names, *csv);
            }
        }

        // Reached after the plot and the CSV are done, so an exception from either leaves no line
        // saying that the files were written.
        Json& json = jsonDocument();
        json["module"] = options.module;
        json["sample_rate"] = *rate;
        json["length"] = *length;
        json["image"] = options.image;
        json["csv"] = options.csv.empty() ? Json(nullptr) : Json(options.csv);
        Json list = Json::array();
        for (std::size_t i = 0; i < curves.size(); ++i) {
            printCurve(curves[i], *rate, *length, i + 1 == curves.size(), options);
            list.push_back(curveJson(curves[i]));
        }
        json["curves"] = std::move(list);
        return kExitOk;
    } catch (const std::exception& error) {
        // Usage errors and failures while running end up here alike; failureStatus picks the exit
        // status from the exception.
        reportFailure(kCommand, error.what());
        return failureStatus(error);
    }
}

void addResponseCommand(CLI::App& app) {
    // Shared because parsing and the callback happen after this function has returned: the options
    // below are bound to the fields of this object, and the callback's copy of the pointer keeps
    // it alive.
    auto options = std::make_shared<ResponseOptions>();
    CLI::App* command = addCommand(
        app, kCommand,
        "Measure an audio plug-in's impulse response through its tables and plot its frequency response "
        "(magnitude in dB over a logarithmic frequency axis, and group delay) with the cutoff, the -6 dB point "
        "and the reported latency marked. --csv also writes frequency, magnitude and phase (latency removed). "
        "Each --compare adds a curve in the same axes, with a legend naming it; the CSV then holds one "
        "magnitude column per curve, headed by its name.",
        "ovmhost response build/ovm/Tapwell.ovm --plugin \"Orvo Sinc Lowpass Filter\" -o lowpass.png "
        "--csv lowpass.csv",
        [options] { return runResponse(*options); });
    command->add_option("module", options->module, "The module file (.ovm)")->required();
    command->add_option("--plugin", options->plugin, "The plug-in's id, as `ovmhost info` lists it")->required();
    // expected(1) makes each --set take a single argument, so that it does not swallow the module
    // path after it; TakeAll keeps every repetition instead of just one.
    command
        ->add_option("--set", options->settings,
                     "Set a control pin by its name, e.g. --set \"Pitch kHz=2.5\" (repeatable); with --compare, "
                     "for every curve")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The order of the --compare options on the command line becomes the order of the curves, and
    // so of the summary lines and the JSON list.
    command
        ->add_option("--compare", options->compare,
                     "One curve per --compare (up to 12), each the plug-in with these settings on top of --set: "
                     "PIN=VALUE, several separated by commas, and plugin=ID for another plug-in of the module, e.g. "
                     "--compare Taps=31 --compare Taps=171, or --compare \"plugin=Orvo Sinc Highpass Filter\"")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Rate and length are kept as text and parsed in runResponse, which can then quote what was
    // typed along with the permitted range.
    command->add_option("--rate", options->rate, "Sample rate in hertz (default 44100)");
    command->add_option("--length", options->length, "Frames of impulse response to measure (default 8192)");
    command->add_option("-o,--output", options->image, "The PNG image to write")->required();
    command->add_option("--csv", options->csv,
                        "Also write frequency_hz,magnitude_db,phase_deg to this file (with --compare: "
                        "frequency_hz and each curve's magnitude_db under its name)");
    addJsonFlag(command);
}

}  // namespace ovmhost::cli
