/*
 * Flattens a patch, or a single view plug-in, into numbered units, files and cables, and renders
 * that description as text. Units go in before the cables that refer to them, because a cable end
 * holds only an index into the unit or file lists and the helpers look the plug-in up through it.
 * The text step follows the same indices back to names and pins. Units keep plain pointers to
 * plug-in data held elsewhere, so that data must outlive the description.
 */
#include "ovmhost/patch_description.h"

#include "ovmhost/quoting.h"

namespace ovmhost {

namespace {

// Adds an "s" for every count but 1, so 0 gives "0 cables" and 1 gives "1 cable".
std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// The unit must already be in the list, since its plug-in is found by index. A unit without a
// plug-in or without a GUI object adds no cables.
void addHostCables(PatchDescription& description, int32_t unit) {
    const PluginInfo* plugin = description.units[static_cast<std::size_t>(unit)].plugin;
    if (!plugin || !plugin->gui()) return;
    for (const PinInfo* pin : patchCablePins(*plugin->gui())) {
        PatchDescription::Cable cable;
        cable.from.kind = PatchDescription::End::Kind::Host;
        // The final true marks a pin of the GUI object, so pinOf later searches that object's pins
        // and not those of the audio object.
        cable.to = {PatchDescription::End::Kind::Unit, unit, pin->pinIndex, true};
        description.cables.push_back(cable);
    }
}

// Gives null for host and file ends, for a plug-in that lacks the chosen object, and for a pin
// number outside that object's list. Callers treat null as "no pin details" and still print the
// end.
const PinInfo* pinOf(const PatchDescription& description, const PatchDescription::End& end) {
    if (end.kind != PatchDescription::End::Kind::Unit) return nullptr;
    const PluginInfo* plugin = description.units[static_cast<std::size_t>(end.index)].plugin;
    const ObjectInfo* object = plugin ? (end.gui ? plugin->gui() : plugin->audio()) : nullptr;
    if (!object || end.pin < 0 || static_cast<std::size_t>(end.pin) >= object->pins.size()) return nullptr;
    return &object->pins[static_cast<std::size_t>(end.pin)];
}

// Modules and channels are counted from 1 in the text, while pins keep their number from 0: unit
// index 1 with pin 3 reads "module 2 ... pin 3", and pin 0 of a file reads "channel 1".
std::string endText(const PatchDescription& description, const PatchDescription::End& end) {
    using Kind = PatchDescription::End::Kind;
    switch (end.kind) {
    case Kind::Host: return "host " + inQuotes(kPatchCables);
    case Kind::Input:
        return "input " + inQuotes(description.inputs[static_cast<std::size_t>(end.index)].name) + " channel " +
               std::to_string(end.pin + 1);
    case Kind::Output:
        return "output " + inQuotes(description.outputs[static_cast<std::size_t>(end.index)].name) + " channel " +
               std::to_string(end.pin + 1);
    case Kind::Unit: break;
    }
    std::string text = "module " + std::to_string(end.index + 1) + " " +
                       inQuotes(description.units[static_cast<std::size_t>(end.index)].name) + " pin " +
                       std::to_string(end.pin);
    if (const PinInfo* pin = pinOf(description, end); pin && !pin->name.empty()) text += " " + inQuotes(pin->name);
    return text;
}

// A channel count of 0 or less is left out; a count of 2 adds ", 2 channels".
std::string fileText(const PatchDescription::File& file, const char* direction) {
    return inQuotes(file.name) + " " + direction + " " + file.file +
           (file.channels > 0 ? ", " + plural(static_cast<std::size_t>(file.channels), "channel") : std::string());
}

}  // namespace

// The pointers refer to elements of gui.pins, in their order there, and dangle once that vector
// changes or goes away.
std::vector<const PinInfo*> patchCablePins(const ObjectInfo& gui) {
    std::vector<const PinInfo*> pins;
    for (const PinInfo& pin : gui.pins)
        if (pin.attribute("hostConnect") == kPatchCables && pin.dataType == PinDataType::Blob) pins.push_back(&pin);
    return pins;
}

PatchDescription describe(const Patch& patch, const PluginInfo* view, const std::string& viewModule) {
    PatchDescription description;
    // Maps a plug-in's index in the patch to its unit index. Entries without a plug-in get no unit
    // and shift the later ones: if the second of three has none, the map is 0, -1, 1.
    std::vector<int32_t> unitOf(patch.plugins.size(), -1);
    for (std::size_t n = 0; n < patch.plugins.size(); ++n) {
        const PatchPlugin& plugin = patch.plugins[n];
        if (!plugin.plugin) continue;
        unitOf[n] = static_cast<int32_t>(description.units.size());
        description.units.push_back(
            {plugin.name, plugin.plugin, patch.modules[static_cast<std::size_t>(plugin.module)].file.filename().string()});
    }
    // The view goes last so that the unit indices already stored in unitOf stay right.
    if (view) description.units.push_back({view->id, view, std::filesystem::path(viewModule).filename().string()});
    for (const PatchFile& input : patch.inputs)
        description.inputs.push_back({input.name, input.file.filename().string(), input.channels});
    for (const PatchFile& output : patch.outputs)
        description.outputs.push_back({output.name, output.file.filename().string(), output.channels});
    using Kind = PatchDescription::End::Kind;
    for (const PatchCable& cable : patch.cables) {
        PatchDescription::Cable c;
        // File indices carry over unchanged because inputs and outputs are copied one for one,
        // while plug-in indices must go through unitOf. The false selects the audio object's pins.
        c.from = cable.from.kind == PatchEnd::Kind::Input
                     ? PatchDescription::End{Kind::Input, cable.from.index, cable.from.pin, false}
                     : PatchDescription::End{Kind::Unit, unitOf[static_cast<std::size_t>(cable.from.index)], cable.from.pin, false};
        c.to = cable.to.kind == PatchEnd::Kind::Output
                   ? PatchDescription::End{Kind::Output, cable.to.index, cable.to.pin, false}
                   : PatchDescription::End{Kind::Unit, unitOf[static_cast<std::size_t>(cable.to.index)], cable.to.pin, false};
        description.cables.push_back(c);
    }
    // Needs the complete unit list, view included. Host cables therefore follow the patch's own
    // cables in the numbering.
    for (std::size_t u = 0; u < description.units.size(); ++u) addHostCables(description, static_cast<int32_t>(u));
    return description;
}

PatchDescription describeView(const PluginInfo& view, const std::string& moduleFile) {
    PatchDescription description;
    description.units.push_back({view.id, &view, std::filesystem::path(moduleFile).filename().string()});
    addHostCables(description, 0);
    return description;
}

// Every line after the first brings its own leading newline, so the text ends without one.
std::string patchCablesText(const PatchDescription& description) {
    std::string text = "ovmhost patch: " + plural(description.units.size(), "module") + ", " +
                       plural(description.cables.size(), "cable");
    for (std::size_t u = 0; u < description.units.size(); ++u) {
        const PatchDescription::Unit& unit = description.units[u];
        text += "\nmodule " + std::to_string(u + 1) + " " + inQuotes(unit.plugin ? unit.plugin->id : unit.name) +
                " from " + unit.moduleFile;
        if (unit.plugin && unit.name != unit.plugin->id) text += ", named " + inQuotes(unit.name);
    }
    for (const PatchDescription::File& input : description.inputs) text += "\ninput " + fileText(input, "from");
    for (const PatchDescription::File& output : description.outputs) text += "\noutput " + fileText(output, "to");
    int cable = 0;
    for (const PatchDescription::Cable& c : description.cables) {
        // The destination pin decides the type, and the source pin is asked only when the
        // destination has none, as with an output file. A cable straight from an input file to an
        // output file has no pin at either end and is shown as audio.
        const PinInfo* pin = pinOf(description, c.to);
        if (!pin) pin = pinOf(description, c.from);
        const std::string type = !pin || pin->isAudio() ? "audio" : toString(pin->dataType);
        text += "\ncable " + std::to_string(++cable) + " " + endText(description, c.from) + " -> " +
                endText(description, c.to) + " (" + type + ")";
    }
    return text;
}

}  // namespace ovmhost
