// ovmhost info MODULE.ovm
//
// Prints the module's description document (plug-ins, their objects and pins
// in index order) and the factory's build information, then checks the
// document against the factory: every documented object must be created
// under its subtype, and no undocumented one may be. The document is read
// from the file without running the module; loading and creating run in a
// child process, so a module that crashes is reported, not fatal.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "json_output.h"
#include "ovmhost/document_section.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_check.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "ovmhost/quoting.h"
#include "ovmhost/terminal.h"

namespace ovmhost::cli {

namespace {

constexpr const char* kCommand = "info";


// Pairs are separated by one space, in the list's order. An empty list gives an empty text, so
// callers test for that first and leave the part out or print a dash.
std::string attributeText(const AttributeList& attributes) {
    std::string text;
    for (const auto& [name, value] : attributes) {
        if (!text.empty()) text += ' ';
        text += name + "=" + inQuotes(value);
    }
    return text;
}

void printObject(std::ostream& out, const ObjectInfo& object) {
    out << "  " << toString(object.kind) << " object (subtype " << object.subtype() << ")";
    if (!object.attributes.empty()) out << ", " << attributeText(object.attributes);
    out << ", " << object.pins.size() << (object.pins.size() == 1 ? " pin" : " pins") << '\n';
    // Without pins there would be a table of headings only, so the summary line stands alone.
    if (object.pins.empty()) return;

    std::vector<std::vector<std::string>> rows{
        {"index", "name", "direction", "datatype", "rate", "default", "metadata", "other"}};
    for (const PinInfo& pin : object.pins) {
        // The cells must follow the order of the heading row above, because printTable only sees
        // text. A dash stands for an absent value; a control pin, for example, has no rate.
        rows.push_back({std::to_string(pin.pinIndex), inQuotes(pin.name), toString(pin.direction),
                        toString(pin.dataType), pin.rate.value_or("-"),
                        pin.defaultValue ? inQuotes(*pin.defaultValue) : "-",
                        pin.metadata ? inQuotes(*pin.metadata) : "-",
                        pin.otherAttributes.empty() ? "-" : attributeText(pin.otherAttributes)});
    }
    printTable(out, "    ", rows);
}

void printDocument(std::ostream& out, const ModuleDocument& document) {
    out << "Module " << document.file.string() << ": " << document.plugins.size()
        << (document.plugins.size() == 1 ? " plug-in" : " plug-ins") << '\n';
    for (const PluginInfo& plugin : document.plugins) {
        out << '\n' << "Plug-in " << inQuotes(plugin.id) << '\n';
        out << "  name:       " << inQuotes(plugin.name) << '\n';
        out << "  category:   " << inQuotes(plugin.category) << '\n';
        out << "  flags:      " << (plugin.simdOverwritesBufferEnd ? "simdOverwritesBufferEnd" : "none") << '\n';
        if (!plugin.otherAttributes.empty()) out << "  attributes: " << attributeText(plugin.otherAttributes) << '\n';
        for (const std::string& section : plugin.otherSections)
            out << "  section:    " << section << " (no object)" << '\n';
        for (const ObjectInfo& object : plugin.objects) printObject(out, object);
    }
}

// What the module's process hands back: its factory's build information and
// the cross-check, as JSON text behind its length. A module that scribbles
// over it makes text that does not parse, which is reported as such.
constexpr std::size_t kHandBackBytes = std::size_t{16} << 20;

// The layout both processes agree on at the start of the shared memory. The text begins at `text`
// and runs on past the declared single element to the end of the memory, so its capacity comes
// from offsetof and not from sizeof. It has no terminating zero; only `length` says where it ends.
struct HandedBack {
    uint32_t length;
    char text[1];
};

// In the module's process: loads the module, asks its build information
// and checks its objects. {"factory": {...}, "checks": [...], "failures":
// [...]}, or {"error": "..."} when the module cannot be loaded.
Json checkModule(const std::string& moduleFile, const ModuleDocument& document) {
    // Only a ModuleError becomes an "error" document. Any other exception leaves this function and
    // the child's body, and is reported by runIsolated.
    try {
        // The module has to outlive every use of its factory below, so it stays in scope until the
        // results have been built.
        const LoadedModule module(moduleFile);
        const BuildInformation build = queryBuildInformation(module.factory());
        Json result;
        result["factory"] = Json{{"build_information", build.text},
                                 {"framework_version", build.frameworkVersion},
                                 {"result", build.result}};
        Json checks = Json::array();
        Json failures = Json::array();
        // A bad answer is recorded as a failure but does not stop the run; the object and pin
        // checks still follow. It has no entry in "checks", so it shows up only as a failure
        // message.
        if (build.result != ulma::MP_RESULT_OK)
            failures.push_back("getBuildInformation answered " + std::to_string(build.result) + " instead of 0");
        // A failed check goes into both lists: "checks" is what gets printed and put in the JSON
        // document, "failures" is what gets reported and decides the exit status.
        const auto add = [&](bool passed, const std::string& description) {
            checks.push_back(Json{{"passed", passed}, {"description", description}});
            if (!passed) failures.push_back(description);
        };
        for (const ObjectCheck& check : checkModuleObjects(module.factory(), document))
            add(check.passed(), check.describe());
        for (const PinCheck& check : checkAudioPins(module.factory(), document)) add(check.passed(), check.describe());
        result["checks"] = std::move(checks);
        result["failures"] = std::move(failures);
        return result;
    } catch (const ModuleError& error) {
        // An ordinary load failure travels back as data: the child still ends with kExitOk, and
        // runInfo finds the "error" member and reports it from the parent.
        return Json{{"error", error.what()}};
    }
}

// The values come from the module's process, so a member of the wrong type makes get throw a
// Json::exception, which runInfo catches around this call. The same holds for printChecks.
void printFactory(const Json& factory) {
    humanOutput() << '\n'
                  << "Factory" << '\n'
                  << "  build information: " << factory["build_information"].get<std::string>() << '\n'
                  << "  framework version: " << factory["framework_version"].get<int32_t>() << '\n';
}

void printChecks(const Json& checks) {
    const bool colour = colourWanted(STDOUT_FILENO);
    humanOutput() << '\n' << "Cross-check" << '\n';
    for (const Json& check : checks) {
        const bool passed = check["passed"].get<bool>();
        // "ok" is padded to the six letters of "FAILED" so that the descriptions line up.
        humanOutput() << "  " << painted(colour, passed ? sgr::kGreen : sgr::kRed, passed ? "ok    " : "FAILED")
                      << "  " << check["description"].get<std::string>() << '\n';
    }
    humanOutput().flush();
}

// Goes from what needs no module code to what does: read and print the document, stop early for a
// Windows module, then run the factory check in a child and read its results here. The JSON
// document is filled along the way, so a failure in a later step still leaves the earlier members
// in it.
int runInfo(const std::string& moduleFile) {
    Json& json = jsonDocument();
    json["module"] = moduleFile;
    ModuleDocument document;
    try {
        // Only read from the file: nothing of the module runs yet.
        document = loadModuleDocument(moduleFile);
    } catch (const ModuleError& error) {
        reportFailure(kCommand, error.what());
        return kExitFailure;
    }
    printDocument(humanOutput(), document);
    Json plugins = Json::array();
    for (const PluginInfo& plugin : document.plugins) plugins.push_back(pluginJson(plugin));
    json["plugins"] = std::move(plugins);
    try {
        // A module this host cannot load is no failure: the document has been shown, so the
        // command answers kExitOk. The JSON then has "note" but neither "factory" nor "checks".
        if (const auto windows = windowsModuleDescription(moduleFile)) {
            const std::string note = *windows + " cannot be loaded on this host";
            humanOutput() << '\n' << "Factory" << '\n' << "  not checked: " << note << std::endl;
            json["loadable"] = false;
            json["note"] = note;
            return kExitOk;
        }
    } catch (const ModuleError& error) {
        reportFailure(kCommand, error.what());
        return kExitFailure;
    }
    json["loadable"] = true;
    // Set before the child runs, so that both members are present even when it crashes or its
    // results cannot be read.
    json["factory"] = nullptr;
    json["checks"] = Json::array();

    // The module's own code runs from here on, in a child process.
    SharedMemory handBack(kHandBackBytes);
    auto* const handed = static_cast<HandedBack*>(handBack.data());
    // The length field takes the first 4 bytes, which leaves 16777216 - 4 = 16777212 for the text.
    const std::size_t room = kHandBackBytes - offsetof(HandedBack, text);
    const int status = runIsolated(kCommand, moduleFile, [&](ChildActivity& activity) {
        activity.set("loading the module and checking its factory");
        const std::string text = jsonText(checkModule(moduleFile, document));
        activity.set("handing back the cross-check");
        // Must come before the copy, which would otherwise run past the end of the shared memory.
        if (text.size() > room) {
            reportFailure(kCommand, moduleFile + ": the cross-check's results exceed " +
                                        std::to_string(kHandBackBytes >> 20) + " MiB");
            return kExitFailure;
        }
        std::memcpy(handed->text, text.data(), text.size());
        handed->length = static_cast<uint32_t>(text.size());
        return kExitOk;
    });
    // The failure has already been reported, by the body or by runIsolated, and the shared memory
    // may hold nothing usable.
    if (status != kExitOk) return status;

    Json result;
    try {
        // The module's code ran with this memory mapped and may have overwritten the length, so it
        // is limited to the room there is. A length of 4294967295, for example, reads 16777212
        // bytes and no further.
        result = Json::parse(std::string_view(handed->text, std::min<std::size_t>(handed->length, room)));
        if (result.contains("error")) {
            reportFailure(kCommand, result["error"].get<std::string>());
            return kExitFailure;
        }
        printFactory(result["factory"]);
        printChecks(result["checks"]);
        // Copied only after printing has succeeded, so results with members of the wrong type
        // leave the null and the empty array set earlier.
        json["factory"] = result["factory"];
        json["checks"] = result["checks"];
        // Each failure gets its own message, and a single one is enough for kExitFailure. A wrong
        // build result and one failed check, for example, give two messages.
        for (const Json& failure : result["failures"])
            reportFailure(kCommand, moduleFile + ": " + failure.get<std::string>());
        return result["failures"].empty() ? kExitOk : kExitFailure;
    } catch (const Json::exception& error) {
        reportFailure(kCommand, moduleFile + ": the module's process handed back no readable cross-check (" +
                                    error.what() + ")");
        return kExitFailure;
    }
}

}  // namespace

void addInfoCommand(CLI::App& app) {
    // Shared because parsing happens after this function has returned: the option writes into the
    // string, and the action's copy of the pointer keeps it alive until it is read.
    auto moduleFile = std::make_shared<std::string>();
    CLI::App* command = addCommand(
        app, kCommand,
        "Print a module's plug-ins and their pins from its description document, then check the document "
        "against the module's factory.",
        "ovmhost info build/ovm/Tapwell.ovm", [moduleFile] { return runInfo(*moduleFile); });
    command->add_option("module", *moduleFile, "The module file (.ovm)")->required();
    addJsonFlag(command);
}

}  // namespace ovmhost::cli
