// A module's description document: its plug-ins, their objects and pins.
//
//   ModuleDocument doc = loadModuleDocument("build/ovm/Tapwell.ovm");
//   const PluginInfo* lowpass = doc.findPlugin("Orvo Sinc Lowpass Filter");
//   const PinInfo* taps = lowpass->audio()->findPin("Taps");
//   taps->pinIndex;            // 2, the index used in pin operations and events
//   taps->defaultValue;        // "171"
//   taps->range();             // {7, 171} from metadata "range 7, 171"
//   lowpass->simdOverwritesBufferEnd;  // leave three samples behind each output buffer
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ulma/factory.h"

namespace ovmhost {

// Attributes in document order, as written.
using AttributeList = std::vector<std::pair<std::string, std::string>>;

enum class PinDirection { In, Out };
enum class PinDataType { Float, Int, Blob };

// The type code a pin of this kind answers: 5 audio, 6 float, 8 int, 10 blob.
int32_t pinTypeCode(PinDataType type, bool audioRate) noexcept;
const char* toString(PinDirection direction) noexcept;  // "in", "out"
const char* toString(PinDataType type) noexcept;        // "float", "int", "blob"

// Lower and upper bound given by a pin's metadata.
struct PinRange {
    double low;
    double high;
};

struct PinInfo {
    int32_t pinIndex = 0;  // position among the section's Pin elements, from 0
    std::string name;      // may be empty
    PinDirection direction = PinDirection::In;
    PinDataType dataType = PinDataType::Float;
    std::optional<std::string> rate;          // "audio" on audio pins, absent on control pins
    std::optional<std::string> defaultValue;  // as text
    std::optional<std::string> metadata;      // as text, e.g. "1,20" or "range 7, 171"
    AttributeList otherAttributes;            // e.g. private="true", hostConnect="PatchCables"

    bool isAudio() const noexcept { return rate.has_value(); }
    int32_t typeCode() const noexcept { return pinTypeCode(dataType, isAudio()); }
    // The value of another attribute, or nothing.
    std::optional<std::string> attribute(std::string_view attributeName) const;
    // The bounds in `metadata` when it holds two numbers: "1,20" and
    // "range 7, 171" both qualify; anything else gives nothing.
    std::optional<PinRange> range() const;
    // `defaultValue` as a number when it is one.
    std::optional<double> defaultNumber() const;
};

enum class ObjectKind { Audio, Gui };
const char* toString(ObjectKind kind) noexcept;  // "Audio", "GUI"

// The factory subtype that creates an object of this kind: 0 Audio, 2 GUI.
constexpr int32_t subtypeOf(ObjectKind kind) noexcept {
    return kind == ObjectKind::Audio ? ulma::PLUGIN_SUBTYPE_AUDIO : ulma::PLUGIN_SUBTYPE_GUI;
}

// One object of a plug-in: the section that lists its pins.
struct ObjectInfo {
    ObjectKind kind = ObjectKind::Audio;
    AttributeList attributes;  // e.g. graphicsApi="UlmaGui"
    std::vector<PinInfo> pins; // in index order

    int32_t subtype() const noexcept { return subtypeOf(kind); }
    std::optional<std::string> attribute(std::string_view attributeName) const;
    // The first pin of that name, or null.
    const PinInfo* findPin(std::string_view pinName) const noexcept;
};

struct PluginInfo {
    std::string id;       // as in the document (UTF-8)
    std::u16string id16;  // the same, as the factory is asked for it
    std::string name;
    std::string category;
    // The plug-in may store up to three samples past the end of the block in
    // each output buffer, so the host must leave room behind every buffer.
    bool simdOverwritesBufferEnd = false;
    AttributeList otherAttributes;          // attributes beyond id, name, category and the flag
    std::vector<std::string> otherSections; // child elements with no object, e.g. "Controller"
    std::vector<ObjectInfo> objects;        // Audio and GUI sections, in document order

    const ObjectInfo* object(ObjectKind kind) const noexcept;
    const ObjectInfo* audio() const noexcept { return object(ObjectKind::Audio); }
    const ObjectInfo* gui() const noexcept { return object(ObjectKind::Gui); }
};

struct ModuleDocument {
    std::filesystem::path file;       // the module file it came from
    std::vector<PluginInfo> plugins;  // in document order

    const PluginInfo* findPlugin(std::string_view id) const noexcept;
};

// Parses document text. Throws ModuleError (MalformedDocument) naming
// `file`, the position and the fault for text that is not well-formed XML,
// and for a document that is not a plug-in list: a root other than
// PluginList, a Plugin without id or with an id used twice, two Audio or two
// GUI sections in one plug-in, a Pin without a known datatype, an unknown
// direction or rate, or a flag other than "true" or "false".
ModuleDocument parseModuleDocument(std::string_view text, const std::filesystem::path& file);

// readDocumentSection and parseModuleDocument together.
ModuleDocument loadModuleDocument(const std::filesystem::path& moduleFile);

}  // namespace ovmhost
