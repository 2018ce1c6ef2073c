// ovmhost patch run FILE [--input NAME=FILE]... [--output NAME=FILE]... [--modules DIR]
//                       [--block N] [--tail] [--no-latency-compensation] [--trace FILE]
// ovmhost patch check FILE [--input NAME=FILE]... [--output NAME=FILE]... [--modules DIR]
// ovmhost patch render FILE [--view NAME | --module FILE [--plugin ID]] [--size WxH] -o FILE.png
//
// A patch file names modules, plug-ins with their values and automation,
// cables, and the sound files it reads and writes (docs/patch-format.md).
// check reports every fault with its place in the file; run checks, then
// processes the files block by block through the plug-ins in the order of
// their cables, with the delays that line up paths of different latency;
// render gives the patch's view (or the one a module has) the patch's own
// cable description and writes what it draws.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_runs.h"
#include "commands.h"
#include "ovmhost/file_job.h"
#include "ovmhost/graph_engine.h"
#include "ovmhost/module_document.h"
#include "ovmhost/patch.h"
#include "ovmhost/patch_description.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_error.h"
#include "ovmhost/quoting.h"
#include "progress_bar.h"

namespace ovmhost::cli {

namespace {

// Checks patch files, runs them and draws their cable view, and defines the command line for all
// three. Each of checkPatch, runPatch and renderPatch loads the patch through loadPatch with the
// look-up rules from patchOptions, prints its notes through report, and goes on only when there is
// no fault. A run then writes the command line's overrides into the loaded patch, turns it into a
// job and hands that to a FileProcessor; a render picks one view and passes it to runRender.
// Exceptions end in each function's own catch, which prints one line and turns the error into the
// exit status. addPatchCommand binds the options to shared objects that are filled during parsing
// and read by the callbacks.
constexpr const char* kPatch = "patch";

// The place is left out together with its colon when a note has none: "p.json: cables[2].to:
// message" against "p.json: message".
std::string noteText(const std::string& file, const PatchNote& note) {
    return file + ": " + (note.place.empty() ? std::string() : note.place + ": ") + note.message;
}

// Splits at the first equals sign, so a file name may itself contain one: "a=b=c.wav" gives the
// name a and the file b=c.wav. The option's name is passed in only for the error message.
std::map<std::string, std::filesystem::path> standIns(const std::vector<std::string>& entries, const char* option) {
    std::map<std::string, std::filesystem::path> files;
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        // Three malformed shapes are refused here: no equals sign at all, an empty name
        // ("=in.wav") and an empty file ("signal=").
        if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size())
            throw ProcessError(std::string(option) + " " + inQuotes(entry) + ": expected NAME=FILE, e.g. " + option +
                               " signal=in.wav");
        // Assignment, not insertion: when a name is given twice, the later file replaces the
        // earlier one.
        files[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return files;
}

// The order in which the folders are pushed matters: the user's --modules folder goes in front of
// the built one, which is always present. checkFiles is true for check and run and false for
// render, which never opens the patch's sound files.
PatchOptions patchOptions(const std::string& modules, bool checkFiles) {
    PatchOptions options;
    if (!modules.empty()) options.moduleFolders.push_back(modules);
    options.moduleFolders.push_back(builtModuleFolder());
    options.checkFiles = checkFiles;
    return options;
}

// Every warning, then every fault, one line each; false when there was a fault.
bool report(const std::string& command, const std::string& file, const PatchCheck& check) {
    // Warnings do not affect the result. They are printed even for a patch that is then refused,
    // so the user sees them along with the faults.
    for (const PatchNote& note : check.warnings) reportWarning(command, noteText(file, note));
    for (const PatchNote& note : check.faults) reportFailure(command, noteText(file, note));
    return check.sound();
}

// Forms the plural by adding an s, so it suits only words that take one: 1 gives "1 fault", 0
// gives "0 faults".
std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

int checkPatch(const PatchRunOptions& options) {
    const std::string command = std::string(kPatch) + " check";
    try {
        PatchOptions lookup = patchOptions(options.modules, true);
        lookup.inputs = standIns(options.inputs, "--input");
        lookup.outputs = standIns(options.outputs, "--output");
        const PatchCheck check = loadPatch(options.file, lookup);
        if (!report(command, options.file, check)) {
            // The faults themselves are already printed by report; this last line adds their
            // number, and the status tells scripts that there was at least one.
            reportFailure(command, options.file + ": " + plural(check.faults.size(), "fault"));
            return kExitFailure;
        }
        const Patch& patch = check.patch;
        humanOutput() << options.file << ": no faults; " << plural(patch.plugins.size(), "plug-in") << " from "
                      << plural(patch.modules.size(), "module") << ", " << plural(patch.cables.size(), "cable") << ", "
                      << plural(patch.inputs.size(), "input") << ", " << plural(patch.outputs.size(), "output") << ", "
                      << patch.sampleRate << " Hz" << std::endl;
        return kExitOk;
    } catch (const std::exception& error) {
        reportFailure(command, error.what());
        return failureStatus(error);
    }
}

// Loads and checks the patch, lays the command line's settings over it, then processes the files
// and reports what came of it. The order is fixed: the overrides have to be in the patch before
// patchJob reads it.
int runPatch(const PatchRunOptions& options) {
    const std::string command = std::string(kPatch) + " run";
    try {
        PatchOptions lookup = patchOptions(options.modules, true);
        lookup.inputs = standIns(options.inputs, "--input");
        lookup.outputs = standIns(options.outputs, "--output");
        // Not const, unlike in the two other commands, because the overrides below are written
        // into the loaded patch itself.
        PatchCheck check = loadPatch(options.file, lookup);
        if (!report(command, options.file, check)) return kExitFailure;
        Patch& patch = check.patch;
        // An empty string means that --block was not given, and the patch's own block size stands.
        // The option is kept as text so that a value such as "abc" or "0" gets this message, which
        // names the allowed range.
        if (!options.block.empty()) {
            const auto block = parseIntValue(options.block);
            if (!block || *block < 1 || *block > kMaxBlockSize)
                throw UsageError("--block " + options.block + ": the block size must be a whole number of frames "
                                   "from 1 to " + std::to_string(kMaxBlockSize));
            patch.blockSize = *block;
        }
        // Both flags work in one direction only: they can turn the tail on and the compensation
        // off, while leaving a flag out keeps what the patch says.
        if (options.tail) patch.tail = true;
        if (options.noLatencyCompensation) patch.latencyCompensation = false;
        GraphJob job = patchJob(patch);
        // The trace file and the number of threads are set on the job, after patchJob, since they
        // come from the command line alone.
        job.trace = options.trace;
        job.jobs = parseJobs(options.jobs);

        // The job is moved into the processor and must not be used after this line. The
        // processor's own warnings are printed before processing starts, so they are seen even if
        // the run fails later.
        FileProcessor processor(std::move(job));
        for (const std::string& warning : processor.warnings()) reportWarning(command, warning);
        FileJobSummary summary;
        {
            // The inner block ends the bar's life before any warning or the summary is printed.
            // The callback holds the bar by reference, which is enough because run returns before
            // the bar goes away. The summary is declared outside so that it outlives the block.
            ProgressBar bar(processor.inputFrames(), processor.sampleRate());
            summary = processor.run([&bar](int64_t frames) { bar.update(frames); });
        }
        for (const std::string& warning : summary.warnings) reportWarning(command, warning);
        // One warning for each output that clipped at least one sample. Outputs whose
        // clippedOutput is false are passed over.
        for (const OutputSummary& output : summary.outputs)
            if (output.clippedOutput && output.clippedSamples() > 0)
                reportWarning(command, std::to_string(output.clippedSamples()) +
                                           " samples beyond full scale were clipped in " + inQuotes(output.file) +
                                           ", " + output.format + " (" + describeLevels(output.levels, true) +
                                           "); a float output keeps them");
        humanOutput() << summary.describe() << std::endl;
        return kExitOk;
    } catch (const std::exception& error) {
        reportFailure(command, error.what());
        return failureStatus(error);
    }
}

// Finds one view, either in the module named with --module or among the patch's own plug-ins, and
// fills the same RenderOptions in both cases: the module file, the plug-in's id and the cable
// description as text. Exactly one view has to remain; none or several is an error that says which
// option settles it.
int renderPatch(const PatchRenderOptions& options) {
    const std::string command = std::string(kPatch) + " render";
    try {
        // The view shows the patch as it is written; its files need not be there.
        const PatchCheck check = loadPatch(options.file, patchOptions(options.modules, false));
        // Everything below relies on a patch without faults, for instance when a plug-in's module
        // number is used as an index.
        if (!report(command, options.file, check)) return kExitFailure;
        const Patch& patch = check.patch;

        RenderOptions render;
        render.size = options.size;
        render.output = options.output;
        // With --module the view comes from outside the patch, and --view is not looked at;
        // --plugin counts only in this branch.
        if (!options.module.empty()) {
            const ModuleDocument document = loadModuleDocument(options.module);
            // Points into the document's own list of plug-ins, so it may be used only while the
            // document exists, that is, inside this branch.
            const PluginInfo* view = nullptr;
            if (!options.plugin.empty()) {
                // The answer is null when the module has no plug-in of that id; the check after
                // this if-else turns that into an error before the pointer is used.
                view = document.findPlugin(options.plugin);
            } else {
                // Without --plugin the module has to settle the choice by itself: the plug-ins
                // with a GUI that takes cable pins are gathered, and exactly one must be left. The
                // loop goes by reference because the addresses are kept.
                std::vector<const PluginInfo*> views;
                for (const PluginInfo& plugin : document.plugins)
                    if (plugin.gui() && !patchCablePins(*plugin.gui()).empty()) views.push_back(&plugin);
                // Covers both none and several; the message then reads "has 0 views" or, say, "has
                // 3 views".
                if (views.size() != 1)
                    throw ProcessError(options.module + " has " + plural(views.size(), "view") +
                                       " that take \"PatchCables\"; name one with --plugin");
                view = views.front();
            }
            if (!view)
                throw ProcessError(options.module + ": no plug-in " + inQuotes(options.plugin));
            render.module = options.module;
            render.plugin = view->id;
            // The patch is described for a view that is not part of it, so the view and its module
            // file are passed along; the other branch describes the patch alone.
            render.description = patchCablesText(describe(patch, view, options.module));
        } else {
            std::vector<const PatchPlugin*> views;
            // Holds the names of all the patch's views, including those that --view does not
            // match, so that the messages below can list what there is to choose from.
            std::vector<std::string> names;
            for (const PatchPlugin& plugin : patch.plugins) {
                // The order of the tests guards the pointers: a plug-in without a description,
                // then one without a GUI, is skipped before the GUI's pins are looked at.
                if (!plugin.plugin || !plugin.plugin->gui() || patchCablePins(*plugin.plugin->gui()).empty()) continue;
                // An empty --view matches every view. A patch with one view therefore needs no
                // option, and one with two gets the error that asks for --view.
                if (options.view.empty() || plugin.name == options.view) views.push_back(&plugin);
                names.push_back(plugin.name);
            }
            // Two different mistakes end here: a patch without any view when none was named, and a
            // name that fits none of its views.
            if (views.empty())
                throw ProcessError(options.file + ": " +
                                   (options.view.empty()
                                        ? std::string("the patch has no view (a plug-in whose GUI takes "
                                                      "\"PatchCables\"); name a module that has one with --module")
                                        : "no view " + inQuotes(options.view) + " in the patch; its views are " +
                                              quotedList(names)));
            if (views.size() > 1)
                throw ProcessError(options.file + ": the patch has " + plural(views.size(), "view") + ", " +
                                   quotedList(names) + "; choose one with --view");
            // The plug-in holds the number of its module in the patch's list; the file found there
            // is the one whose view gets drawn.
            render.module = patch.modules[static_cast<std::size_t>(views.front()->module)].file.string();
            render.plugin = views.front()->plugin->id;
            render.description = patchCablesText(describe(patch));
        }
        return runRender(render);
    } catch (const std::exception& error) {
        reportFailure(command, error.what());
        return failureStatus(error);
    }
}

// Runs before the command line is parsed, so nothing here can look at an option's value. The
// parser writes into the option objects later, after this function has returned, which is why they
// live in shared pointers that the callbacks hold as well.
void addPatchCommand(CLI::App& app) {
    CLI::App* patch = app.add_subcommand(
        kPatch, "Check, run or show a patch file: modules, plug-ins with values and automation, cables, and the "
                "sound files it reads and writes (docs/patch-format.md).");
    // Makes a bare "ovmhost patch" a parse error: exactly one of run, check and render has to
    // follow.
    patch->require_subcommand(1);
    patch->footer("Example:\n  ovmhost patch run examples/patches/bandpass.json --input signal=in.wav --output "
                  "bandpass=out.wav\nEach of run, check and render gives its options with --help.");

    // Shared by run and check, so that a command line that was checked can be run with the same
    // file arguments. For the repeatable options, one value per use keeps a following word, such
    // as the patch file, from being taken as another value, and TakeAll keeps the value of every
    // repetition.
    const auto fileOptions = [](CLI::App* command, PatchRunOptions& options) {
        command->add_option("file", options.file, "The patch file (JSON)")->required();
        command
            ->add_option("--input", options.inputs,
                         "Read FILE in place of the patch's input NAME: NAME=FILE (repeatable)")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        command
            ->add_option("--output", options.outputs,
                         "Write FILE in place of the patch's output NAME: NAME=FILE (repeatable)")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        command->add_option("--modules", options.modules,
                            "A folder to look for modules in that the patch names by their file name alone, before "
                            "the modules built beside this ovmhost");
    };

    // Run and check each get an object of their own, although the type is the same, so the options
    // of one never touch the other.
    auto run = std::make_shared<PatchRunOptions>();
    CLI::App* runCommand = addCommand(
        *patch, "run",
        "Check the patch, then run its sound files through its plug-ins, block by block in the order of the "
        "cables, in a process of their own: fan-out, fan-in summed, every path into a plug-in delayed to line up "
        "with the latest, and the patch's latency compensated at its outputs. Outputs appear only when complete.",
        "ovmhost patch run examples/patches/bandpass.json --input signal=in.wav --output bandpass=out.wav",
        [run] { return runPatch(*run); });
    fileOptions(runCommand, *run);
    // Bound to a string; runPatch does the range check.
    runCommand->add_option("--block", run->block, "Frames per processing block, 1 to 65536 (default: the patch's)");
    runCommand->add_option("--jobs", run->jobs,
                           "Threads that process the parts of the patch that share nothing side by side (default: "
                           "the cores it may run on); the output's bits do not depend on it");
    runCommand->add_flag("--tail", run->tail, "Append the plug-ins' tail after the end of the inputs");
    runCommand->add_flag("--no-latency-compensation", run->noLatencyCompensation,
                         "Write the outputs as they come, delayed by the patch's latency");
    runCommand->add_option("--trace", run->trace,
                           "Write each block's events and every call the plug-ins make into their host to this "
                           "file, as text");

    auto check = std::make_shared<PatchRunOptions>();
    CLI::App* checkCommand = addCommand(
        *patch, "check",
        "Report every fault of a patch file with its place in the file (a JSON path such as cables[2].to), "
        "without running any module code; exit status 1 when there is one.",
        "ovmhost patch check examples/patches/crossover.json --input signal=in.wav", [check] { return checkPatch(*check); });
    fileOptions(checkCommand, *check);

    auto render = std::make_shared<PatchRenderOptions>();
    CLI::App* renderCommand = addCommand(
        *patch, "render",
        "Give the patch's view (a plug-in whose GUI takes \"PatchCables\", such as Orvo Cordwatch) the patch's "
        "own cable description and write what it draws as a PNG image. A patch without a view is shown by the "
        "view of a module named with --module.",
        "ovmhost patch render examples/patches/bandpass.json --module build/ovm/Cordwatch.ovm -o patch.png",
        [render] { return renderPatch(*render); });
    renderCommand->add_option("file", render->file, "The patch file (JSON)")->required();
    renderCommand->add_option("--view", render->view, "The patch's plug-in that shows it, when it has several");
    renderCommand->add_option("--module", render->module, "A module whose view shows the patch");
    renderCommand->add_option("--plugin", render->plugin, "That module's view, when it has several");
    renderCommand->add_option("--modules", render->modules,
                              "A folder to look for modules in that the patch names by their file name alone");
    // The size that PatchRenderOptions starts with is shown in the help as the default, so it has
    // to be set before this line.
    renderCommand->add_option("--size", render->size, "The image and view size WIDTHxHEIGHT in pixels (1 to 8192)")
        ->capture_default_str();
    renderCommand->add_option("-o,--output", render->output, "The PNG file to write")->required();
}

}  // namespace ovmhost::cli
