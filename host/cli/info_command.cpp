// ovmhost info MODULE.ovm
//
// Prints the module's description document (plug-ins, their objects and pins
// in index order) and the factory's build information, then checks the
// document against the factory: every documented object must be created
// under its subtype, and no undocumented one may be. The document is read
// from the file without running the module; loading and creating run in a
// child process, so a module that crashes is reported, not fatal.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "ovmhost/document_section.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_check.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "ovmhost/quoting.h"

namespace ovmhost::cli {

namespace {

constexpr const char* kCommand = "info";


std::string attributeText(const AttributeList& attributes) {
    std::string text;
    for (const auto& [name, value] : attributes) {
        if (!text.empty()) text += ' ';
        text += name + "=" + inQuotes(value);
    }
    return text;
}

// Rows of cells printed with each column as wide as its widest cell.
void printTable(std::ostream& out, const std::string& indent, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line = indent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    }
}

void printObject(std::ostream& out, const ObjectInfo& object) {
    out << "  " << toString(object.kind) << " object (subtype " << object.subtype() << ")";
    if (!object.attributes.empty()) out << ", " << attributeText(object.attributes);
    out << ", " << object.pins.size() << (object.pins.size() == 1 ? " pin" : " pins") << '\n';
    if (object.pins.empty()) return;

    std::vector<std::vector<std::string>> rows{
        {"index", "name", "direction", "datatype", "rate", "default", "metadata", "other"}};
    for (const PinInfo& pin : object.pins) {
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

// Loads the module, prints its build information and checks its objects.
int checkModule(const std::string& moduleFile, const ModuleDocument& document) {
    try {
        const LoadedModule module(moduleFile);
        const BuildInformation build = queryBuildInformation(module.factory());
        std::cout << '\n'
                  << "Factory" << '\n'
                  << "  build information: " << build.text << '\n'
                  << "  framework version: " << build.frameworkVersion << '\n';

        std::vector<std::string> failures;
        if (build.result != ulma::MP_RESULT_OK)
            failures.push_back("getBuildInformation answered " + std::to_string(build.result) + " instead of 0");

        std::cout << '\n' << "Cross-check" << '\n';
        for (const ObjectCheck& check : checkModuleObjects(module.factory(), document)) {
            std::cout << "  " << (check.passed() ? "ok      " : "FAILED  ") << check.describe() << '\n';
            if (!check.passed()) failures.push_back(check.describe());
        }
        for (const PinCheck& check : checkAudioPins(module.factory(), document)) {
            std::cout << "  " << (check.passed() ? "ok      " : "FAILED  ") << check.describe() << '\n';
            if (!check.passed()) failures.push_back(check.describe());
        }
        std::cout.flush();
        for (const std::string& failure : failures) reportFailure(kCommand, moduleFile + ": " + failure);
        return failures.empty() ? kExitOk : kExitFailure;
    } catch (const ModuleError& error) {
        std::cout.flush();
        reportFailure(kCommand, error.what());
        return kExitFailure;
    }
}

int runInfo(const std::string& moduleFile) {
    ModuleDocument document;
    try {
        // Only read from the file: nothing of the module runs yet.
        document = loadModuleDocument(moduleFile);
    } catch (const ModuleError& error) {
        reportFailure(kCommand, error.what());
        return kExitFailure;
    }
    printDocument(std::cout, document);
    try {
        if (const auto windows = windowsModuleDescription(moduleFile)) {
            std::cout << '\n' << "Factory" << '\n'
                      << "  not checked: " << *windows << " cannot be loaded on this host" << std::endl;
            return kExitOk;
        }
    } catch (const ModuleError& error) {
        reportFailure(kCommand, error.what());
        return kExitFailure;
    }
    // The module's own code runs from here on, in a child process.
    return runIsolated(kCommand, moduleFile, [&](ChildActivity& activity) {
        activity.set("loading the module and checking its factory");
        return checkModule(moduleFile, document);
    });
}

}  // namespace

void addInfoCommand(CLI::App& app) {
    auto moduleFile = std::make_shared<std::string>();
    CLI::App* command = addCommand(
        app, kCommand,
        "Print a module's plug-ins and their pins from its description document, then check the document "
        "against the module's factory.",
        "ovmhost info build/ovm/Tapwell.ovm", [moduleFile] { return runInfo(*moduleFile); });
    command->add_option("module", *moduleFile, "The module file (.ovm)")->required();
}

}  // namespace ovmhost::cli
