// The host's description of a patch, as the patch-cable data that a view
// such as Cordwatch receives on its pin connected to "PatchCables": one
// line each, LF between lines.
//
//   ovmhost patch: 3 modules, 4 cables
//   module 1 "Orvo Sinc Lowpass Filter" from Tapwell.ovm, named "lowpass"
//   module 2 "Orvo Sinc Highpass Filter" from Tapwell.ovm, named "highpass"
//   module 3 "Orvo Cordwatch" from Cordwatch.ovm, named "view"
//   input "signal" from signal.wav, 1 channel
//   output "bandpass" to bandpass.wav, 1 channel
//   cable 1 input "signal" channel 1 -> module 1 "lowpass" pin 0 "Signal" (audio)
//   cable 2 module 1 "lowpass" pin 3 "Output" -> module 2 "highpass" pin 0 "Signal" (audio)
//   cable 3 module 2 "highpass" pin 3 "Output" -> output "bandpass" channel 1 (audio)
//   cable 4 host "PatchCables" -> module 3 "view" pin 0 (blob)
//
// Each plug-in object of the patch is one of its modules, named as the
// patch names it (", named ..." is left out where that is its id). The
// host's own cables come last: one to every GUI pin that the document
// connects to "PatchCables". A pin without a name is given by its index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovmhost/module_document.h"
#include "ovmhost/patch.h"

namespace ovmhost {

struct PatchDescription {
    struct Unit {
        std::string name;  // the patch's name for it, or its id
        const PluginInfo* plugin = nullptr;
        std::string moduleFile;  // the file name only
    };
    struct File {
        std::string name;
        std::string file;
        int32_t channels = 0;
    };
    // A cable end: a unit's pin, a file's channel (from 0), or the host.
    struct End {
        enum class Kind { Unit, Input, Output, Host };
        Kind kind = Kind::Unit;
        int32_t index = 0;
        int32_t pin = 0;
        bool gui = false;  // a pin of the unit's GUI object
    };
    struct Cable {
        End from;
        End to;
    };
    std::vector<Unit> units;
    std::vector<File> inputs;
    std::vector<File> outputs;
    std::vector<Cable> cables;
};

inline constexpr const char* kPatchCables = "PatchCables";

// The blob pins of a GUI object that its document connects to the host's
// patch-cable data.
std::vector<const PinInfo*> patchCablePins(const ObjectInfo& gui);

// The description of a patch file's patch, its GUI plug-ins fed by the
// host; `view`, when given, is a view from outside the patch (a module the
// command names) that is added as its last module.
PatchDescription describe(const Patch& patch, const PluginInfo* view = nullptr, const std::string& viewModule = {});
// The description of one view and the host's cables into it, as `ovmhost
// render` shows it.
PatchDescription describeView(const PluginInfo& view, const std::string& moduleFile);

// The text, in the format above.
std::string patchCablesText(const PatchDescription& description);

}  // namespace ovmhost
