// ovmhost process MODULE --plugin ID [--set PIN=VALUE]... [--block N] [--tail]
//                 [--no-latency-compensation] IN OUT
//
// Runs a sound file through an audio plug-in, one plug-in object per
// channel, and writes the result at the input's rate and channels, in the
// container OUT's extension names.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_runs.h"
#include "commands.h"
#include "ovmhost/file_job.h"
#include "ovmhost/module_error.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_engine.h"
#include "ovmhost/process_error.h"

namespace ovmhost::cli {

namespace {

constexpr const char* kCommand = "process";

// A bar on stderr, drawn only when stderr is a terminal and the job has run
// for more than half a second, redrawn at most ten times a second.
class ProgressBar {
public:
    ProgressBar(int64_t totalFrames, int32_t sampleRate)
        : enabled_(::isatty(STDERR_FILENO) == 1), total_(totalFrames), rate_(sampleRate),
          start_(std::chrono::steady_clock::now()) {}
    ~ProgressBar() { clear(); }

    void update(int64_t frames) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::milliseconds(500) || now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        shown_ = true;
        const double seconds = rate_ > 0 ? static_cast<double>(frames) / rate_ : 0.0;
        if (total_ > 0) {
            constexpr int kWidth = 40;
            const double share = std::min(1.0, static_cast<double>(frames) / static_cast<double>(total_));
            const int filled = static_cast<int>(share * kWidth);
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.resize(kWidth, '.');
            std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f s", bar.c_str(), static_cast<int>(share * 100.0),
                         seconds, static_cast<double>(total_) / rate_);
        } else {
            std::fprintf(stderr, "\r%.1f s processed", seconds);
        }
        std::fflush(stderr);
    }
    void clear() {
        if (!shown_) return;
        shown_ = false;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }

private:
    bool enabled_;
    bool shown_ = false;
    int64_t total_;
    int32_t rate_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
};

void warn(const std::string& message) { reportFailure(kCommand, "warning: " + message); }

}  // namespace

int runProcess(const ProcessOptions& options) {
    try {
        FileJob job;
        job.moduleFile = options.module;
        job.pluginId = options.plugin;
        for (const std::string& text : options.settings) job.settings.push_back(parsePinSetting(text));
        const auto block = parseIntValue(options.block);
        if (!block || *block < 1 || *block > kMaxBlockSize)
            throw ProcessError("--block " + options.block + ": the block size must be a whole number of frames "
                               "from 1 to " + std::to_string(kMaxBlockSize));
        job.blockSize = *block;
        job.tail = options.tail;
        job.latencyCompensation = !options.noLatencyCompensation;
        job.input = options.input;
        job.output = options.output;
        job.trace = options.trace;

        FileProcessor processor(job);
        for (const std::string& warning : processor.warnings()) warn(warning);

        FileJobSummary summary;
        {
            ProgressBar bar(processor.inputFrames(), processor.sampleRate());
            summary = processor.run([&bar](int64_t frames) { bar.update(frames); });
        }
        for (const std::string& warning : summary.warnings) warn(warning);
        if (summary.clippedOutput && summary.clippedSamples() > 0)
            warn(std::to_string(summary.clippedSamples()) + " samples beyond full scale were clipped in the " +
                 summary.format + " output (" + describeLevels(summary.levels, true) +
                 "); a float output keeps them");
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
        "Run a sound file through an audio plug-in (one plug-in object per channel, in a process of its own) and "
        "write the result at the input's rate and channels. The output lines up with the input unless "
        "--no-latency-compensation is given. OUT's extension picks the container, as in sox (in.wav to out.flac "
        "writes FLAC; no extension keeps the input's); the sample encoding stays the input's where the container "
        "holds it, else the container's nearest. Known extensions: " + knownOutputExtensions() +
        ". Samples beyond full scale are clipped, and counted, for every encoding but float and double. OUT "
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
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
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
    command->add_option("input", options->input, "The sound file to process (any format libsndfile reads)")
        ->required();
    command->add_option("output", options->output,
                        "The file to write; its extension picks the container (none: the input's)")
        ->required();
}

}  // namespace ovmhost::cli
