// A patch file: the modules to load, the plug-ins with their pin values and
// automation, the cables from outputs to inputs, the sound files that feed
// the patch and the files it writes. docs/patch-format.md is its
// reference; in short:
//
//   {
//     "modules": { "tapwell": "Tapwell.ovm" },
//     "plugins": {
//       "lowpass":  { "module": "tapwell", "plugin": "Orvo Sinc Lowpass Filter",
//                     "values": { "Pitch kHz": 4 },
//                     "automation": { "Taps": "0s:31,2s:171" } },
//       "highpass": { "module": "tapwell", "plugin": "Orvo Sinc Highpass Filter",
//                     "values": { "Pitch kHz": 0.5 } }
//     },
//     "inputs":  { "signal": "signal.wav" },
//     "outputs": { "bandpass": "bandpass.wav" },
//     "cables": [
//       { "from": "signal",          "to": "lowpass.Signal" },
//       { "from": "lowpass.Output",  "to": "highpass.Signal" },
//       { "from": "highpass.Output", "to": "bandpass" }
//     ]
//   }
//
// Paths are taken relative to the patch file; a module given by its bare
// file name that is not beside the patch is looked for in the module
// folders the caller names. Reading a patch runs no module code: the
// modules' documents are read from their files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovmhost/automation.h"
#include "ovmhost/file_job.h"
#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"

namespace ovmhost {

// One fault or warning, placed in the file by a JSON path ("cables[2].to",
// "plugins.lowpass.values[\"Pitch kHz\"]"); an empty place is the file as
// a whole.
struct PatchNote {
    std::string place;
    std::string message;
};

struct PatchOptions {
    // Where a module named by its bare file name is looked for when it is
    // not beside the patch, in order.
    std::vector<std::filesystem::path> moduleFolders;
    // Files that stand in for the patch's own, by input or output name
    // (taken as given, not relative to the patch).
    std::map<std::string, std::filesystem::path> inputs;
    std::map<std::string, std::filesystem::path> outputs;
    // Open the inputs and look at the outputs' places; off for a patch
    // whose files need not be there yet (rendering its view: an input that
    // is there is still read for its channels).
    bool checkFiles = true;
};

struct PatchModule {
    std::string name;
    std::filesystem::path file;
    std::shared_ptr<const ModuleDocument> document;  // null when it could not be read
};

struct PatchPlugin {
    std::string name;
    int32_t module = 0;
    const PluginInfo* plugin = nullptr;
    std::vector<ControlValue> controls;     // every control input's starting value
    std::vector<AutomationText> automation;  // as written
    std::vector<std::string> automationPlaces;  // the JSON path of each curve

    bool isAudio() const noexcept { return plugin && plugin->audio(); }
};

// One end of a cable.
struct PatchEnd {
    enum class Kind { Input, Plugin, Output };
    Kind kind = Kind::Input;
    int32_t index = 0;  // of the input, plug-in or output
    int32_t pin = 0;    // a plug-in's pin index, or a file's channel (from 0)

    friend bool operator==(const PatchEnd&, const PatchEnd&) = default;
};

struct PatchCable {
    PatchEnd from;
    PatchEnd to;
    std::string place;  // "cables[2]"
};

struct PatchFile {
    std::string name;
    std::filesystem::path file;
    int32_t channels = 0;  // an input's, once it was opened; an output's, from its cables
    SoundFacts facts;      // an input's, once it was opened
};

struct Patch {
    std::filesystem::path file;
    std::vector<PatchModule> modules;
    std::vector<PatchPlugin> plugins;
    std::vector<PatchFile> inputs;
    std::vector<PatchFile> outputs;
    std::vector<PatchCable> cables;
    int32_t blockSize = 256;
    int32_t automationStep = kDefaultAutomationStep;
    bool tail = false;
    bool latencyCompensation = true;
    int32_t sampleRate = 0;  // the inputs', once they were opened
};

struct PatchCheck {
    Patch patch;
    std::vector<PatchNote> faults;
    std::vector<PatchNote> warnings;

    bool sound() const noexcept { return faults.empty(); }
};

// Reads and checks the patch, reporting every fault it finds rather than
// the first: JSON that does not parse, unknown keys, modules that are not
// there or not modules, unknown plug-ins and pins, values that are not the
// pin's type, automation that does not parse, cables whose ends are not an
// audio output (or an input file) and an audio input (or an output file),
// an audio output cabled to a control input, a cycle, input files that are
// missing or differ in rate, outputs with no cable or a gap in their
// channels. Throws only for a patch file that cannot be read at all.
PatchCheck loadPatch(const std::filesystem::path& file, const PatchOptions& options);

// The job that runs a sound patch (one without faults): its audio plug-ins
// in the patch's order, fed and writing as its cables say, automation
// resolved at the inputs' rate. GUI-only plug-ins take no part.
GraphJob patchJob(const Patch& patch);

// "inputs.signal", "plugins[\"band pass\"]": a member of `path`, in the
// form JSON paths take.
std::string memberPlace(const std::string& path, const std::string& key);

// `text` as a JSON string, quotes and escapes included, for writing a patch.
std::string jsonQuoted(const std::string& text);

}  // namespace ovmhost
