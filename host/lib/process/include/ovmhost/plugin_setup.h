// From the command line to what a plug-in object is given: the plug-in
// picked by its document id, and the value each control input starts with
// (the document's default, or a --set override parsed by the pin's type).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovmhost/module_document.h"

namespace ovmhost {

// One "PIN=VALUE" from the command line, split at its last '=' (pin names
// may hold spaces: "Pitch kHz=2.5").
struct PinSetting {
    std::string pinName;
    std::string valueText;
};

// Throws ProcessError for text without '=' or with an empty pin name.
PinSetting parsePinSetting(std::string_view text);

// The value a control input is sent in a value event (kind 100): four bytes,
// an int32 or a float as the pin's data type says.
struct ControlValue {
    int32_t pinIndex = 0;
    std::string pinName;
    PinDataType dataType = PinDataType::Float;
    int32_t intValue = 0;
    float floatValue = 0.0f;

    // The value as a number, whatever its type.
    double number() const noexcept { return dataType == PinDataType::Int ? intValue : floatValue; }
    // The value as the user would write it: "171", "2.5".
    std::string text() const;
};

// Strict parsing by data type: the whole text (surrounding blanks allowed)
// must be an int32 in decimal for int pins, a finite number for float pins.
std::optional<int32_t> parseIntValue(std::string_view text);
std::optional<float> parseFloatValue(std::string_view text);

// The plug-in with that id which has an Audio object. Throws ProcessError
// naming the ids the document has, or saying that the plug-in has no Audio
// object.
const PluginInfo& findAudioPlugin(const ModuleDocument& document, std::string_view pluginId);

struct ControlPlan {
    std::vector<ControlValue> values;   // every control input, in pin order
    std::vector<std::string> warnings;  // e.g. a value outside the documented range (still sent)
};

// Every control input of the plug-in's Audio object at its document default
// (zero when the document gives none), then each setting applied in order
// (a later one for the same pin wins). Throws ProcessError for an unknown
// pin name (listing the names that can be set), a pin that is not a control
// input, a value that does not parse as the pin's type, or a document
// default that does not parse for a pin that is not set. A value outside
// the pin's documented range is a warning, and is still sent.
ControlPlan planControls(const PluginInfo& plugin, const std::vector<PinSetting>& settings);

// The value planned for the pin of that name, or null.
const ControlValue* findControl(const ControlPlan& plan, std::string_view pinName) noexcept;


}  // namespace ovmhost
