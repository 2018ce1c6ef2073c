// ovmhost process MODULE --plugin ID [--set PIN=VALUE]... [--map ENTRY]...
//                 [--automate PIN=POINTS]... [--automate-file CSV] [--automate-step N]
//                 [--block N] [--tail] [--no-latency-compensation] [--jobs N]
//                 (IN... OUT... | -o OUTDIR IN...)
//
// Runs sound files through an audio plug-in, one plug-in object per channel
// when it processes one channel, else one object whose pins --map feeds,
// and writes the result at the inputs' rate, in the containers the outputs'
// extensions name.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "command_runs.h"
#include "commands.h"
#include "json_output.h"
#include "progress_bar.h"
#include "ovmhost/automation.h"
#include "ovmhost/file_job.h"
#include "ovmhost/module_error.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_engine.h"
#include "ovmhost/process_error.h"
#include "ovmhost/text_file.h"
#include "ovmhost/worker_processes.h"

namespace ovmhost::cli {

namespace {

// Runs sound files through one plug-in, either as a single job or as one job per input file with
// -o. jobTemplate turns the option texts into a FileJob without files; runProcess then fills in
// the files itself or hands the template to runEach. There each file's job packs its messages and
// results into a record, and the parent alone prints them and builds the JSON document, whether
// the job ran in this process or in a worker. Both ways put their results in an array under
// "jobs". Mistakes in the options throw and are reported in one place, at the end of runProcess,
// while with -o a failing file is only counted and the rest go on.
constexpr const char* kCommand = "process";

// Keeps the command's name in one place for the warnings, and has the shape of a plain function of
// one text.
void warn(const std::string& message) { reportWarning(kCommand, message); }

}  // namespace

// A CSV file of automation is a text, not a recording.
constexpr std::size_t kMaxAutomationFile = 64u << 20;

namespace {

// What every file of a run shares: the plug-in, its settings, the block.
FileJob jobTemplate(const ProcessOptions& options, std::vector<MapEntry>& entries) {
    // Every text is parsed here, before any sound file is opened, so a mistyped option fails at
    // once and only once, even with many input files. Inputs and outputs are left empty for the
    // caller to fill.
    FileJob job;
    job.moduleFile = options.module;
    job.pluginId = options.plugin;
    for (const std::string& text : options.settings) job.settings.push_back(parsePinSetting(text));
    // The map texts are parsed for the caller, who needs the entries to count the output files;
    // the job itself gets the unparsed texts on the next line.
    for (const std::string& text : options.maps) entries.push_back(parseMapEntry(text));
    job.maps = options.maps;
    for (const std::string& text : options.automation) job.automation.push_back(parseAutomation(text));
    // Curves from the CSV file go behind those from --automate. The file is read with a limit of
    // 64 MiB (64 times 1,048,576 bytes), and its name is passed to the parser next to its text.
    if (!options.automationFile.empty()) {
        for (AutomationText& curve : parseAutomationCsv(readTextFile(options.automationFile, kMaxAutomationFile),
                                                        options.automationFile))
            job.automation.push_back(std::move(curve));
    }
    // Checked even when there is no automation at all, so the option's starting value has to be a
    // valid number too. The test for a missing value comes first, because only then may the number
    // be read.
    const auto step = parseIntValue(options.automationStep);
    if (!step || *step < 1)
        throw UsageError("--automate-step " + options.automationStep +
                           ": the step must be a whole number of frames, at least 1");
    job.automationStep = *step;
    const auto block = parseIntValue(options.block);
    if (!block || *block < 1 || *block > kMaxBlockSize)
        throw UsageError("--block " + options.block + ": the block size must be a whole number of frames "
                           "from 1 to " + std::to_string(kMaxBlockSize));
    job.blockSize = *block;
    job.tail = options.tail;
    // The option is phrased as a negative and the job's field as a positive, hence the inversion.
    job.latencyCompensation = !options.noLatencyCompensation;
    job.trace = options.trace;
    job.jobs = parseJobs(options.jobs);
    return job;
}

// Builds the JSON entry of one successful job. Both ways of running use it, so a reader of the
// document finds the same keys with and without -o.
Json summaryJson(const FileJobSummary& summary) {
    Json inputs = Json::array();
    for (const std::filesystem::path& input : summary.inputs) inputs.push_back(input.string());
    Json outputs = Json::array();
    for (const OutputSummary& output : summary.outputs) {
        // One entry per channel, in channel order; the clipped count of the output as a whole
        // stands beside it under "clipped_samples".
        Json levels = Json::array();
        for (const ChannelLevel& level : output.levels)
            levels.push_back(Json{{"peak", level.peak}, {"clipped", level.clipped}});
        outputs.push_back(Json{{"file", output.file.string()},
                               {"channels", output.channels},
                               {"format", output.format},
                               {"clipping", output.clippedOutput},
                               {"clipped_samples", output.clippedSamples()},
                               {"levels", std::move(levels)}});
    }
    // A latency that is not known is written as null, not left out and not as 0, so that a reader
    // can tell it from a latency of zero.
    return Json{{"inputs", std::move(inputs)},
                {"outputs", std::move(outputs)},
                {"input_frames", summary.inputFrames},
                {"output_frames", summary.outputFrames},
                {"channels", summary.channels},
                {"sample_rate", summary.sampleRate},
                {"latency", summary.latency ? Json(*summary.latency) : Json(nullptr)},
                {"latency_compensated", summary.latencyCompensated},
                {"seconds", summary.seconds},
                {"real_time_factor", summary.realTimeFactor()}};
}

// A file's part of the JSON document when its job failed.
Json failedJobJson(const std::string& input, const std::string& error) {
    // Has "inputs" as an array, like a successful entry, and "error" in place of the figures; the
    // presence of "error" is what tells the two apart.
    return Json{{"inputs", Json::array({input})}, {"error", error}};
}

// What a finished job warns of: what processing met, and samples clipped.
std::vector<std::string> summaryWarnings(const FileJobSummary& summary) {
    // Starts from a copy, so the summary stays as it was. The clipping warnings follow those from
    // processing, and the output's file is named only when there are several to tell apart.
    std::vector<std::string> warnings = summary.warnings;
    for (const OutputSummary& output : summary.outputs)
        if (output.clippedOutput && output.clippedSamples() > 0)
            warnings.push_back(std::to_string(output.clippedSamples()) +
                               " samples beyond full scale were clipped in the " + output.format + " output" +
                               (summary.outputs.size() > 1 ? " " + inQuotes(output.file) : std::string()) + " (" +
                               describeLevels(output.levels, true) + "); a float output keeps them");
    return warnings;
}

// Every input on its own into the folder, as many at once as there are
// jobs, each in a process of its own; a file that fails is reported and the
// others go on. Everything is printed from this thread, as each file ends.
int runEach(const ProcessOptions& options, FileJob job, const std::vector<MapEntry>& entries) {
    // Each input gets a single output named after it, so a map that spreads the channels over two
    // files has no place to put the second. This and the next checks come before the folder is
    // made, so a wrong command line leaves nothing behind on disk.
    if (mapOutputFiles(entries) > 1)
        throw UsageError("-o " + inQuotes(options.outputFolder) + " writes one output per input; --map names " +
                           std::to_string(mapOutputFiles(entries)) + " output files");
    if (options.files.empty()) throw UsageError("-o " + inQuotes(options.outputFolder) + ": no input file given");
    // All jobs would share the one trace file name from the template.
    if (!job.trace.empty()) throw UsageError("--trace follows one job; it cannot go with -o");
    const std::filesystem::path folder = options.outputFolder;
    std::error_code error;
    // The form with an error code does not throw. Whether the folder is there afterwards is what
    // decides, so one that already exists is fine; the error code only adds the reason to the
    // message.
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
        throw ProcessError("-o " + inQuotes(folder) + ": cannot make the output folder" +
                           (error ? ": " + error.message() : std::string()));
    // Outputs take just the last part of the input's path: a/x.wav and b/x.wav would both become
    // x.wav in the folder. The set finds such a pair before any job starts, since otherwise one
    // result would replace the other.
    std::set<std::string> names;
    for (const std::string& input : options.files) {
        const std::string name = std::filesystem::path(input).filename().string();
        if (!names.insert(name).second)
            throw UsageError("two inputs are named " + inQuotes(name) + "; their outputs in " + inQuotes(folder) +
                               " would be one file");
    }
    // Done once in this process before the first job begins, whether the jobs then run here or in
    // workers.
    loadSoundLibrary();
    // The jobs are shared out: files at once, and threads for each.
    const auto files = static_cast<int32_t>(options.files.size());
    // Splits the thread budget, with files taking precedence. With 8 jobs and 3 files, 3 files run
    // at once with 8 / 3 = 2 threads each; with 2 jobs and 5 files, 2 run at once with 1 thread
    // each; with 8 jobs and 1 file, that file gets all 8. The list of files is known not to be
    // empty here, so atOnce does not become 0 through it.
    const int32_t atOnce = std::min(job.jobs, files);
    job.jobs = std::max(1, job.jobs / atOnce);

    // What a file's job answers: its messages and its part of the JSON
    // document, packed, so that a worker process can hand it back.
    const auto processFile = [&](std::size_t i) {
        const std::filesystem::path input = options.files[i];
        const std::string prefix = inQuotes(input) + ": ";
        Json record{{"warnings", Json::array()}};
        try {
            // A copy for each file: the template is shared by all of them and must keep its empty
            // file lists.
            FileJob one = job;
            one.inputs = {input};
            // The output keeps the input's file name with its extension, and so asks for the same
            // container.
            one.outputs = {folder / input.filename()};
            FileProcessor processor(one);
            // Stored as soon as they are known, so that they reach the user even when the run on
            // the next line throws.
            for (const std::string& warning : processor.warnings()) record["warnings"].push_back(prefix + warning);
            const FileJobSummary summary = processor.run();
            for (const std::string& warning : summaryWarnings(summary)) record["warnings"].push_back(prefix + warning);
            // Set only after the job has ended well. A record holds either "line" or "failure",
            // and the reader decides by the latter.
            record["line"] = summary.describe();
            record["result"] = summaryJson(summary);
        } catch (const std::exception& failure) {
            // A failure is turned into data here, so it does not leave the function as an
            // exception and does not stop the other files. The line for the user carries the
            // file's name in front; the JSON entry has the name in a field of its own and takes
            // the bare message.
            record["failure"] = prefix + failure.what();
            record["result"] = failedJobJson(input.string(), failure.what());
        }
        // MessagePack keeps the bytes of a name that is not UTF-8 as they are.
        const std::vector<std::uint8_t> packed = Json::to_msgpack(record);
        // The bytes go into a string merely as a container; it may hold zero bytes and is not text
        // to be printed.
        return std::string(packed.begin(), packed.end());
    };
    // Sized in advance and filled by index, because workers may finish in any order; the JSON
    // document still lists the files in the order of the command line.
    std::vector<Json> results(options.files.size());
    int32_t failed = 0;
    // For a job that gave no usable record, because its process was lost or its answer cannot be
    // read. It does what a reported failure does: one line, one JSON entry and one more on the
    // count.
    const auto fail = [&](std::size_t i, const std::string& message) {
        const std::string input = options.files[i];
        reportFailure(kCommand, inQuotes(input) + ": " + message);
        results[i] = failedJobJson(input, message);
        ++failed;
    };
    // Unpacks a record and prints it. Everything is read into local variables first and printed
    // only afterwards, so a record that breaks off halfway yields a single failure line and not
    // half of its messages.
    const auto report = [&](std::size_t i, const std::string& text) {
        std::vector<std::string> warnings;
        std::string line, failure;
        Json result;
        try {
            const Json record = Json::from_msgpack(text);
            for (const Json& warning : record.at("warnings")) warnings.push_back(warning.get<std::string>());
            // A missing "failure" reads as an empty string and means success. A real one is never
            // empty, as it starts with the quoted file name.
            failure = record.value("failure", std::string());
            // A failed job has no "line", and asking for it with at would throw and make a
            // readable record look garbled.
            if (failure.empty()) line = record.at("line").get<std::string>();
            result = record.at("result");
        } catch (const std::exception& garbled) {
            return fail(i, std::string("the process of its job answered what cannot be read: ") + garbled.what());
        }
        // Warnings come before the outcome, for failed jobs too.
        for (const std::string& warning : warnings) warn(warning);
        if (failure.empty()) {
            humanOutput() << line << std::endl;
        } else {
            reportFailure(kCommand, failure);
            ++failed;
        }
        results[i] = std::move(result);
    };
    // One at a time needs no worker: the job runs in this process, yet its answer still goes
    // through the same packed record, so the output is the same in both cases.
    if (atOnce == 1) {
        for (std::size_t i = 0; i < options.files.size(); ++i) report(i, processFile(i));
    } else {
        // Each in a process of its own, so that no job forks its module's
        // process while the others' threads run beside it.
        runInWorkerProcesses(options.files.size(), atOnce, processFile, [&](const WorkerOutcome& outcome) {
            if (outcome.delivered) return report(outcome.task, outcome.record);
            fail(outcome.task, "the process of its job " + outcome.lost);
        });
    }
    // Written before the check for failures, so the document holds the failed files' entries as
    // well.
    jsonDocument()["jobs"] = results;
    // One failed file is enough for a failing status, even if all the others succeeded.
    if (failed > 0) {
        reportFailure(kCommand, std::to_string(failed) + " of " + std::to_string(files) +
                                    (files == 1 ? " file" : " files") + " failed; the others were written");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

// Returns the exit status and lets no standard exception out: mistakes in the options and failures
// of a job that runs alone are reported in the catch below, and failureStatus picks the status for
// them.
int runProcess(const ProcessOptions& options) {
    try {
        std::vector<MapEntry> entries;
        FileJob job = jobTemplate(options, entries);
        // The template is moved away here, which is fine only because the function returns at
        // once.
        if (!options.outputFolder.empty()) return runEach(options, std::move(job), entries);
        // The files: inputs first, then as many outputs as --map names.
        const auto outputs = static_cast<std::size_t>(mapOutputFiles(entries));
        // At least one input must remain after the outputs are taken off. With two output files
        // from --map, two files on the line are too few and three are enough.
        if (options.files.size() < outputs + 1)
            throw UsageError("expected at least one input file and " +
                               (outputs == 1 ? std::string("one output file")
                                             : std::to_string(outputs) + " output files (--map names out" +
                                                   std::to_string(outputs) + ")") +
                               ", but " + std::to_string(options.files.size()) +
                               (options.files.size() == 1 ? " file is" : " files are") + " given");
        // Inputs and outputs come in one list and are told apart by position alone: the outputs
        // are the last ones. For a.wav b.wav out.wav with one output, 3 - 1 = 2 files are inputs
        // and out.wav is written. The check above keeps the subtraction from going below zero.
        const std::size_t inputs = options.files.size() - outputs;
        job.inputs.assign(options.files.begin(), options.files.begin() + static_cast<std::ptrdiff_t>(inputs));
        job.outputs.assign(options.files.begin() + static_cast<std::ptrdiff_t>(inputs), options.files.end());

        FileProcessor processor(job);
        // Printed before the progress bar exists, so the two do not mix.
        for (const std::string& warning : processor.warnings()) warn(warning);

        FileJobSummary summary;
        {
            // The bar lives only inside this block and is gone before the warnings and the summary
            // are printed. The callback reports the frames done so far, against the total given to
            // the bar here.
            ProgressBar bar(processor.inputFrames(), processor.sampleRate());
            summary = processor.run([&bar](int64_t frames) { bar.update(frames); });
        }
        for (const std::string& warning : summaryWarnings(summary)) warn(warning);
        humanOutput() << summary.describe() << std::endl;
        // An array even for a single job, to match what runEach writes.
        jsonDocument()["jobs"] = Json::array({summaryJson(summary)});
        return kExitOk;
    } catch (const std::exception& error) {
        reportFailure(kCommand, error.what());
        return failureStatus(error);
    }
}

// The options object is filled by the parser after this function has returned; the callback's copy
// of the shared pointer keeps it alive until runProcess has read it.
void addProcessCommand(CLI::App& app) {
    auto options = std::make_shared<ProcessOptions>();
    CLI::App* command = addCommand(
        app, kCommand,
        "Run sound files through an audio plug-in (in a process of its own) and write the result at the inputs' "
        "rate. A plug-in with one audio input and one audio output gets one object per channel, and the output "
        "has the inputs' channels. Any other plug-in, or one given --map, gets one object: the input channels "
        "(file by file) feed its audio inputs in pin order, and each audio output becomes a channel of the output, "
        "in pin order, unless --map says otherwise. The files are the inputs, then the outputs: one output, or as "
        "many as --map names. The output lines up with the input unless --no-latency-compensation is given. An "
        "output's extension picks the container, as in sox (in.wav to out.flac writes FLAC; no extension keeps the "
        "input's); the sample encoding stays the first input's where the container holds it, else the "
        "container's nearest. Known extensions: " + knownOutputExtensions() +
        ". Samples beyond full scale are clipped, and counted, for every encoding but float and double. An output "
        "appears only when complete; an existing file there is replaced whole, keeping its permissions, and a "
        "device, FIFO or socket is written as a stream.",
        "ovmhost process build/ovm/Tapwell.ovm --plugin \"Orvo Sinc Lowpass Filter\" --set \"Pitch kHz=2.5\" "
        "in.wav out.wav",
        [options] { return runProcess(*options); });
    command->add_option("module", options->module, "The module file (.ovm)")->required();
    addJsonFlag(command);
    command->add_option("--plugin", options->plugin, "The plug-in's id, as `ovmhost info` lists it")->required();
    // The repeatable options below follow one pattern: each use takes one value, so that a sound
    // file after it is not swallowed as a second setting, and TakeAll keeps all uses in the order
    // given.
    command
        ->add_option("--set", options->settings,
                     "Set a control pin by its name, e.g. --set \"Pitch kHz=2.5\" --set Taps=101 (repeatable); "
                     "the other pins keep their documented defaults")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        ->add_option("--map", options->maps,
                     "Route a channel (repeatable): inN=PIN feeds input file N (mono) into audio input PIN, inN.C "
                     "its channel C; PIN=outN writes audio output PIN as the next channel of output file N, "
                     "PIN=outN.C as its channel C. Files and channels count from 1; two into one pin or channel "
                     "are summed. E.g. two mono files into a two-input plug-in: --map in1=A --map in2=B a.wav "
                     "b.wav out.wav; one output per file: --map Sum=out1 --map Difference=out2 in.wav sum.wav "
                     "difference.wav. Without input entries the channels feed the audio inputs in pin order; "
                     "without output entries every audio output is a channel of the one output")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        ->add_option("--automate", options->automation,
                     "Change a control pin while the sound plays (repeatable): PIN=TIME:VALUE,..., e.g. "
                     "--automate \"Pitch kHz=0s:1,2.5s:8,5s:1\". TIME is seconds with s, or frames without; the "
                     "value ramps linearly between points, two points at one time make a step, and each value "
                     "goes to the plug-in at its exact frame, inside the block")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Can be combined with --automate; jobTemplate puts both into one list of curves.
    command->add_option("--automate-file", options->automationFile,
                        "A CSV file of automation: a header naming the time column and one pin per column "
                        "(time,Pitch kHz,Taps), then one line per time; an empty cell gives that pin no point");
    // This, --block and --jobs are bound to strings and parsed in jobTemplate. The defaults named
    // in the help texts are plain words there, so a change of the starting values has to be made
    // in both places.
    command->add_option("--automate-step", options->automationStep,
                        "Frames between the values sent along a ramp (default 32)");
    command->add_option("--block", options->block, "Frames per processing block, 1 to 65536 (default 256)");
    command->add_flag("--tail", options->tail,
                      "Append the plug-in's tail after the end of the input: its output up to where it falls "
                      "silent for good, whatever the block size");
    command->add_flag("--no-latency-compensation", options->noLatencyCompensation,
                      "Write the output as it comes, delayed by the plug-in's latency");
    command->add_option("--jobs", options->jobs,
                        "Threads that process channels (the parts of the patch that share nothing) side by side, "
                        "and with -o how many files are processed at once (default: the cores it may run on; 1 "
                        "processes one after another). The output's bits do not depend on it");
    // Giving this option is what switches runProcess over to runEach, and with it the meaning of
    // the file list: every file is then an input.
    command->add_option("-o,--output-folder", options->outputFolder,
                        "Process each input on its own into this folder (made when missing), under the input's "
                        "file name: ovmhost process ... -o filtered/ *.wav. With several jobs each file runs in a "
                        "process of its own. A file that fails is reported and the others go on; the exit status "
                        "says if one failed");
    command->add_option("--trace", options->trace,
                        "Write each block's events and every call the plug-ins make into their host to this "
                        "file, as text (blocks with neither share one line); kept also when the job fails, with "
                        "how it ended as the last line");
    // A single list takes all the files, since the parser cannot know how many are outputs before
    // the --map entries are read; runProcess divides it afterwards.
    command
        ->add_option("files", options->files,
                     "The input files (any format libsndfile reads), then the output files (with -o, the inputs "
                     "only); each output's extension picks its container (none: the first input's)")
        ->required();
}

}  // namespace ovmhost::cli
