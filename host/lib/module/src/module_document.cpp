/*
 * Turns a module's XML description text into a ModuleDocument of plug-ins, their Audio and GUI
 * objects and the pins of each object. loadModuleDocument fetches the text and parseModuleDocument
 * hands it to a DocumentParser, which descends from the root element through plug-ins and objects
 * to pins. Recognised plug-in and pin attributes go into their own fields and others are kept as
 * name and value pairs. The first broken rule throws a ModuleError, so a caller never gets a
 * partial document. The lookup methods search the finished lists in document order, and a pin's
 * range and default are turned into numbers only when asked for.
 */
#include "ovmhost/module_document.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <set>
#include <stdexcept>

#include "ovmhost/document_section.h"
#include "ovmhost/module_error.h"
#include "ovmhost/utf.h"

namespace ovmhost {

// audioRate matters for float pins only, giving 5 with it and 6 without; int and blob pins ignore
// it.
int32_t pinTypeCode(PinDataType type, bool audioRate) noexcept {
    switch (type) {
    case PinDataType::Float: return audioRate ? 5 : 6;
    case PinDataType::Int: return 8;
    case PinDataType::Blob: return 10;
    }
    // Reached only for a value that no case names; 0 differs from every code above.
    return 0;
}

const char* toString(PinDirection direction) noexcept { return direction == PinDirection::Out ? "out" : "in"; }

const char* toString(PinDataType type) noexcept {
    switch (type) {
    case PinDataType::Float: return "float";
    case PinDataType::Int: return "int";
    case PinDataType::Blob: return "blob";
    }
    return "unknown";
}

const char* toString(ObjectKind kind) noexcept { return kind == ObjectKind::Audio ? "Audio" : "GUI"; }

namespace {

// The first match wins. The result is a copy, and nullopt tells a missing attribute from one that
// is present but empty.
std::optional<std::string> findAttribute(const AttributeList& list, std::string_view name) {
    for (const auto& [key, value] : list)
        if (key == name) return value;
    return std::nullopt;
}

// Unlike std::isspace this ignores the locale and is well defined for negative char values.
bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text and must not outlive it; text made only of spaces
// becomes empty.
std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The whole of `text` (spaces around allowed) as a number, or nothing.
std::optional<double> parseNumber(std::string_view text) {
    text = trim(text);
    // std::from_chars takes a leading minus but no plus, so one plus is dropped first: "+5" gives
    // 5, while "+ 5" gives nothing because from_chars skips no spaces.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping early counts as failure too: "12px" yields 12 but leaves end at the p, so it is
    // refused. A value too large for a double comes back as an error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> PinInfo::attribute(std::string_view attributeName) const {
    return findAttribute(otherAttributes, attributeName);
}

// Reads the metadata anew on each call. Missing metadata, a missing comma and a bound that is no
// number all give nullopt, so a caller cannot tell them apart here.
std::optional<PinRange> PinInfo::range() const {
    if (!metadata) return std::nullopt;
    std::string_view text = trim(*metadata);
    // "range 7, 171" and "1,20" give the same two bounds.
    constexpr std::string_view kRangeWord = "range";
    if (text.substr(0, kRangeWord.size()) == kRangeWord) text.remove_prefix(kRangeWord.size());
    // The first comma splits the text. With "range 7, 171" the parts are " 7" and " 171", which
    // parseNumber trims; with "1,2,3" the second part is "2,3", which is no number, so there is no
    // range.
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto low = parseNumber(text.substr(0, comma));
    const auto high = parseNumber(text.substr(comma + 1));
    if (!low || !high) return std::nullopt;
    return PinRange{*low, *high};
}

// nullopt covers both an absent default and one that is not a number; defaultValue itself tells
// which.
std::optional<double> PinInfo::defaultNumber() const {
    if (!defaultValue) return std::nullopt;
    return parseNumber(*defaultValue);
}

std::optional<std::string> ObjectInfo::attribute(std::string_view attributeName) const {
    return findAttribute(attributes, attributeName);
}

// The pointer leads into pins, so it is good only while this object lives and its pins stay
// unchanged. parsePin accepts repeated names, and then the first pin in document order is found.
const PinInfo* ObjectInfo::findPin(std::string_view pinName) const noexcept {
    for (const auto& pin : pins)
        if (pin.name == pinName) return &pin;
    return nullptr;
}

// parsePlugin calls this while it fills objects, to refuse a second section of the same kind; in a
// parsed plug-in at most one candidate can match.
const ObjectInfo* PluginInfo::object(ObjectKind kind) const noexcept {
    for (const auto& candidate : objects)
        if (candidate.kind == kind) return &candidate;
    return nullptr;
}

// Ids are compared exactly, case included. parse() refuses duplicates, so in a parsed document at
// most one plug-in matches.
const PluginInfo* ModuleDocument::findPlugin(std::string_view id) const noexcept {
    for (const auto& plugin : plugins)
        if (plugin.id == id) return &plugin;
    return nullptr;
}

namespace {

// Both count from 1, and the column counts bytes, so a character of several UTF-8 bytes moves it
// by more than one.
struct Position {
    std::size_t line;
    std::size_t column;
};

Position positionOf(std::string_view text, std::size_t offset) {
    Position position{1, 1};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

// Keeps a view of the text and a reference to the path, so both must outlive the parser. Each
// level of the document has its own method, which returns a finished value to the level above.
class DocumentParser {
public:
    DocumentParser(std::string_view text, const std::filesystem::path& file) : text_(text), file_(file) {}

    ModuleDocument parse() {
        pugi::xml_document xml;
        // load_buffer parses its own copy, so `text_` need not outlive the tree.
        const pugi::xml_parse_result parsed =
            xml.load_buffer(text_.data(), text_.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!parsed) {
            // With the encoding fixed to UTF-8 pugixml converts nothing, so the offset counts
            // bytes of text_ and can be looked up there directly.
            const Position at = positionOf(text_, static_cast<std::size_t>(parsed.offset));
            fail(std::string(parsed.description()) + " at line " + std::to_string(at.line) + ", column " +
                 std::to_string(at.column));
        }

        // pugixml itself accepts several top-level elements, so the single root is enforced here.
        pugi::xml_node root;
        for (pugi::xml_node child : xml.children()) {
            if (child.type() != pugi::node_element) continue;
            if (root) fail("more than one root element");
            root = child;
        }
        if (!root) fail("no root element");
        if (std::strcmp(root.name(), "PluginList") != 0)
            fail(std::string("root element is <") + root.name() + ">, not <PluginList>");

        ModuleDocument document;
        document.file = file_;
        std::set<std::string> ids;
        for (pugi::xml_node child : root.children()) {
            // Text between elements is passed over; only an element of another name is an error.
            if (child.type() != pugi::node_element) continue;
            if (std::strcmp(child.name(), "Plugin") != 0)
                fail(where(child) + "unexpected element <" + child.name() + "> in <PluginList>");
            PluginInfo plugin = parsePlugin(child);
            // The set holds its own copy of the id, so the plug-in can still be moved into the
            // document afterwards.
            if (!ids.insert(plugin.id).second) fail(where(child) + "plug-in id \"" + plugin.id + "\" is used twice");
            document.plugins.push_back(std::move(plugin));
        }
        return document;
    }

private:
    // Being noreturn lets a method that returns a value, such as parseFlag, end with a call to it.
    [[noreturn]] void fail(const std::string& detail) const {
        throw ModuleError(file_, ModuleFault::MalformedDocument, detail);
    }

    // Only for a message: the line is counted from the start of the text, so
    // finding it for every element would make parsing quadratic.
    std::string where(pugi::xml_node node) const {
        return "line " + std::to_string(positionOf(text_, static_cast<std::size_t>(node.offset_debug())).line) + ": ";
    }

    // Only the two exact spellings pass: "True", "1" and an empty value are refused.
    bool parseFlag(pugi::xml_node node, pugi::xml_attribute attribute) const {
        const std::string_view value = attribute.value();
        if (value == "true") return true;
        if (value == "false") return false;
        fail(where(node) + "attribute " + attribute.name() + " is \"" + std::string(value) +
             "\", not \"true\" or \"false\"");
    }

    // Attributes come before child elements because the messages about children quote the id.
    PluginInfo parsePlugin(pugi::xml_node node) const {
        PluginInfo plugin;
        bool hasId = false;
        for (pugi::xml_attribute attribute : node.attributes()) {
            const std::string_view name = attribute.name();
            if (name == "id") {
                plugin.id = attribute.value();
                hasId = true;
            } else if (name == "name") {
                plugin.name = attribute.value();
            } else if (name == "category") {
                plugin.category = attribute.value();
            } else if (name == "simdOverwritesBufferEnd") {
                plugin.simdOverwritesBufferEnd = parseFlag(node, attribute);
            } else {
                plugin.otherAttributes.emplace_back(attribute.name(), attribute.value());
            }
        }
        // An empty id is treated like a missing one, since the id is the key for findPlugin and
        // for the duplicate check.
        if (!hasId || plugin.id.empty()) fail(where(node) + "<Plugin> has no id");
        try {
            plugin.id16 = utf8ToUtf16(plugin.id);
        } catch (const std::invalid_argument& error) {
            // The conversion's own exception is turned into a ModuleError, which adds the file and
            // the line.
            fail(where(node) + "plug-in id is not UTF-8: " + error.what());
        }

        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::string_view name = child.name();
            // Stays empty for any other element name, which marks a section to be noted but not
            // parsed.
            std::optional<ObjectKind> kind;
            if (name == "Audio") kind = ObjectKind::Audio;
            if (name == "GUI") kind = ObjectKind::Gui;
            if (!kind) {
                // Only the name is recorded; the content of such a section is not looked at.
                plugin.otherSections.emplace_back(name);
                continue;
            }
            // Tested before parseObject, so a repeated section is refused before its pins are
            // read.
            if (plugin.object(*kind))
                fail(where(child) + "plug-in \"" + plugin.id + "\" has two <" + std::string(name) + "> sections");
            plugin.objects.push_back(parseObject(child, *kind));
        }
        return plugin;
    }

    ObjectInfo parseObject(pugi::xml_node node, ObjectKind kind) const {
        ObjectInfo object;
        object.kind = kind;
        for (pugi::xml_attribute attribute : node.attributes())
            object.attributes.emplace_back(attribute.name(), attribute.value());
        // Counts the Pin elements from 0, inputs and outputs together, so pinIndex equals the
        // pin's position in pins.
        int32_t index = 0;
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            if (std::strcmp(child.name(), "Pin") != 0)
                fail(where(child) + "unexpected element <" + child.name() + "> in <" + node.name() + ">");
            object.pins.push_back(parsePin(child, index++));
        }
        return object;
    }

    // XML attributes may come in any order, so rules that involve a missing attribute or two
    // attributes wait until the loop is done.
    PinInfo parsePin(pugi::xml_node node, int32_t index) const {
        PinInfo pin;
        pin.pinIndex = index;
        bool hasType = false;
        // A call does not come back, because fail throws; the assignments after a failed
        // comparison are therefore not reached.
        const auto failPin = [&](const std::string& detail) {
            fail(where(node) + "pin " + std::to_string(index) + ": " + detail);
        };
        for (pugi::xml_attribute attribute : node.attributes()) {
            const std::string_view name = attribute.name();
            const std::string_view value = attribute.value();
            if (name == "name") {
                pin.name = value;
            } else if (name == "datatype") {
                if (value == "float") pin.dataType = PinDataType::Float;
                else if (value == "int") pin.dataType = PinDataType::Int;
                else if (value == "blob") pin.dataType = PinDataType::Blob;
                else failPin("unknown datatype \"" + std::string(value) + "\"");
                // The field alone cannot show whether the document gave a type, hence the separate
                // flag. A missing direction is no error and leaves the field at its initial value.
                hasType = true;
            } else if (name == "direction") {
                if (value == "in") pin.direction = PinDirection::In;
                else if (value == "out") pin.direction = PinDirection::Out;
                else failPin("unknown direction \"" + std::string(value) + "\"");
            } else if (name == "rate") {
                // "audio" is the only rate accepted, so a rate that is set at all means an audio
                // pin.
                if (value != "audio") failPin("unknown rate \"" + std::string(value) + "\"");
                pin.rate = std::string(value);
            } else if (name == "default") {
                pin.defaultValue = std::string(value);
            } else if (name == "metadata") {
                pin.metadata = std::string(value);
            } else {
                pin.otherAttributes.emplace_back(name, value);
            }
        }
        if (!hasType) failPin("no datatype");
        // The rate may stand before the datatype, as in rate="audio" datatype="int", so the pair
        // can be judged only here.
        if (pin.rate && pin.dataType != PinDataType::Float) failPin("only float pins carry audio");
        return pin;
    }

    std::string_view text_;
    const std::filesystem::path& file_;
};

}  // namespace

// The path is not opened here; it serves the messages and the document's file field.
ModuleDocument parseModuleDocument(std::string_view text, const std::filesystem::path& file) {
    return DocumentParser(text, file).parse();
}

// A temporary returned by readDocumentSection lives until the end of the full expression, so the
// parser's view of it holds for the whole parse.
ModuleDocument loadModuleDocument(const std::filesystem::path& moduleFile) {
    return parseModuleDocument(readDocumentSection(moduleFile), moduleFile);
}

}  // namespace ovmhost
