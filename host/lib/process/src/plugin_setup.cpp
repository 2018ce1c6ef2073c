/*
 * Turns PIN=VALUE texts and the defaults in a plug-in's description into typed control values.
 * parsePinSetting splits one text, findAudioPlugin picks a plug-in that has an Audio object, and
 * planControls lays the settings over the defaults, using the two number parsers for both. Input
 * that cannot be used ends in a ProcessError whose message lists the valid choices where that
 * helps, while a value outside its documented range only adds a warning to the plan.
 */
#include "ovmhost/plugin_setup.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <sstream>

#include "ovmhost/process_error.h"

namespace ovmhost {

namespace {

// The result is a view into the caller's characters, so it lasts no longer than they do; text that
// is all blanks comes back empty.
std::string_view trimmed(std::string_view text) noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Decides which pins get an entry in the plan. With blobs kept out, assign and typeName can treat
// whatever is not an int as a float.
bool isControlInput(const PinInfo& pin) noexcept {
    return !pin.isAudio() && pin.direction == PinDirection::In && pin.dataType != PinDataType::Blob;
}

std::vector<std::string> settableNames(const ObjectInfo& object) {
    std::vector<std::string> names;
    for (const PinInfo& pin : object.pins)
        if (isControlInput(pin)) names.push_back(pin.name);
    return names;
}

// Parses `text` into `value` by the pin's type; false when it does not parse.
bool assign(ControlValue& value, std::string_view text) {
    // The value is written only after a successful parse, so on failure it keeps what it held
    // before.
    if (value.dataType == PinDataType::Int) {
        const auto parsed = parseIntValue(text);
        if (!parsed) return false;
        value.intValue = *parsed;
    } else {
        const auto parsed = parseFloatValue(text);
        if (!parsed) return false;
        value.floatValue = *parsed;
    }
    return true;
}

std::string typeName(PinDataType type) { return type == PinDataType::Int ? "an int" : "a float"; }

std::string numberText(double number) {
    // A stream's default precision is six significant digits, so 0.1 prints as 0.1 but 1234567 as
    // 1.23457e+06. That suits the range limits in warnings; ControlValue::text keeps full
    // precision.
    std::ostringstream out;
    out << number;
    return out.str();
}

}  // namespace

PinSetting parsePinSetting(std::string_view text) {
    // Splitting at the last '=' lets a pin name contain one: "A=B=2" sets pin "A=B" to "2".
    const std::size_t equals = text.rfind('=');
    if (equals == std::string_view::npos)
        throw ProcessError("--set " + inQuotes(text) + ": expected PIN=VALUE, e.g. --set \"Pitch kHz=2.5\"");
    // Only the name is trimmed here, as the number parsers trim the value themselves. An empty
    // value passes this point and is refused when planControls assigns it.
    PinSetting setting{std::string(trimmed(text.substr(0, equals))), std::string(text.substr(equals + 1))};
    if (setting.pinName.empty())
        throw ProcessError("--set " + inQuotes(text) + ": no pin name before '='");
    return setting;
}

std::string ControlValue::text() const {
    if (dataType == PinDataType::Int) return std::to_string(intValue);
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same float,
    // which fits easily in 32 characters. It adds no terminator, so the length comes from
    // result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, floatValue);
    return std::string(buffer, result.ptr);
}

std::optional<int32_t> parseIntValue(std::string_view text) {
    text = trimmed(text);
    // from_chars does not accept a leading plus sign, so "+5" would fail without this.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parse must use up the whole text: "2.5" stops at the point and is refused, as is "12x".
    // A number too large for int32_t, such as 3000000000, sets error instead of wrapping.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<float> parseFloatValue(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float value = 0.0f;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars also reads "inf" and "nan" as floats, so the isfinite test is what keeps them out
    // of the plan.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

const PluginInfo& findAudioPlugin(const ModuleDocument& document, std::string_view pluginId) {
    // The plug-in returned is a reference obtained from the document, so the document has to
    // outlive its use.
    const PluginInfo* plugin = document.findPlugin(pluginId);
    if (!plugin) {
        std::vector<std::string> ids;
        for (const PluginInfo& p : document.plugins) ids.push_back(p.id);
        std::string message = "no plug-in " + inQuotes(pluginId) + " in " + document.file.string();
        message += ids.empty() ? ", which describes no plug-ins" : "; its plug-ins are " + quotedList(ids);
        throw ProcessError(message);
    }
    if (!plugin->audio())
        throw ProcessError("plug-in " + inQuotes(pluginId) + " has no Audio object (it is not an audio plug-in), so "
                           "it cannot process sound");
    return *plugin;
}

// Works in passes: defaults first, then settings, then the defaults that were bad and never
// replaced, and last the ranges. The plug-in must have an Audio object, which findAudioPlugin
// establishes; it is dereferenced here without a test.
ControlPlan planControls(const PluginInfo& plugin, const std::vector<PinSetting>& settings) {
    const ObjectInfo& audio = *plugin.audio();
    ControlPlan plan;
    // Parallel to plan.values, so that nothing below searches the pins again.
    std::vector<const PinInfo*> pins;
    std::vector<bool> badDefault;  // only fatal for pins that are not set
    // Maps a pin's index to its place in plan.values, with SIZE_MAX for pins that are not control
    // inputs. If pins 0 and 1 are audio and 2 and 3 are controls, entries 2 and 3 hold 0 and 1.
    // This relies on each pinIndex being below the number of pins.
    std::vector<std::size_t> valueOfPin(audio.pins.size(), SIZE_MAX);
    for (const PinInfo& pin : audio.pins) {
        if (!isControlInput(pin)) continue;
        ControlValue value;
        value.pinIndex = pin.pinIndex;
        value.pinName = pin.name;
        value.dataType = pin.dataType;
        // A pin without a default does not count as bad. The verdict is only noted, since a
        // setting may still replace the default.
        badDefault.push_back(pin.defaultValue && !assign(value, *pin.defaultValue));
        valueOfPin[static_cast<std::size_t>(pin.pinIndex)] = plan.values.size();
        plan.values.push_back(value);
        pins.push_back(&pin);
    }

    std::vector<bool> overridden(plan.values.size(), false);
    // Settings apply in the order given, so when a pin is named twice the later value stands.
    for (const PinSetting& setting : settings) {
        const PinInfo* pin = audio.findPin(setting.pinName);
        if (!pin) {
            const auto names = settableNames(audio);
            throw ProcessError("plug-in " + inQuotes(plugin.id) + " has no pin " + inQuotes(setting.pinName) +
                               (names.empty() ? "; it has no pins that can be set"
                                              : "; the pins that can be set are " + quotedList(names)));
        }
        if (!isControlInput(*pin)) {
            const auto names = settableNames(audio);
            throw ProcessError("pin " + inQuotes(pin->name) + " of " + inQuotes(plugin.id) + " is " +
                               (pin->isAudio() ? "an audio pin" : pin->direction == PinDirection::Out ? "an output"
                                                                                                       : "a blob pin") +
                               "; only control inputs can be set" +
                               (names.empty() ? std::string() : ": " + quotedList(names)));
        }
        // The check above has ruled out pins whose entry is SIZE_MAX, so this index is valid.
        const std::size_t i = valueOfPin[static_cast<std::size_t>(pin->pinIndex)];
        if (!assign(plan.values[i], setting.valueText))
            throw ProcessError("pin " + inQuotes(pin->name) + " takes " + typeName(pin->dataType) + " value; " +
                               inQuotes(setting.valueText) + " is not one");
        overridden[i] = true;
    }

    for (std::size_t i = 0; i < plan.values.size(); ++i) {
        const ControlValue& value = plan.values[i];
        if (badDefault[i] && !overridden[i])
            throw ProcessError("the document gives pin " + inQuotes(value.pinName) + " the default " +
                               inQuotes(*pins[i]->defaultValue) + ", which is not " + typeName(value.dataType) +
                               " value; set the pin with --set \"" + value.pinName + "=VALUE\"");
    }

    // Runs on the final values, so a default that was replaced draws no warning but one still in
    // force can. Both limits are inclusive: for a range of 0 to 10, 10 passes and 10.5 warns.
    for (std::size_t i = 0; i < plan.values.size(); ++i) {
        const ControlValue& value = plan.values[i];
        const auto range = pins[i]->range();
        if (!range) continue;
        const double number = value.number();
        if (number < range->low || number > range->high)
            plan.warnings.push_back("pin " + inQuotes(value.pinName) + " is set to " + value.text() +
                                    ", outside its documented range " + numberText(range->low) + " to " +
                                    numberText(range->high) + "; the value is sent as it is");
    }
    return plan;
}

// The pointer leads into plan.values, so it is good only while the plan lives and that vector is
// not changed; null means no such control.
const ControlValue* findControl(const ControlPlan& plan, std::string_view pinName) noexcept {
    for (const ControlValue& value : plan.values)
        if (value.pinName == pinName) return &value;
    return nullptr;
}

}  // namespace ovmhost
