// Running sound files through plug-ins: what `ovmhost process` and
// `ovmhost patch run` do, and what the benchmark measures.
//
//   FileProcessor job({.moduleFile = "Tapwell.ovm", .pluginId = "Orvo Sinc Lowpass Filter",
//                      .inputs = {"in.wav"}, .outputs = {"out.wav"}});
//   for (auto& warning : job.warnings()) ...;   // e.g. a value outside its range
//   FileJobSummary summary = job.run();
//
// A FileJob names one plug-in, as `process` does: a plug-in with one audio
// input and one audio output gets one object per channel; any other, or
// one with --map, gets one object whose audio inputs the input channels
// feed (processGraph says how). A GraphJob is any patch of plug-ins over
// files; both run on the same GraphEngine.
//
// The constructor checks everything it can before any module code runs: the
// modules' documents, the plug-ins and their pins, the pin settings and
// automation, the block size, the input files, and the outputs' places and
// formats (each container follows its file's extension). Nothing appears at
// an output until run() has written all of it (OutputFile), so a failure at
// any point, a crash or a kill leaves no output, and an existing file there
// stays as it was.
//
// run() drives the plug-ins in a child process (IsolatedChild): a module
// that crashes or hangs takes only the child down, and the message says
// where. This process reads the inputs ahead on one thread and writes the
// outputs behind on another (outputs of several channels on two: one
// interleaves, the other writes), in chunks that lie in memory shared with
// the child, so the child spends its time in processBlock. That memory is
// kept for the next job of this process (SharedRegion), with its pages in
// place. One mono input into one mono output is filtered in place in those
// chunks, without copies.
// Samples beyond full scale are clipped here before an integer encoding
// gets them, and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovmhost/automation.h"
#include "ovmhost/graph.h"
#include "ovmhost/isolated_child.h"
#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/sample_limit.h"

namespace ovmhost {

struct FileJob {
    std::filesystem::path moduleFile;
    std::string pluginId;
    std::vector<PinSetting> settings;
    // "in1=A", "in2.1=B", "Sum=out1", "Difference=out2.1": which input
    // channel feeds which audio input and which audio output goes to which
    // output channel (processGraph).
    std::vector<std::string> maps;
    std::vector<AutomationText> automation;
    int32_t automationStep = kDefaultAutomationStep;
    int32_t blockSize = 256;
    // Append the plug-ins' tail: go on until every output stops streaming,
    // without the run of silence (the outputs' held values) that precedes
    // that point, so the tail's length does not depend on the block size.
    bool tail = false;
    // Skip the reported latency at the start and take it from the tail, so
    // the output lines up with the input. Off: the output as it came.
    bool latencyCompensation = true;
    std::vector<std::filesystem::path> inputs;
    std::vector<std::filesystem::path> outputs;
    // When not empty: the file the trace of every block's events and of the
    // plug-ins' calls goes to (ProcessTrace), written whole also when the
    // job fails, with how it ended last.
    std::filesystem::path trace;
    // Where the plug-ins run: a child process (what ovmhost does), or a
    // thread of this process (for measuring what the child costs).
    Isolation isolation = Isolation::Process;
    // Threads that process parts of the patch that share nothing (the
    // channels of a plug-in that gets one object per channel) side by side;
    // the output's bits do not depend on it. A traced job uses one.
    int32_t jobs = 1;
};

// Any patch of plug-ins over sound files.
struct GraphJob {
    // What the job is, for messages and the trace's first line: "\"Orvo
    // Sinc Lowpass Filter\", 2 channels", "patch bandpass.json".
    std::string title;
    // Where a failure that belongs to no module is placed ("bandpass.json").
    std::string place;
    // What a failure of the module's process is reported as coming from.
    std::string command = "ovmhost process";
    std::vector<std::filesystem::path> modules;  // node.module indexes these
    // The documents the plan's nodes point into, kept with the job.
    std::vector<std::shared_ptr<const ModuleDocument>> documents;
    // Automation already resolved at the inputs' rate.
    GraphPlan plan;
    // The channels of every input, in order, are the plan's sources.
    std::vector<std::filesystem::path> inputs;
    struct Output {
        std::filesystem::path file;
        int32_t channels = 1;
    };
    // Their channels, in order, are the plan's sinks.
    std::vector<Output> outputs;
    // The nodes are objects of one plug-in, one per channel, that get the
    // same events (the trace lists them once).
    bool perChannel = false;
    int32_t blockSize = 256;
    bool tail = false;
    bool latencyCompensation = true;
    std::filesystem::path trace;
    Isolation isolation = Isolation::Process;
    int32_t jobs = 1;                   // as FileJob's
    std::vector<std::string> warnings;  // found while the job was built
};

// What is known of an input file before it is read.
struct SoundFacts {
    std::filesystem::path file;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int64_t frames = 0;                    // as its header says (0 when unknown)
    int format = 0;                        // libsndfile's major and minor format
    std::optional<std::string> truncation;  // it holds less than its header claims
};
// Opens the file to read its header. Throws ProcessError "cannot read
// "<file>": <reason>".
SoundFacts probeSound(const std::filesystem::path& file);
// The format an output of `channels` channels at `input`'s rate is written
// in, from its extension and the input's encoding (float WAV for an input
// of format 0). Throws ProcessError for an unknown extension or a format
// that cannot hold the sound.
int outputFormat(const SoundFacts& input, const std::filesystem::path& output, int32_t channels);

// One --map entry: an input channel into an audio input ("in2=B",
// "in1.2=B"), or an audio output into an output file ("Sum=out1", channel
// next after the ones named so far; "Sum=out2.1").
struct MapEntry {
    bool intoPlugin = true;  // an input channel to a pin; false: a pin to an output
    int32_t file = 1;        // from 1
    int32_t channel = 0;     // from 1; 0: not named
    std::string pin;
    std::string text;        // as written
};
// Throws ProcessError for text of neither form.
MapEntry parseMapEntry(std::string_view text);
// How many output files the entries name (the highest outN), at least 1.
int32_t mapOutputFiles(const std::vector<MapEntry>& entries);

// The patch `ovmhost process` runs for `job` on inputs of these channels
// and rate:
// - A plug-in with one audio input and one audio output, without --map:
//   one object per input channel (over all inputs, in order), into one
//   output of as many channels.
// - Any other: one object. Without input entries the input channels feed
//   its audio inputs in pin order (a channel beyond them, or an input
//   beyond the channels, is a warning); without output entries its audio
//   outputs are the channels of the one output, in pin order. Entries say
//   otherwise; two into one pin or channel are summed.
// Throws ProcessError for an unknown plug-in or pin, an entry that names a
// file, channel or pin that is not there, an output channel nothing feeds,
// or automation that does not fit.
GraphJob processGraph(const FileJob& job, std::shared_ptr<const ModuleDocument> document,
                      const std::vector<SoundFacts>& inputs);

struct OutputSummary {
    std::filesystem::path file;
    int32_t channels = 0;
    std::string format;              // e.g. "WAV (Microsoft), 16 bit PCM"
    bool clippedOutput = false;      // its encoding stores integers, so samples beyond full scale were clipped
    std::vector<ChannelLevel> levels;  // per channel: clipped samples and the peak before clipping

    int64_t clippedSamples() const noexcept;
};

struct FileJobSummary {
    std::vector<std::filesystem::path> inputs;
    std::vector<OutputSummary> outputs;
    int64_t inputFrames = 0;         // of the longest input
    int64_t outputFrames = 0;        // of each output
    int32_t channels = 0;            // over all outputs
    int32_t sampleRate = 0;
    std::optional<int32_t> latency;  // as the plug-ins reported it, through the patch
    bool latencyCompensated = false;
    double seconds = 0.0;            // wall time of run()
    std::vector<std::string> warnings;  // met while processing

    // Seconds of input per second of processing.
    double realTimeFactor() const noexcept;
    // Samples clipped over all channels of all outputs.
    int64_t clippedSamples() const noexcept;
    // One line: frames, channels, rate, latency, speed, and the clipping.
    std::string describe() const;
};

// The plug-in may keep its output streaming this long after the input ended
// before --tail cuts the tail.
inline constexpr double kMaxTailSeconds = 60.0;
// A reported latency beyond this is refused for compensation.
inline constexpr double kMaxLatencySeconds = 60.0;

// The extensions that name an output container, "aif, aiff, au, ...".
std::string knownOutputExtensions();

// libsndfile is loaded when a sound file is first opened. A program that
// runs file jobs on several threads loads it before they start, so that no
// thread forks a module's process while another is inside the loader.
// Throws ProcessError when it cannot be loaded.
void loadSoundLibrary();

class FileProcessor {
public:
    // Throws ProcessError (settings, block size, sound files) or ModuleError
    // (the module file).
    explicit FileProcessor(const FileJob& job);
    explicit FileProcessor(GraphJob job);
    ~FileProcessor();
    FileProcessor(const FileProcessor&) = delete;
    FileProcessor& operator=(const FileProcessor&) = delete;

    // Found while checking the job, before processing: a value outside its
    // range, a truncated input, an unused input channel.
    const std::vector<std::string>& warnings() const noexcept;
    // The longest input's length as its header gives it (0 when unknown).
    int64_t inputFrames() const noexcept;
    int32_t sampleRate() const noexcept;

    // Called after each chunk of input with the frames read so far.
    using Progress = std::function<void(int64_t framesRead)>;

    // Processes the whole files. Once only. Throws ProcessError on a read or
    // write failure, a failure or crash of the module's process (naming the
    // channel or plug-in and the frame it was processing), or when `cancel`
    // is set (checked at least ten times a second).
    FileJobSummary run(const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ovmhost
