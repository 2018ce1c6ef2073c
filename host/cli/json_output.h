// The JSON documents of --json (docs/json-output.md), written with
// nlohmann-json in the order their members are set.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "ovmhost/module_document.h"

namespace ovmhost::cli {

using Json = nlohmann::ordered_json;

// The running command's document. A command sets its own members;
// addCommand puts "command" and "ok" before them and "warnings" and
// "errors" after them, and prints it.
Json& jsonDocument();

// A plug-in as its description document gives it: {"id", "name",
// "category", "flags", "attributes", "sections", "objects": [{"kind",
// "subtype", "attributes", "pins": [{"index", "name", "direction",
// "datatype", "rate", "default", "metadata", "attributes"}]}]}.
Json pluginJson(const PluginInfo& plugin);

// The document as text, two spaces a level; bytes of a string that are not
// UTF-8 (names come from module files) become U+FFFD.
std::string jsonText(const Json& document);

}  // namespace ovmhost::cli
