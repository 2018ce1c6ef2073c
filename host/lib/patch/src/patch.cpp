/*
 * Turns the JSON text of a patch into a Patch with lists of faults and warnings, and a checked
 * Patch into a GraphJob. loadPatch hands the text to a Checker, which parses it and then runs one
 * step per section. A step that finds a fault notes it with its place and goes on, so one pass can
 * report many. The steps share the half-built patch and the maps from names to indexes, so their
 * order matters: cables are resolved after the things they join. patchJob does no checking of its
 * own; it renumbers plug-ins, channels and cables for the graph and uses the patch's indexes as
 * they are.
 */
#include "ovmhost/patch.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ovmhost/graph.h"
#include "ovmhost/graph_engine.h"
#include "ovmhost/process_error.h"
#include "ovmhost/quoting.h"
#include "ovmhost/text_file.h"

namespace ovmhost {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A patch is a description, not a recording.
constexpr std::size_t kMaxPatchBytes = 16u << 20;

// A key that a step reads must also stand here, or knownKeys faults it before the step sees it.
// "comment" is accepted and read by no step, which gives the author of a patch a place for notes.
const std::vector<std::string> kPatchKeys = {"modules", "plugins", "inputs", "outputs", "cables",
                                             "block", "automationStep", "tail", "latencyCompensation", "comment"};
const std::vector<std::string> kPluginKeys = {"module", "plugin", "values", "automation", "comment"};
const std::vector<std::string> kCableKeys = {"from", "to", "comment"};

// Counts from 0, as JSON arrays do: "cables" and 2 give "cables[2]". Channels in the messages
// count from 1 instead.
std::string itemPlace(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// With its article, so that it can follow "this is " in a message. Whole, unsigned and floating
// numbers all take the default branch.
std::string typeName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::null: return "null";
    default: return "a number";
    }
}

// Adds a plain "s", so it suits only words that form their plural that way; 0 gives "0 channels".
std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Where the keys of every object are seen as the parser reads them, so
// that a name given twice (which JSON parsers quietly let the last one
// win) is a fault with its place.
class KeyWatch {
public:
    // Called by the parser at each event, before the finished document exists. A key event comes
    // before the events of its value, so top.key already names the value when childPlace asks for
    // it.
    bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        switch (event) {
        // childPlace runs before the new level is pushed, so it still sees the enclosing level and
        // gives the place of this object within it.
        case Event::object_start: levels_.push_back({false, childPlace(), {}, 0, {}}); break;
        case Event::array_start: levels_.push_back({true, childPlace(), {}, 0, {}}); break;
        case Event::object_end:
        case Event::array_end:
            // The enclosing level is on top again, with its index or key as it was, so the next
            // sibling gets its right place.
            if (!levels_.empty()) levels_.pop_back();
            break;
        case Event::key: {
            // A key can occur only inside an object, whose start has pushed a level; that is why
            // back() needs no test here.
            Level& top = levels_.back();
            top.key = parsed.get<std::string>();
            // The second and each later use of a name adds a fault: {"a": 1, "a": 2} gives one, at
            // "a". Keys are compared per level, so the same name in two different objects is fine.
            if (!top.keys.insert(top.key).second)
                duplicates.push_back({memberPlace(top.place, top.key),
                                      "the name " + inQuotes(top.key) + " is given twice here; one would hide the other"});
            break;
        }
        // Called for its side effect: inside an array it moves the index on. In "cables": [5,
        // {...}] the 5 uses up index 0, so the object's place is "cables[1]"; without this call it
        // would be "cables[0]".
        case Event::value: childPlace(); break;
        }
        // False would tell the parser to drop the value; this callback only watches.
        return true;
    }

    // In the order of the text; run moves them to the front of the patch's faults.
    std::vector<PatchNote> duplicates;

private:
    // One object or array that is still open. An object uses keys and key, an array uses index;
    // key is the last one read, and so the name of the value that comes next.
    struct Level {
        bool array;
        std::string place;
        std::set<std::string> keys;
        std::size_t index;
        std::string key;
    };
    // The place of the value that starts now, inside the innermost level.
    std::string childPlace() {
        // The root itself has the empty place, and memberPlace then gives its members as bare
        // names, such as "block".
        if (levels_.empty()) return "";
        Level& top = levels_.back();
        // Takes the index and moves it on, so this may be called just once for each element.
        if (top.array) return itemPlace(top.place, top.index++);
        return memberPlace(top.place, top.key);
    }
    // A stack with the innermost open level last; empty before the root starts and after it ends.
    std::vector<Level> levels_;
};

// The checks of one patch, collecting every fault.
class Checker {
public:
    // Keeps a reference to the options, which must outlive the checker. Relative paths in the
    // patch are taken from the patch file's own folder, not from the working directory.
    Checker(const fs::path& file, const PatchOptions& options) : options_(options) {
        check_.patch.file = file;
        folder_ = file.parent_path();
    }

    // Good for one call, since the result is moved out of check_. Text that is not JSON, or whose
    // root is not an object, ends the run early, because no section could then be looked up;
    // otherwise all steps run whatever faults the earlier ones found.
    PatchCheck run(const std::string& text) {
        KeyWatch watch;
        Json root;
        try {
            // The parser takes its callback by value. Without std::ref it would fill a copy of the
            // watch, and the duplicates would be lost with that copy.
            root = Json::parse(text, std::ref(watch));
        } catch (const Json::parse_error& error) {
            // The library's messages start with a tag in square brackets; all up to and including
            // the first "] " is cut, which leaves the part about line and column.
            std::string what = error.what();
            if (const std::size_t end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
            fault("", "not JSON: " + what);
            // A member is not moved by a plain return, so without std::move the whole result would
            // be copied.
            return std::move(check_);
        }
        for (PatchNote& note : watch.duplicates) check_.faults.push_back(std::move(note));
        if (!root.is_object()) {
            fault("", "a patch is a JSON object with \"modules\", \"plugins\", \"inputs\", \"outputs\" and "
                      "\"cables\"; this is " + typeName(root));
            return std::move(check_);
        }
        knownKeys(root, "", kPatchKeys, "a patch");
        // The order is needed. plugins looks up what modules loaded, cables needs the names of
        // plug-ins, inputs and outputs, and automation needs the rate that inputs found.
        // outputChannels reads what cables noted, and outputPlaces uses the channel counts that
        // outputChannels sets. Names are claimed in this order too: when an input and a plug-in
        // share a name, the plug-in gets the fault.
        settings(root);
        modules(root);
        inputs(root);
        plugins(root);
        outputs(root);
        overrides();
        cables(root);
        automation();
        cycles();
        outputChannels();
        outputPlaces();
        unconnected();
        return std::move(check_);
    }

private:
    void fault(const std::string& place, const std::string& message) { check_.faults.push_back({place, message}); }
    void warn(const std::string& place, const std::string& message) { check_.warnings.push_back({place, message}); }

    // An unknown key is a fault and not a warning, so a misspelt "automationstep" does not quietly
    // leave the default in force. The callers make sure first that the value is an object.
    void knownKeys(const Json& object, const std::string& place, const std::vector<std::string>& keys,
                   const std::string& what) {
        for (const auto& [key, value] : object.items()) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                fault(memberPlace(place, key), "no such key in " + what + "; its keys are " + quotedList(keys));
        }
    }

    // A section that must be an object of names.
    const Json* section(const Json& root, const std::string& key, const std::string& what) {
        // Returns a pointer into root, good as long as root lives. Null means that the fault is
        // already noted, so the callers just return. An empty object is passed on, and each caller
        // decides what to say of it.
        const auto found = root.find(key);
        if (found == root.end()) {
            fault("", "the patch has no " + inQuotes(key) + ": " + what);
            return nullptr;
        }
        if (!found->is_object()) {
            fault(key, "must be an object: " + what + "; this is " + typeName(*found));
            return nullptr;
        }
        return &*found;
    }

    // Names of plug-ins, inputs and outputs share one space, and a cable's
    // end is NAME.PIN or NAME.CHANNEL.
    bool goodName(const std::string& place, const std::string& name) {
        // Claims the name as well as checking it, so it may be called once per entry; a second
        // call would find the name taken. A name that is refused stays out of the caller's map
        // from names to indexes, and no cable can then reach that entry by it.
        if (name.empty()) {
            fault(place, "a name may not be empty");
            return false;
        }
        // end splits a cable's end at the first '.', so a plug-in called "low.pass" would be
        // looked up as "low" with the pin "pass".
        if (name.find('.') != std::string::npos) {
            fault(place, "the name " + inQuotes(name) + " holds a '.', which cable ends use to name a pin or channel");
            return false;
        }
        const auto [it, fresh] = names_.insert(name);
        if (!fresh) {
            fault(place, "the name " + inQuotes(name) + " is taken; plug-ins, inputs and outputs need names of their own");
            return false;
        }
        return true;
    }

    // A setting that is absent or faulty leaves the Patch with the value it was built with.
    void settings(const Json& root) {
        Patch& p = check_.patch;
        if (const auto block = root.find("block"); block != root.end()) {
            // The type is tested first, so the comparisons see whole numbers only; 512.0 is a
            // float to JSON and is refused. The range is checked on the JSON number, before it is
            // narrowed to 32 bits, so 5000000000 is a fault and does not wrap round.
            if (!block->is_number_integer() || *block < 1 || *block > kMaxBlockSize)
                fault("block", "the block size must be a whole number of frames from 1 to " +
                                   std::to_string(kMaxBlockSize) + ", not " + block->dump());
            else
                p.blockSize = block->get<int32_t>();
        }
        if (const auto step = root.find("automationStep"); step != root.end()) {
            // The shift binds before the comparison, so the upper bound is 1073741824, which still
            // fits an int32_t.
            if (!step->is_number_integer() || *step < 1 || *step > 1 << 30)
                fault("automationStep", "the automation step must be a whole number of frames, at least 1, not " +
                                            step->dump());
            else
                p.automationStep = step->get<int32_t>();
        }
        // Each key is paired with a pointer to the member it sets, so both flags go through one
        // check. Numbers such as 0 and 1 are not taken for false and true.
        for (const auto& [key, into] : {std::pair{"tail", &p.tail}, std::pair{"latencyCompensation", &p.latencyCompensation}}) {
            if (const auto flag = root.find(key); flag != root.end()) {
                if (!flag->is_boolean()) fault(key, "must be true or false, not " + flag->dump());
                else *into = flag->get<bool>();
            }
        }
    }

    // Each entry gets its PatchModule, even one whose file is missing or cannot be loaded. The
    // module then keeps a null document, and a plug-in that names it is not told that there is no
    // such module.
    void modules(const Json& root) {
        const Json* list = section(root, "modules", "the module files to load, by name");
        if (!list) return;
        for (const auto& [name, value] : list->items()) {
            const std::string place = memberPlace("modules", name);
            PatchModule module;
            module.name = name;
            if (!value.is_string()) {
                fault(place, "a module is the path of its file, as a string; this is " + typeName(value));
                check_.patch.modules.push_back(std::move(module));
                continue;
            }
            const fs::path given = value.get<std::string>();
            // Only the text of the path is tidied; links are not followed. With the patch in
            // "/p/patches", "../mods/A.ovm" becomes "/p/mods/A.ovm".
            module.file = given.is_absolute() ? given : (folder_ / given).lexically_normal();
            std::error_code error;
            // The module folders are tried only for a bare file name that is not beside the patch:
            // "A.ovm" is searched for, "sub/A.ovm" is not. The first folder that has the file
            // wins. The error code keeps a failing lookup from throwing; it counts as not found.
            if (!fs::exists(module.file, error) && !given.has_parent_path()) {
                for (const fs::path& folder : options_.moduleFolders) {
                    if (fs::exists(folder / given, error)) {
                        module.file = folder / given;
                        break;
                    }
                }
            }
            // Asked again because the search may have put another path in module.file. If it found
            // nothing, the path beside the patch is still there, and the message names that one
            // first.
            if (!fs::exists(module.file, error)) {
                std::string where = "no module file " + inQuotes(module.file);
                if (!given.has_parent_path() && !options_.moduleFolders.empty()) {
                    std::vector<std::string> folders;
                    for (const fs::path& folder : options_.moduleFolders) folders.push_back(folder.string());
                    where += ", nor in " + quotedList(folders);
                }
                fault(place, where);
            } else {
                try {
                    // Shared, because patchJob passes the same document on to the job, whose nodes
                    // point to plug-in descriptions found in it.
                    module.document = std::make_shared<const ModuleDocument>(loadModuleDocument(module.file));
                } catch (const std::exception& failure) {
                    // A module that fails to load is one fault at its own entry; the other modules
                    // are still read.
                    fault(place, failure.what());
                }
            }
            check_.patch.modules.push_back(std::move(module));
        }
        if (list->empty()) fault("modules", "the patch loads no module");
    }

    // Like modules, this pushes one entry for each name, good or bad, so that an index recorded in
    // pluginsByName_ stays right for the patch's list of plug-ins.
    void plugins(const Json& root) {
        const Json* list = section(root, "plugins", "the plug-ins, by name");
        if (!list) return;
        if (list->empty()) fault("plugins", "the patch has no plug-in");
        for (const auto& [name, value] : list->items()) {
            const std::string place = memberPlace("plugins", name);
            PatchPlugin plugin;
            plugin.name = name;
            // No module yet; resolvePlugin puts in the index once it finds the name.
            plugin.module = -1;
            // The size before the push is the index this plug-in will have. It is recorded even if
            // the plug-in turns out to be faulty, so a cable to it is not also reported as leading
            // to an unknown name.
            if (goodName(place, name)) pluginsByName_[name] = static_cast<int32_t>(check_.patch.plugins.size());
            if (!value.is_object()) {
                fault(place, "a plug-in is an object with \"module\" and \"plugin\"; this is " + typeName(value));
                check_.patch.plugins.push_back(std::move(plugin));
                continue;
            }
            knownKeys(value, place, kPluginKeys, "a plug-in");
            resolvePlugin(value, place, plugin);
            // Pins can be checked only against a known plug-in. Without one, plugin.automation
            // stays empty, and automation() relies on that when it follows the pointer.
            if (plugin.plugin) {
                values(value, place, plugin);
                automationText(value, place, plugin);
            }
            check_.patch.plugins.push_back(std::move(plugin));
        }
    }

    // Finds the module by its name in the patch, then the plug-in by its id in that module's
    // document. plugin.plugin ends up set only if both are found and the plug-in has an Audio or a
    // GUI object.
    void resolvePlugin(const Json& value, const std::string& place, PatchPlugin& plugin) {
        const auto module = value.find("module");
        if (module == value.end() || !module->is_string()) {
            // A missing key is reported at the plug-in, since it has no place of its own; a key of
            // the wrong type is reported at the key.
            fault(module == value.end() ? place : memberPlace(place, "module"),
                  "a plug-in names its module by the name \"modules\" gives it");
            return;
        }
        const std::string moduleName = module->get<std::string>();
        const auto& modules = check_.patch.modules;
        const auto found = std::find_if(modules.begin(), modules.end(), [&](const PatchModule& m) { return m.name == moduleName; });
        if (found == modules.end()) {
            std::vector<std::string> names;
            for (const PatchModule& m : modules) names.push_back(m.name);
            fault(memberPlace(place, "module"), "no module " + inQuotes(moduleName) + "; the modules are " + quotedList(names));
            return;
        }
        // The position in the patch's list of modules, which patchJob uses as an index. It is set
        // before the id is looked at, so it holds even where the id is wrong.
        plugin.module = static_cast<int32_t>(found - modules.begin());
        const auto id = value.find("plugin");
        if (id == value.end() || !id->is_string()) {
            fault(id == value.end() ? place : memberPlace(place, "plugin"),
                  "a plug-in names its plug-in by the id its module's document gives it (ovmhost info lists them)");
            return;
        }
        if (!found->document) return;  // already a fault of its module
        const std::string pluginId = id->get<std::string>();
        plugin.plugin = found->document->findPlugin(pluginId);
        if (!plugin.plugin) {
            std::vector<std::string> ids;
            for (const PluginInfo& p : found->document->plugins) ids.push_back(p.id);
            fault(memberPlace(place, "plugin"), "no plug-in " + inQuotes(pluginId) + " in " +
                                                    found->file.filename().string() + "; its plug-ins are " +
                                                    quotedList(ids));
            return;
        }
        if (!plugin.plugin->audio() && !plugin.plugin->gui()) {
            fault(memberPlace(place, "plugin"), "plug-in " + inQuotes(pluginId) + " has neither an Audio nor a GUI object");
            // Cleared so that later steps treat the plug-in as one that was not found and skip its
            // values, its curves and the checks of its cables.
            plugin.plugin = nullptr;
        }
    }

    // A value as the text --set takes: numbers as JSON writes them.
    static std::optional<std::string> valueText(const Json& value) {
        // 0.5 becomes "0.5", and a string goes through unchanged. Booleans, null, arrays and
        // objects give nothing, and the caller words the fault.
        if (value.is_number()) return value.dump();
        if (value.is_string()) return value.get<std::string>();
        return std::nullopt;
    }

    // Works in two rounds. Each setting is first planned alone, to find the bad ones; those that
    // passed are then planned together for the control values the plug-in will use. An audio
    // plug-in without "values" goes through the second round too, with no settings.
    void values(const Json& value, const std::string& place, PatchPlugin& plugin) {
        std::vector<PinSetting> settings;
        const auto found = value.find("values");
        if (found != value.end()) {
            const std::string valuesPlace = memberPlace(place, "values");
            if (!found->is_object()) {
                fault(valuesPlace, "must be an object of pin names and values; this is " + typeName(*found));
            } else if (!plugin.isAudio() && !found->empty()) {
                // An empty "values" object on a plug-in without an Audio object is let through, as
                // it sets nothing.
                fault(valuesPlace, "plug-in " + inQuotes(plugin.plugin->id) +
                                       " has no Audio object; only audio plug-ins take values");
            } else {
                for (const auto& [pin, v] : found->items()) {
                    const std::string pinPlace = memberPlace(valuesPlace, pin);
                    const auto text = valueText(v);
                    if (!text) {
                        fault(pinPlace, "a value is a number (or its text); this is " + typeName(v));
                        continue;
                    }
                    // One at a time, so that every bad value is a fault of its own.
                    try {
                        // Called for its exception only. The plan is thrown away with its
                        // warnings, which come from the joint plan below, so that none is given
                        // twice.
                        planControls(*plugin.plugin, {{pin, *text}});
                        settings.push_back({pin, *text});
                    } catch (const std::exception& error) {
                        fault(pinPlace, error.what());
                    }
                }
            }
        }
        if (!plugin.isAudio()) return;
        try {
            ControlPlan plan = planControls(*plugin.plugin, settings);
            plugin.controls = std::move(plan.values);
            // The warnings belong to the plan as a whole, so their place is "values", or the
            // plug-in itself where it has no such key.
            for (std::string& warning : plan.warnings) warn(found != value.end() ? memberPlace(place, "values") : place, warning);
        } catch (const std::exception& error) {
            // Reached when the settings pass one by one but the joint plan still throws, or when
            // there are no settings and it throws.
            fault(place, error.what());
        }
    }

    // Reads the curves as text only. Checking them against their pins needs the sample rate and is
    // left to automation(). A faulty curve is left out, and the next one is read.
    void automationText(const Json& value, const std::string& place, PatchPlugin& plugin) {
        const auto found = value.find("automation");
        if (found == value.end()) return;
        const std::string automationPlace = memberPlace(place, "automation");
        if (!found->is_object()) {
            fault(automationPlace, "must be an object of pin names and curves; this is " + typeName(*found));
            return;
        }
        if (!plugin.isAudio()) {
            fault(automationPlace, "plug-in " + inQuotes(plugin.plugin->id) +
                                       " has no Audio object; only audio plug-ins are automated");
            return;
        }
        for (const auto& [pin, curve] : found->items()) {
            const std::string curvePlace = memberPlace(automationPlace, pin);
            AutomationText text;
            text.pinName = pin;
            try {
                if (curve.is_string()) {
                    // The short form, such as "0s:1,2.5s:8", holds the whole curve in one string;
                    // the array form below builds the same list point by point.
                    text.points = parseAutomationPoints(curve.get<std::string>());
                } else if (curve.is_array()) {
                    for (std::size_t i = 0; i < curve.size(); ++i) {
                        const Json& point = curve[i];
                        const std::string pointPlace = itemPlace(curvePlace, i);
                        if (!point.is_array() || point.size() != 2) {
                            fault(pointPlace, "a point is [TIME, VALUE], e.g. [\"2.5s\", 8] or [110250, 8]");
                            // The points read so far are dropped, so that no half curve is kept.
                            // The empty list then leads to the continue below, without a second
                            // fault.
                            text.points.clear();
                            break;
                        }
                        AutomationPointText p;
                        // A whole number is turned back into text, so that 110250 and "110250" go
                        // through the same parser. A float such as 2.5 is refused: a bare number
                        // means frames, and seconds need the "s" in a string.
                        if (point[0].is_number_integer()) p.time = parseAutomationTime(point[0].dump());
                        else if (point[0].is_string()) p.time = parseAutomationTime(point[0].get<std::string>());
                        else throw ProcessError("a point's time is frames (a whole number) or seconds (\"2.5s\")");
                        const auto v = valueText(point[1]);
                        // The exceptions thrown here end the whole curve and are reported at the
                        // curve, not at the point.
                        if (!v) throw ProcessError("a point's value is a number (or its text)");
                        p.value = *v;
                        // Lets automation() report a later fault at this very point instead of at
                        // the curve.
                        p.origin = pointPlace;
                        text.points.push_back(std::move(p));
                    }
                    if (text.points.empty()) {
                        // Tells an array that was empty from the start from one whose points were
                        // dropped above because of a fault already noted.
                        if (curve.empty()) fault(curvePlace, "the curve has no points");
                        continue;
                    }
                } else {
                    fault(curvePlace, "a curve is a string (\"0s:1,2.5s:8\") or an array of [TIME, VALUE]; this is " +
                                          typeName(curve));
                    continue;
                }
            } catch (const ProcessError& error) {
                fault(curvePlace, error.what());
                continue;
            }
            // The curve and its place are pushed together; automation() reads both lists with one
            // index, so they must stay the same length.
            plugin.automation.push_back(std::move(text));
            plugin.automationPlaces.push_back(curvePlace);
        }
    }

    // Once the rate is known (or assumed), each curve against its pin.
    void automation() {
        // The rate is unknown (0) when no input has been probed for it. 44100 then serves for this
        // check alone and is not stored in the patch, so times given in seconds are checked as if
        // at that rate.
        const double rate = check_.patch.sampleRate > 0 ? check_.patch.sampleRate : 44100.0;
        for (PatchPlugin& plugin : check_.patch.plugins) {
            // Holds the pin indexes of this plug-in that already have a curve. Comparing indexes,
            // not texts, catches two keys that planAutomation resolves to the same pin.
            std::set<int32_t> pins;
            for (std::size_t c = 0; c < plugin.automation.size(); ++c) {
                const std::string& place = plugin.automationPlaces[c];
                std::vector<std::string> warnings;
                try {
                    // The lane is used here only to check the curve; patchJob plans it again for
                    // the run.
                    const AutomationLane lane =
                        planAutomation(*plugin.plugin, plugin.automation[c], rate, check_.patch.automationStep, warnings);
                    if (!pins.insert(lane.pinIndex).second)
                        fault(place, "pin " + inQuotes(lane.pinName) + " has a curve already");
                } catch (const ProcessError& error) {
                    // planAutomation may start its message with the origin of the point at fault.
                    // For "plugins.lowpass.automation.Cutoff[1]: reason", the place becomes
                    // "plugins.lowpass.automation.Cutoff[1]" and the message "reason"; the 2 skips
                    // the colon and the space.
                    std::string message = error.what();
                    // A point's own place leads the message; it is put in front.
                    for (const AutomationPointText& point : plugin.automation[c].points)
                        if (!point.origin.empty() && message.rfind(point.origin + ": ", 0) == 0) {
                            fault(point.origin, message.substr(point.origin.size() + 2));
                            // An emptied message marks the fault as reported; if no point's place
                            // matched, the test below reports it at the curve.
                            message.clear();
                            break;
                        }
                    if (!message.empty()) fault(place, message);
                }
                // Outside the try, so that warnings gathered before an exception are still passed
                // on.
                for (const std::string& warning : warnings) warn(place, warning);
            }
        }
    }

    // Gives an empty path after a fault, and the callers take an empty path to mean that there is
    // no file to look at.
    fs::path given(const std::string& place, const Json& value, const std::string& what) {
        if (!value.is_string()) {
            fault(place, what + " is the path of a sound file, as a string; this is " + typeName(value));
            return {};
        }
        const fs::path path = value.get<std::string>();
        if (path.empty()) {
            fault(place, what + " names no file");
            return {};
        }
        return path.is_absolute() ? path : (folder_ / path).lexically_normal();
    }

    void inputs(const Json& root) {
        const Json* list = section(root, "inputs", "the sound files that feed the patch, by name");
        if (!list) return;
        if (list->empty()) fault("inputs", "the patch reads no sound file; it needs one to know its rate and length");
        for (const auto& [name, value] : list->items()) {
            const std::string place = memberPlace("inputs", name);
            PatchFile input;
            input.name = name;
            // As with plug-ins, the size before the push is this input's index, and a file that
            // cannot be read still keeps its slot.
            if (goodName(place, name)) inputsByName_[name] = static_cast<int32_t>(check_.patch.inputs.size());
            const auto stand = options_.inputs.find(name);
            // A file given in the options replaces the patch's own, whose value is then not even
            // looked at. It is used as given, so a relative one counts from the working directory
            // and not from the patch's folder.
            input.file = stand != options_.inputs.end() ? stand->second : given(place, value, "an input");
            std::error_code missing;
            // In this mode a file that is missing or unreadable is no fault. What is learnt here
            // goes no further than the input itself: the patch's rate stays unset, and rates are
            // not compared.
            if (!options_.checkFiles && !input.file.empty() && fs::is_regular_file(input.file, missing)) {
                // Not checked, but its channels are worth knowing when it is there.
                try {
                    input.facts = probeSound(input.file);
                    input.channels = input.facts.channels;
                } catch (const std::exception&) {
                }
            }
            if (options_.checkFiles && !input.file.empty()) {
                try {
                    input.facts = probeSound(input.file);
                    input.channels = input.facts.channels;
                    if (input.facts.truncation) warn(place, *input.facts.truncation);
                    // The first input that can be probed sets the rate, and later ones must match
                    // it exactly: after one at 48000 Hz, one at 44100 Hz is a fault. An input that
                    // fails to probe sets nothing, so the next one gets its turn.
                    if (check_.patch.sampleRate == 0) {
                        check_.patch.sampleRate = input.facts.sampleRate;
                        rateFrom_ = name;
                    } else if (input.facts.sampleRate != check_.patch.sampleRate) {
                        fault(place, inQuotes(input.file) + " runs at " + std::to_string(input.facts.sampleRate) +
                                         " Hz, input " + inQuotes(rateFrom_) + " at " +
                                         std::to_string(check_.patch.sampleRate) + " Hz; a patch runs at one rate");
                    }
                } catch (const std::exception& error) {
                    fault(place, error.what());
                }
            }
            check_.patch.inputs.push_back(std::move(input));
        }
    }

    // Takes in names and paths only. How many channels an output has follows from the cables, and
    // outputChannels fills that in later.
    void outputs(const Json& root) {
        const Json* list = section(root, "outputs", "the sound files the patch writes, by name");
        if (!list) return;
        if (list->empty()) fault("outputs", "the patch writes no sound file");
        for (const auto& [name, value] : list->items()) {
            const std::string place = memberPlace("outputs", name);
            PatchFile output;
            output.name = name;
            if (goodName(place, name)) outputsByName_[name] = static_cast<int32_t>(check_.patch.outputs.size());
            const auto stand = options_.outputs.find(name);
            output.file = stand != options_.outputs.end() ? stand->second : given(place, value, "an output");
            check_.patch.outputs.push_back(std::move(output));
        }
    }

    // Stand-ins for names the patch does not have.
    void overrides() {
        // The place in the fault is empty because the wrong name comes from the options and not
        // from the patch. Inputs and outputs must have been read by now, or good names would be
        // refused.
        const auto check = [&](const std::map<std::string, fs::path>& given, const std::vector<PatchFile>& files,
                               const char* option, const char* what) {
            for (const auto& [name, file] : given) {
                if (std::any_of(files.begin(), files.end(), [&](const PatchFile& f) { return f.name == name; })) continue;
                std::vector<std::string> names;
                for (const PatchFile& f : files) names.push_back(f.name);
                fault("", std::string(option) + " " + name + "=" + file.string() + ": the patch has no " + what + " " +
                              inQuotes(name) + "; its " + what + "s are " + quotedList(names));
            }
        };
        check(options_.inputs, check_.patch.inputs, "--input", "input");
        check(options_.outputs, check_.patch.outputs, "--output", "output");
    }

    // "lowpass.Output", "signal", "signal.2": NAME, then what follows the
    // first '.'.
    std::optional<PatchEnd> end(const std::string& place, const Json& value, bool from) {
        if (!value.is_string()) {
            fault(place, std::string("a cable's ") + (from ? "start" : "end") +
                             " is a string: \"PLUGIN.PIN\", or an input's or output's name (\"NAME.CHANNEL\" for "
                             "one of its channels); this is " + typeName(value));
            return std::nullopt;
        }
        const std::string text = value.get<std::string>();
        // Only the first '.' counts, so a pin's name may hold more of them: "eq.Band.1" is pin
        // "Band.1" of "eq". Without a '.', substr takes the whole text and sub has no value.
        // "signal." has a sub that is empty, which fileEnd refuses.
        const std::size_t dot = text.find('.');
        const std::string name = text.substr(0, dot);
        const std::optional<std::string> sub =
            dot == std::string::npos ? std::nullopt : std::optional<std::string>(text.substr(dot + 1));
        const std::string starts = "a cable starts at a plug-in's audio output or at an input file";
        const std::string ends = "a cable ends at a plug-in's audio input or at an output file";
        // The three maps can be tried in any order, because goodName lets a name into just one of
        // them.
        if (const auto p = pluginsByName_.find(name); p != pluginsByName_.end())
            return pluginEnd(place, p->second, sub, from);
        if (const auto i = inputsByName_.find(name); i != inputsByName_.end()) {
            if (!from) {
                fault(place, "input " + inQuotes(name) + " is where cables start; " + ends);
                return std::nullopt;
            }
            return fileEnd(place, PatchEnd::Kind::Input, i->second, name, sub);
        }
        if (const auto o = outputsByName_.find(name); o != outputsByName_.end()) {
            if (from) {
                fault(place, "output " + inQuotes(name) + " is where cables end; " + starts);
                return std::nullopt;
            }
            return fileEnd(place, PatchEnd::Kind::Output, o->second, name, sub);
        }
        // Comes from a set, so the message lists the names sorted, not in the order of the patch.
        std::vector<std::string> names(names_.begin(), names_.end());
        fault(place, "no plug-in, input or output " + inQuotes(name) + "; the names are " + quotedList(names));
        return std::nullopt;
    }

    // Resolves NAME.PIN of a plug-in for the side of the cable that `from` tells. The pins that
    // would have fitted are gathered first, because several of the messages below offer them as
    // the choice.
    std::optional<PatchEnd> pluginEnd(const std::string& place, int32_t index, const std::optional<std::string>& sub,
                                      bool from) {
        const PatchPlugin& plugin = check_.patch.plugins[static_cast<std::size_t>(index)];
        if (!plugin.plugin) return std::nullopt;  // its own fault says why
        const std::string who = "plug-in " + inQuotes(plugin.name) + " (" + inQuotes(plugin.plugin->id) + ")";
        if (!plugin.isAudio()) {
            fault(place, who + " has no Audio object; cables carry audio");
            return std::nullopt;
        }
        const ObjectInfo& audio = *plugin.plugin->audio();
        std::vector<std::string> candidates;
        for (const PinInfo& pin : audio.pins)
            if (pin.isAudio() && pin.direction == (from ? PinDirection::Out : PinDirection::In))
                candidates.push_back(pin.name);
        const std::string list = candidates.empty() ? std::string(from ? "it has no audio output" : "it has no audio input")
                                                    : std::string(from ? "its audio outputs are " : "its audio inputs are ") +
                                                          quotedList(candidates);
        // A plug-in's pin must be named even if it has one fitting pin. The message spells out the
        // first candidate, such as "lowpass.Output", or "PIN" where there is none.
        if (!sub) {
            fault(place, "name the pin: " + inQuotes(plugin.name + "." + (candidates.empty() ? "PIN" : candidates.front())) +
                             "; " + list);
            return std::nullopt;
        }
        const PinInfo* pin = audio.findPin(*sub);
        if (!pin) {
            fault(place, who + " has no pin " + inQuotes(*sub) + "; " + list);
            return std::nullopt;
        }
        const std::string which = "pin " + inQuotes(pin->name) + " of " + who;
        // The direction is checked before the kind of pin, so a control input used as a cable's
        // start is told that it is an input, which is the more basic mistake.
        if (from) {
            if (pin->direction == PinDirection::In) {
                fault(place, which + " is an input; a cable starts at a plug-in's audio output or at an input file");
                return std::nullopt;
            }
            if (!pin->isAudio()) {
                fault(place, which + " is a control output; cables carry audio, from audio outputs");
                return std::nullopt;
            }
        } else {
            if (pin->direction == PinDirection::Out) {
                fault(place, which + " is an output; a cable ends at a plug-in's audio input or at an output file");
                return std::nullopt;
            }
            if (!pin->isAudio()) {
                fault(place, which + " is a control input, and cables carry audio: they end at audio inputs (a "
                                     "control pin takes its value under \"values\" or \"automation\"); " + list);
                return std::nullopt;
            }
        }
        // The plug-in by its position in the patch and the pin by the index its module's document
        // gives, not by its position among the candidates.
        return PatchEnd{PatchEnd::Kind::Plugin, index, pin->pinIndex};
    }

    // Resolves NAME or NAME.CHANNEL. Channels count from 1 in the patch and from 0 in PatchEnd, so
    // "signal.2" gives pin 1 and a bare "signal" gives pin 0.
    std::optional<PatchEnd> fileEnd(const std::string& place, PatchEnd::Kind kind, int32_t index, const std::string& name,
                                    const std::optional<std::string>& sub) {
        const bool input = kind == PatchEnd::Kind::Input;
        const std::string who = std::string(input ? "input " : "output ") + inQuotes(name);
        int32_t channel = 1;
        if (sub) {
            // The whole text must be the number. "2x" stops short of its end, "0" and "-1" fall
            // below 1, and a number too big for 32 bits gives an error; all are refused.
            const auto [at, error] = std::from_chars(sub->data(), sub->data() + sub->size(), channel);
            if (sub->empty() || error != std::errc() || at != sub->data() + sub->size() || channel < 1) {
                fault(place, "after " + who + " comes a channel, counted from 1: " + inQuotes(name + ".1"));
                return std::nullopt;
            }
        }
        // Outputs have no such check: the cables themselves decide how many channels an output
        // has.
        if (input) {
            const PatchFile& file = check_.patch.inputs[static_cast<std::size_t>(index)];
            // A count of 0 means that the file was not probed. Any channel from 1 up is then
            // accepted, and a bare name means the first.
            if (file.channels > 0 && channel > file.channels) {
                fault(place, who + " has " + plural(static_cast<std::size_t>(file.channels), "channel") +
                                 "; there is no channel " + std::to_string(channel));
                return std::nullopt;
            }
            // Guessing would quietly drop the other channels, so a bare name is accepted only for
            // a file known to have one channel, or one whose count is unknown.
            if (!sub && file.channels > 1) {
                fault(place, who + " has " + plural(static_cast<std::size_t>(file.channels), "channel") +
                                 "; name one, e.g. " + inQuotes(name + ".1"));
                return std::nullopt;
            }
        }
        return PatchEnd{kind, index, channel - 1};
    }

    // Keeps only cables with two good ends that are not repeats. The steps after this one can rely
    // on that and need not test the ends again.
    void cables(const Json& root) {
        const auto found = root.find("cables");
        if (found == root.end()) {
            fault("", "the patch has no \"cables\": the cables from outputs to inputs, as an array");
            return;
        }
        if (!found->is_array()) {
            fault("cables", "must be an array of cables, {\"from\": ..., \"to\": ...}; this is " + typeName(*found));
            return;
        }
        for (std::size_t i = 0; i < found->size(); ++i) {
            const Json& cable = (*found)[i];
            const std::string place = itemPlace("cables", i);
            if (!cable.is_object()) {
                fault(place, "a cable is an object, {\"from\": \"lowpass.Output\", \"to\": \"highpass.Signal\"}; this is " +
                                 typeName(cable));
                continue;
            }
            knownKeys(cable, place, kCableKeys, "a cable");
            const auto from = cable.find("from");
            const auto to = cable.find("to");
            // Each missing end is a fault of its own, so a cable with neither gives two before it
            // is skipped.
            if (from == cable.end()) fault(place, "the cable has no \"from\"");
            if (to == cable.end()) fault(place, "the cable has no \"to\"");
            if (from == cable.end() || to == cable.end()) continue;
            // Both ends are resolved before either result is tested, so a cable that is wrong at
            // both ends reports both at once.
            const auto start = end(memberPlace(place, "from"), *from, true);
            const auto finish = end(memberPlace(place, "to"), *to, false);
            // An output channel a cable was meant for is not also a fault
            // of its own when the cable's start is.
            if (finish && finish->kind == PatchEnd::Kind::Output) meant_.insert({finish->index, finish->pin});
            if (!start || !finish) continue;
            bool again = false;
            // Compares resolved ends, not texts: "signal" and "signal.1" mean the same channel, so
            // cables that differ just in that are the same cable.
            for (const PatchCable& earlier : check_.patch.cables) {
                if (earlier.from == *start && earlier.to == *finish) {
                    fault(place, "the same cable as " + earlier.place + "; a signal summed with itself is not what "
                                 "a second cable is for");
                    again = true;
                    break;
                }
            }
            if (!again) check_.patch.cables.push_back({*start, *finish, place});
        }
    }

    void cycles() {
        // The plug-ins as a plan, only to find a cycle among its cables.
        const Patch& p = check_.patch;
        // One node for each plug-in, also for those that are faulty or have no Audio object. A
        // node's number is therefore the plug-in's index, and the cycle found can be turned back
        // into names directly.
        GraphPlan plan;
        for (const PatchPlugin& plugin : p.plugins) {
            GraphNode node;
            node.label = inQuotes(plugin.name);
            node.plugin = plugin.plugin;
            plan.nodes.push_back(node);
        }
        // From a cable's number in the plan to its number in the patch. If cable 0 starts at an
        // input file and cables 1 and 2 join plug-ins, this holds {1, 2}, and the plan's cable 0
        // is the patch's cable 1.
        std::vector<std::size_t> cableOf;
        for (std::size_t c = 0; c < p.cables.size(); ++c) {
            const PatchCable& cable = p.cables[c];
            // A file has cables on one side only, so it can never be part of a cycle.
            if (cable.from.kind != PatchEnd::Kind::Plugin || cable.to.kind != PatchEnd::Kind::Plugin) continue;
            plan.cables.push_back({{cable.from.index, cable.from.pin}, {cable.to.index, cable.to.pin}});
            cableOf.push_back(c);
        }
        const GraphOrder order = orderNodes(plan);
        if (order.cycle.empty()) return;
        std::string names;
        // The first name is added again at the end to show the loop closed: a -> b -> a.
        for (const int32_t n : order.cycle) names += inQuotes(p.plugins[static_cast<std::size_t>(n)].name) + " -> ";
        names += inQuotes(p.plugins[static_cast<std::size_t>(order.cycle.front())].name);
        std::vector<std::string> places;
        for (const int32_t c : order.cycleCables) places.push_back(p.cables[cableOf[static_cast<std::size_t>(c)]].place);
        std::string list;
        for (std::size_t i = 0; i < places.size(); ++i) list += (i ? ", " : "") + places[i];
        // Reported at the cycle's first cable, with all of its cables listed in the message. This
        // needs orderNodes to name at least one cable whenever it reports a cycle.
        fault(places.front(), "the cables form a cycle: " + names + " (" + list +
                                  "); a cable may not lead back to where it started");
    }

    // Works from meant_ and not from the accepted cables, so a cable with a bad start still counts
    // as feeding its output.
    void outputChannels() {
        Patch& p = check_.patch;
        for (std::size_t o = 0; o < p.outputs.size(); ++o) {
            std::set<int32_t> fed;
            for (const auto& [output, channel] : meant_)
                if (output == static_cast<int32_t>(o)) fed.insert(channel);
            const std::string place = memberPlace("outputs", p.outputs[o].name);
            if (fed.empty()) {
                fault(place, "no cable ends at this output, so it would hold nothing");
                continue;
            }
            // The set is sorted, so its last element is the highest channel, counted from 0. With
            // channels 0 and 2 fed the count is 3, and the loop reports channel 2, as the user
            // counts, as the gap.
            const int32_t channels = *fed.rbegin() + 1;
            for (int32_t c = 0; c < channels; ++c)
                if (!fed.count(c))
                    fault(place, "no cable ends at its channel " + std::to_string(c + 1) + ", but one ends at channel " +
                                     std::to_string(channels) + "; its channels go from 1 up without a gap");
            // Set even if there are gaps, so that outputPlaces can check the format for the full
            // count.
            p.outputs[o].channels = channels;
        }
    }

    // Tests ahead of the run what would stop the outputs from being written, without creating or
    // opening a file. The first three tests each end the checks for their output, since the later
    // ones would make little sense for it.
    void outputPlaces() {
        if (!options_.checkFiles) return;
        Patch& p = check_.patch;
        SoundFacts format;  // float WAV at 44100 Hz where no input says otherwise
        format.sampleRate = p.sampleRate > 0 ? p.sampleRate : 44100;
        // A format of 0 marks an input that was not probed; the first one that was gives the
        // outputs their format.
        for (const PatchFile& input : p.inputs)
            if (input.facts.format != 0) {
                format = input.facts;
                break;
            }
        for (std::size_t o = 0; o < p.outputs.size(); ++o) {
            const PatchFile& output = p.outputs[o];
            if (output.file.empty()) continue;
            const std::string place = memberPlace("outputs", output.name);
            // A bare file name has an empty parent path, which would not pass the directory test
            // below; "." stands for the same folder.
            const fs::path folder = output.file.has_parent_path() ? output.file.parent_path() : fs::path(".");
            std::error_code error;
            if (fs::is_directory(output.file, error)) {
                fault(place, "cannot write " + inQuotes(output.file) + ": it is a directory");
                continue;
            }
            if (!fs::is_directory(folder, error)) {
                fault(place, "cannot write " + inQuotes(output.file) + ": no folder " + inQuotes(folder));
                continue;
            }
            // Asks about the folder and not the file, which may not exist yet.
            if (::access(folder.c_str(), W_OK) != 0) {
                fault(place, "cannot write " + inQuotes(output.file) + ": the folder " + inQuotes(folder) +
                                 " may not be written to");
                continue;
            }
            try {
                // Called for its exception only. An output that no cable reaches has been given no
                // channel count, so one channel is assumed; its real fault is already noted.
                outputFormat(format, output.file, std::max(output.channels, 1));
            } catch (const std::exception& failure) {
                fault(place, failure.what());
            }
            // Follows links and resolves ".." for the part of the path that exists, so that two
            // spellings of one file compare equal. The plain canonical would fail for an output
            // that is yet to be written.
            const fs::path target = fs::weakly_canonical(output.file, error);
            for (const PatchFile& input : p.inputs) {
                std::error_code ignored;
                if (!input.file.empty() && fs::weakly_canonical(input.file, ignored) == target)
                    fault(place, inQuotes(output.file) + " is input " + inQuotes(input.name) +
                                     " too; the patch would overwrite what it reads");
            }
            // Compares with the earlier outputs only, so each clashing pair is reported once, at
            // the later of the two.
            for (std::size_t earlier = 0; earlier < o; ++earlier) {
                std::error_code ignored;
                if (!p.outputs[earlier].file.empty() && fs::weakly_canonical(p.outputs[earlier].file, ignored) == target)
                    fault(place, inQuotes(output.file) + " is output " + inQuotes(p.outputs[earlier].name) +
                                     " too; one would replace the other");
            }
        }
    }

    // An audio input with no cable is silence: allowed, and worth saying.
    void unconnected() {
        const Patch& p = check_.patch;
        for (std::size_t n = 0; n < p.plugins.size(); ++n) {
            const PatchPlugin& plugin = p.plugins[n];
            if (!plugin.isAudio()) continue;
            // isAudio was tested above, so audio() can be followed here.
            for (const PinInfo& pin : plugin.plugin->audio()->pins) {
                if (!pin.isAudio() || pin.direction != PinDirection::In) continue;
                // Looks at accepted cables only, and matches both the plug-in's index and the
                // pin's own index, the pair that pluginEnd stored.
                const bool fed = std::any_of(p.cables.begin(), p.cables.end(), [&](const PatchCable& c) {
                    return c.to.kind == PatchEnd::Kind::Plugin && c.to.index == static_cast<int32_t>(n) &&
                           c.to.pin == pin.pinIndex;
                });
                if (!fed)
                    warn(memberPlace("plugins", plugin.name),
                         "no cable ends at its audio input " + inQuotes(pin.name) + "; it gets silence");
            }
        }
    }

    // Not a copy: the caller's options must live until run returns.
    const PatchOptions& options_;
    fs::path folder_;
    // The result under construction: the patch, its faults and its warnings. run moves it out at
    // the end.
    PatchCheck check_;
    // The names of plug-ins, inputs and outputs that goodName has accepted; modules are not in it
    // and may share a name with any of them.
    std::set<std::string> names_;
    // These three maps lead from an accepted name to its index in the matching list of
    // check_.patch.
    std::map<std::string, int32_t> pluginsByName_;
    std::map<std::string, int32_t> inputsByName_;
    std::map<std::string, int32_t> outputsByName_;
    // The input that set the patch's rate, kept so that a message about a differing rate can name
    // it.
    std::string rateFrom_;
    std::set<std::pair<int32_t, int32_t>> meant_;  // output channels that cables end at
};

}  // namespace

// Builds the place that faults are reported at. "plugins" and "lowpass" give "plugins.lowpass"; a
// key with other characters, or one that starts with a digit, is quoted in brackets, as in
// plugins["low pass"]. The root's empty path gives the bare key.
std::string memberPlace(const std::string& path, const std::string& key) {
    const bool plain = !key.empty() &&
                       std::all_of(key.begin(), key.end(), [](char c) {
                           // Spelt out as ranges rather than with isalnum, so that the result does
                           // not depend on the locale and bytes above ASCII are not passed to it
                           // as negative numbers.
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                       }) &&
                       !(key.front() >= '0' && key.front() <= '9');
    if (plain) return path.empty() ? key : path + "." + key;
    return path + "[" + Json(key).dump() + "]";
}

// Escapes as JSON does. The text must be valid UTF-8, since dump throws on anything else.
std::string jsonQuoted(const std::string& text) { return Json(text).dump(); }

// Faults in the content come back in the PatchCheck. A file that cannot be read, or that
// readTextFile refuses for its size, is not caught here, so its exception goes to the caller.
PatchCheck loadPatch(const std::filesystem::path& file, const PatchOptions& options) {
    const std::string text = readTextFile(file, kMaxPatchBytes);
    return Checker(file, options).run(text);
}

// Expects a patch that was loaded without faults, with its inputs probed: the indexes, the rate
// and the channel counts are used untested. Plug-ins without an Audio object are left out, so
// nodes are numbered anew.
GraphJob patchJob(const Patch& patch) {
    GraphJob job;
    job.place = patch.file.string();
    job.command = "ovmhost patch run";
    job.blockSize = patch.blockSize;
    job.tail = patch.tail;
    job.latencyCompensation = patch.latencyCompensation;
    // Only the modules of audio plug-ins are loaded to run the patch.
    std::vector<int32_t> moduleIndex(patch.modules.size(), -1);
    // From a plug-in's index in the patch to its node's index in the plan; -1 for those left out.
    // Cables never meet a -1, because pluginEnd refuses an end at a plug-in without an Audio
    // object.
    std::vector<int32_t> nodeOf(patch.plugins.size(), -1);
    // Filled by planAutomation and then dropped, since the check has already reported the curves'
    // warnings.
    std::vector<std::string> warnings;
    for (std::size_t n = 0; n < patch.plugins.size(); ++n) {
        const PatchPlugin& plugin = patch.plugins[n];
        if (!plugin.isAudio()) continue;
        // A reference, so the number given below is kept for the next plug-in of the same module.
        // If the plug-ins use modules 1, 1 and 0 in turn, job.modules holds 1 and then 0, and
        // moduleIndex ends as {1, 0}.
        int32_t& module = moduleIndex[static_cast<std::size_t>(plugin.module)];
        if (module < 0) {
            module = static_cast<int32_t>(job.modules.size());
            job.modules.push_back(patch.modules[static_cast<std::size_t>(plugin.module)].file);
            // Pushed together with the file, so both lists share one index. Sharing the document
            // also keeps it alive for the job, beside the nodes' plug-in pointers.
            job.documents.push_back(patch.modules[static_cast<std::size_t>(plugin.module)].document);
        }
        GraphNode node;
        node.label = "plug-in " + inQuotes(plugin.name);
        node.subject = "plug-in " + inQuotes(plugin.name) + " (" + inQuotes(plugin.plugin->id) + ")";
        node.module = module;
        node.plugin = plugin.plugin;
        node.controls = plugin.controls;
        for (const AutomationText& curve : plugin.automation)
            node.automation.push_back(planAutomation(*plugin.plugin, curve, patch.sampleRate, patch.automationStep, warnings));
        // Taken before the push, when the size is the index that the node is about to get.
        nodeOf[n] = static_cast<int32_t>(job.plan.nodes.size());
        job.plan.nodes.push_back(std::move(node));
    }
    // The graph numbers all channels of all inputs in one row. Inputs of 2 and 1 channels start at
    // sources 0 and 2, with 3 sources in all, so the second input's only channel is source 2.
    // Outputs are laid out as sinks in the same way.
    std::vector<int32_t> firstSource, firstSink;
    for (const PatchFile& input : patch.inputs) {
        firstSource.push_back(job.plan.sources);
        job.plan.sources += input.channels;
        job.inputs.push_back(input.file);
    }
    // The channel counts come from outputChannels, so each sink laid out here has a cable that was
    // meant for it.
    for (const PatchFile& output : patch.outputs) {
        firstSink.push_back(job.plan.sinks);
        job.plan.sinks += output.channels;
        job.outputs.push_back({output.file, output.channels});
    }
    for (const PatchCable& cable : patch.cables) {
        GraphCable c;
        // An end at a file becomes kOutside with the first number of its file plus the channel
        // from 0; an end at a plug-in becomes its node with the pin index unchanged.
        if (cable.from.kind == PatchEnd::Kind::Input)
            c.from = {kOutside, firstSource[static_cast<std::size_t>(cable.from.index)] + cable.from.pin};
        else
            c.from = {nodeOf[static_cast<std::size_t>(cable.from.index)], cable.from.pin};
        if (cable.to.kind == PatchEnd::Kind::Output)
            c.to = {kOutside, firstSink[static_cast<std::size_t>(cable.to.index)] + cable.to.pin};
        else
            c.to = {nodeOf[static_cast<std::size_t>(cable.to.index)], cable.to.pin};
        job.plan.cables.push_back(c);
    }
    // Counts nodes, so plug-ins without an Audio object are not in the number.
    job.title = "patch " + inQuotes(patch.file.filename().string()) + ", " +
                std::to_string(job.plan.nodes.size()) + (job.plan.nodes.size() == 1 ? " plug-in" : " plug-ins");
    return job;
}

}  // namespace ovmhost
