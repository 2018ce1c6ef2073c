// ovmhost process MODULE --plugin ID [--set PIN=VALUE]... [--map ENTRY]...
//                 [--automate PIN=POINTS]... [--automate-file CSV] [--automate-step N]
//                 [--block N] [--tail] [--no-latency-compensation] IN... OUT...
//
// Runs sound files through an audio plug-in, one plug-in object per channel
// when it processes one channel, else one object whose pins --map feeds,
// and writes the result at the inputs' rate, in the containers the outputs'
// extensions name.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_runs.h"
#include "commands.h"
#include "progress_bar.h"
#include "ovmhost/automation.h"
#include "ovmhost/file_job.h"
#include "ovmhost/module_error.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_engine.h"
#include "ovmhost/process_error.h"
#include "ovmhost/text_file.h"

namespace ovmhost::cli {

namespace {

constexpr const char* kCommand = "process";

void warn(const std::string& message) { reportFailure(kCommand, "warning: " + message); }

}  // namespace

// A CSV file of automation is a text, not a recording.
constexpr std::size_t kMaxAutomationFile = 64u << 20;

int runProcess(const ProcessOptions& options) {
    try {
        FileJob job;
        job.moduleFile = options.module;
        job.pluginId = options.plugin;
        for (const std::string& text : options.settings) job.settings.push_back(parsePinSetting(text));
        std::vector<MapEntry> entries;
        for (const std::string& text : options.maps) entries.push_back(parseMapEntry(text));
        job.maps = options.maps;
        for (const std::string& text : options.automation) job.automation.push_back(parseAutomation(text));
        if (!options.automationFile.empty()) {
            for (AutomationText& curve : parseAutomationCsv(readTextFile(options.automationFile, kMaxAutomationFile),
                                                            options.automationFile))
                job.automation.push_back(std::move(curve));
        }
        const auto step = parseIntValue(options.automationStep);
        if (!step || *step < 1)
            throw ProcessError("--automate-step " + options.automationStep +
                               ": the step must be a whole number of frames, at least 1");
        job.automationStep = *step;
        const auto block = parseIntValue(options.block);
        if (!block || *block < 1 || *block > kMaxBlockSize)
            throw ProcessError("--block " + options.block + ": the block size must be a whole number of frames "
                               "from 1 to " + std::to_string(kMaxBlockSize));
        job.blockSize = *block;
        job.tail = options.tail;
        job.latencyCompensation = !options.noLatencyCompensation;
        // The files: inputs first, then as many outputs as --map names.
        const auto outputs = static_cast<std::size_t>(mapOutputFiles(entries));
        if (options.files.size() < outputs + 1)
            throw ProcessError("expected at least one input file and " +
                               (outputs == 1 ? std::string("one output file")
                                             : std::to_string(outputs) + " output files (--map names out" +
                                                   std::to_string(outputs) + ")") +
                               ", but " + std::to_string(options.files.size()) +
                               (options.files.size() == 1 ? " file is" : " files are") + " given");
        const std::size_t inputs = options.files.size() - outputs;
        job.inputs.assign(options.files.begin(), options.files.begin() + static_cast<std::ptrdiff_t>(inputs));
        job.outputs.assign(options.files.begin() + static_cast<std::ptrdiff_t>(inputs), options.files.end());
        job.trace = options.trace;

        FileProcessor processor(job);
        for (const std::string& warning : processor.warnings()) warn(warning);

        FileJobSummary summary;
        {
            ProgressBar bar(processor.inputFrames(), processor.sampleRate());
            summary = processor.run([&bar](int64_t frames) { bar.update(frames); });
        }
        for (const std::string& warning : summary.warnings) warn(warning);
        for (const OutputSummary& output : summary.outputs)
            if (output.clippedOutput && output.clippedSamples() > 0)
                warn(std::to_string(output.clippedSamples()) + " samples beyond full scale were clipped in the " +
                     output.format + " output" +
                     (summary.outputs.size() > 1 ? " " + inQuotes(output.file) : std::string()) + " (" +
                     describeLevels(output.levels, true) + "); a float output keeps them");
        std::cout << summary.describe() << std::endl;
        return kExitOk;
    } catch (const std::exception& error) {
        reportFailure(kCommand, error.what());
        return kExitFailure;
    }
}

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
    command->add_option("--plugin", options->plugin, "The plug-in's id, as `ovmhost info` lists it")->required();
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
    command->add_option("--automate-file", options->automationFile,
                        "A CSV file of automation: a header naming the time column and one pin per column "
                        "(time,Pitch kHz,Taps), then one line per time; an empty cell gives that pin no point");
    command->add_option("--automate-step", options->automationStep,
                        "Frames between the values sent along a ramp (default 32)");
    command->add_option("--block", options->block, "Frames per processing block, 1 to 65536 (default 256)");
    command->add_flag("--tail", options->tail,
                      "Append the plug-in's tail after the end of the input: its output up to where it falls "
                      "silent for good, whatever the block size");
    command->add_flag("--no-latency-compensation", options->noLatencyCompensation,
                      "Write the output as it comes, delayed by the plug-in's latency");
    command->add_option("--trace", options->trace,
                        "Write each block's events and every call the plug-ins make into their host to this "
                        "file, as text (blocks with neither share one line); kept also when the job fails, with "
                        "how it ended as the last line");
    command
        ->add_option("files", options->files,
                     "The input files (any format libsndfile reads), then the output files; each output's "
                     "extension picks its container (none: the first input's)")
        ->required();
}

}  // namespace ovmhost::cli
