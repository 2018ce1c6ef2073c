// ovmhost list [PATH...] [--plugin ID] [--ids | --pins | --json]
//
// Scans folders, recursing, for module files (*.ovm) and prints one line per
// plug-in: its id, name and category, the module's path and the kinds of
// object it has. Each document is read from the file, without loading or
// running the module, so a scan is quick and safe on any file; a file that
// is no module, or has no readable document, is reported on its own line
// and the scan goes on. With no PATH the folders of OVM_PATH are scanned.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "json_output.h"
#include "ovmhost/document_section.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "ovmhost/quoting.h"

namespace ovmhost::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCommand = "list";
constexpr const char* kSearchPathVariable = "OVM_PATH";

struct ListArguments {
    std::vector<std::string> paths;
    std::string plugin;
    bool ids = false;
    bool pins = false;
};

struct ModuleFound {
    fs::path file;
    ModuleDocument document;
    std::optional<std::string> notLoadable;  // why this host cannot load it, e.g. it is a Windows DLL
};

struct Scan {
    std::vector<ModuleFound> modules;
    std::vector<std::pair<fs::path, std::string>> badFiles;  // the file, and what is wrong
};

bool isModuleName(const fs::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".ovm";
}

void bad(Scan& scan, const fs::path& file, const std::string& fault) {
    reportFailure(kCommand, file.string() + ": " + fault);
    scan.badFiles.emplace_back(file, fault);
}

// A module file named on the line, or found in a folder.
void readModule(Scan& scan, const fs::path& file) {
    try {
        ModuleFound found{file, loadModuleDocument(file), notLoadableHere(file)};
        scan.modules.push_back(std::move(found));
    } catch (const ModuleError& error) {
        reportFailure(kCommand, error.what());
        scan.badFiles.emplace_back(file, std::string(faultName(error.fault())) +
                                             (error.detail().empty() ? "" : ": " + error.detail()));
    }
}

// Every *.ovm under `folder`, in path order. Symbolic links to folders are
// not followed, so a link back up cannot loop.
void scanFolder(Scan& scan, const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::recursive_directory_iterator entry(folder, error), end;
    if (error) return bad(scan, folder, "cannot read the folder: " + error.message());
    for (; entry != end; entry.increment(error)) {
        if (error) {
            bad(scan, entry->path(), "cannot read the folder: " + error.message());
            error.clear();
            continue;
        }
        std::error_code kindError;
        if (isModuleName(entry->path()) && entry->is_regular_file(kindError)) files.push_back(entry->path());
    }
    if (error) bad(scan, folder, "cannot read the folder: " + error.message());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) readModule(scan, file);
}

// The paths on the line, or OVM_PATH's folders (of which a missing one is
// only not there yet).
Scan scanPaths(const std::vector<std::string>& named) {
    std::vector<std::string> paths = named;
    const bool searchPath = paths.empty();
    if (searchPath) {
        const char* variable = std::getenv(kSearchPathVariable);
        const std::string value = variable ? variable : "";
        for (std::size_t start = 0; start <= value.size();) {
            const std::size_t colon = std::min(value.find(':', start), value.size());
            if (colon > start) paths.push_back(value.substr(start, colon - start));
            start = colon + 1;
        }
        if (paths.empty())
            throw UsageError("no folder given, and " + std::string(kSearchPathVariable) +
                             " (folders separated by colons) is not set");
    }
    Scan scan;
    std::set<fs::path> seen;
    for (const std::string& path : paths) {
        if (!seen.insert(fs::path(path).lexically_normal()).second) continue;
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            scanFolder(scan, path);
        } else if (fs::exists(status)) {
            readModule(scan, path);
        } else if (!searchPath) {
            bad(scan, path, "no such file or folder");
        }
    }
    return scan;
}

std::vector<std::string> kinds(const PluginInfo& plugin) {
    std::vector<std::string> names;
    for (const ObjectInfo& object : plugin.objects) names.push_back(object.kind == ObjectKind::Audio ? "audio" : "GUI");
    return names;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

// A field of the tab-separated lines: no tab or line break inside.
std::string field(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

bool wanted(const ListArguments& arguments, const PluginInfo& plugin) {
    return arguments.plugin.empty() || plugin.id == arguments.plugin;
}

void printPlugins(const ListArguments& arguments, const Scan& scan) {
    std::vector<std::vector<std::string>> rows{{"id", "name", "category", "module", "kinds"}};
    for (const ModuleFound& module : scan.modules)
        for (const PluginInfo& plugin : module.document.plugins) {
            if (!wanted(arguments, plugin)) continue;
            std::vector<std::string> row{inQuotes(plugin.id), inQuotes(plugin.name), inQuotes(plugin.category),
                                         module.file.string(), joined(kinds(plugin), ",")};
            if (module.notLoadable) row.push_back("(not loadable here: " + *module.notLoadable + ")");
            rows.push_back(std::move(row));
        }
    if (rows.size() > 1) printTable(humanOutput(), "", rows);
    humanOutput().flush();
}

// One id a line, each once: for scripts and the shell's completion.
void printIds(const ListArguments& arguments, const Scan& scan) {
    std::set<std::string> printed;
    for (const ModuleFound& module : scan.modules)
        for (const PluginInfo& plugin : module.document.plugins)
            if (wanted(arguments, plugin) && printed.insert(plugin.id).second)
                humanOutput() << field(plugin.id) << '\n';
    humanOutput().flush();
}

// One pin a line, tab-separated: plug-in id, object, index, direction,
// datatype, rate ("-" for a control pin), name.
void printPins(const ListArguments& arguments, const Scan& scan) {
    for (const ModuleFound& module : scan.modules)
        for (const PluginInfo& plugin : module.document.plugins) {
            if (!wanted(arguments, plugin)) continue;
            for (const ObjectInfo& object : plugin.objects)
                for (const PinInfo& pin : object.pins)
                    humanOutput() << field(plugin.id) << '\t' << toString(object.kind) << '\t' << pin.pinIndex << '\t'
                              << toString(pin.direction) << '\t' << toString(pin.dataType) << '\t'
                              << field(pin.rate.value_or("-")) << '\t' << field(pin.name) << '\n';
        }
    humanOutput().flush();
}

void fillJson(const ListArguments& arguments, const Scan& scan) {
    Json plugins = Json::array();
    for (const ModuleFound& module : scan.modules)
        for (const PluginInfo& plugin : module.document.plugins) {
            if (!wanted(arguments, plugin)) continue;
            Json entry{{"module", module.file.string()},
                       {"kinds", kinds(plugin)},
                       {"loadable", !module.notLoadable},
                       {"note", module.notLoadable ? Json(*module.notLoadable) : Json(nullptr)}};
            Json described = pluginJson(plugin);
            for (auto& [key, value] : described.items()) entry[key] = std::move(value);
            plugins.push_back(std::move(entry));
        }
    Json badFiles = Json::array();
    for (const auto& [file, fault] : scan.badFiles) badFiles.push_back(Json{{"file", file.string()}, {"error", fault}});
    Json& json = jsonDocument();
    json["modules"] = scan.modules.size();
    json["plugins"] = std::move(plugins);
    json["bad_files"] = std::move(badFiles);
}

int runList(const ListArguments& arguments) {
    const Scan scan = scanPaths(arguments.paths);
    if (jsonWanted())
        fillJson(arguments, scan);
    else if (arguments.ids)
        printIds(arguments, scan);
    else if (arguments.pins)
        printPins(arguments, scan);
    else
        printPlugins(arguments, scan);
    return scan.badFiles.empty() ? kExitOk : kExitFailure;
}

}  // namespace

void addListCommand(CLI::App& app) {
    auto arguments = std::make_shared<ListArguments>();
    CLI::App* command = addCommand(
        app, kCommand,
        "Scan folders, recursing, for module files (*.ovm) and print one line per plug-in: its id, name and "
        "category, the module's path and its kinds of object (audio, GUI). Each description document is read "
        "from the file; no module is loaded or run. A file that cannot be read as a module is reported on its own "
        "line, the scan goes on, and the exit status is 1. Without PATH the folders of OVM_PATH are scanned.",
        "ovmhost list build/ovm", [arguments] { return runList(*arguments); });
    command->add_option("paths", arguments->paths,
                        "Folders to scan, or module files (default: the folders of OVM_PATH, separated by colons)");
    command->add_option("--plugin", arguments->plugin, "Only the plug-in with this id");
    CLI::Option* ids = command->add_flag("--ids", arguments->ids, "Print each plug-in id once, one a line");
    CLI::Option* pins = command->add_flag(
        "--pins", arguments->pins,
        "Print each pin, one a line, tab-separated: plug-in id, object (Audio or GUI), index, direction, datatype, "
        "rate (audio, or - for a control pin), name");
    CLI::Option* json = addJsonFlag(command);
    ids->excludes(pins, json);
    pins->excludes(json);
}

}  // namespace ovmhost::cli
