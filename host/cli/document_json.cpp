/*
 * Turns a plug-in's parsed description into JSON, working from the inside out: pluginJson walks
 * the objects, pinJson builds each of their pins, and the two small helpers cover attribute lists
 * and optional values. Nothing here prints or touches the running command's document; the caller
 * places the result.
 */
#include "json_output.h"

namespace ovmhost::cli {

namespace {

// Members keep the list's order. A name that occurs twice keeps its first place but takes the last
// value. An empty list gives {}, not null.
Json attributesJson(const AttributeList& attributes) {
    Json object = Json::object();
    for (const auto& [name, value] : attributes) object[name] = value;
    return object;
}

// An absent value becomes null instead of a missing member, so every pin has the same eight
// members.
template <class Optional>
Json optionalJson(const Optional& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json pinJson(const PinInfo& pin) {
    return Json{{"index", pin.pinIndex},
                {"name", pin.name},
                {"direction", toString(pin.direction)},
                {"datatype", toString(pin.dataType)},
                {"rate", optionalJson(pin.rate)},
                {"default", optionalJson(pin.defaultValue)},
                {"metadata", optionalJson(pin.metadata)},
                {"attributes", attributesJson(pin.otherAttributes)}};
}

}  // namespace

Json pluginJson(const PluginInfo& plugin) {
    Json objects = Json::array();
    for (const ObjectInfo& object : plugin.objects) {
        Json pins = Json::array();
        for (const PinInfo& pin : object.pins) pins.push_back(pinJson(pin));
        objects.push_back(Json{{"kind", toString(object.kind)},
                               {"subtype", object.subtype()},
                               {"attributes", attributesJson(object.attributes)},
                               {"pins", std::move(pins)}});
    }
    return Json{{"id", plugin.id},
                {"name", plugin.name},
                {"category", plugin.category},
                {"flags", Json{{"simdOverwritesBufferEnd", plugin.simdOverwritesBufferEnd}}},
                {"attributes", attributesJson(plugin.otherAttributes)},
                {"sections", plugin.otherSections},
                {"objects", std::move(objects)}};
}

}  // namespace ovmhost::cli
