// Running a sound file through an audio plug-in: what `ovmhost process`
// does, and what the benchmark measures.
//
//   FileProcessor job({.moduleFile = "Tapwell.ovm", .pluginId = "Orvo Sinc Lowpass Filter",
//                      .input = "in.wav", .output = "out.wav"});
//   for (auto& warning : job.warnings()) ...;   // e.g. a value outside its range
//   FileJobSummary summary = job.run();
//
// The constructor checks everything it can before any module code runs: the
// module's document, the plug-in and its pins, the pin settings, the block
// size, the input file, and the output's place and format (the container
// follows OUT's extension). Nothing appears at OUT until run() has written
// all of it (OutputFile), so a failure at any point, a crash or a kill
// leaves no output, and an existing file there stays as it was.
//
// run() drives the plug-ins in a child process (IsolatedChild): a module
// that crashes or hangs takes only the child down, and the message says
// where. This process reads the input ahead on one thread and writes the
// output behind on another, in chunks that lie in memory shared with the
// child, so the child spends its time in processBlock. A single channel is
// filtered in place in those chunks, without copies. Samples beyond full
// scale are clipped here before an integer encoding gets them, and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovmhost/isolated_child.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/sample_limit.h"

namespace ovmhost {

struct FileJob {
    std::filesystem::path moduleFile;
    std::string pluginId;
    std::vector<PinSetting> settings;
    int32_t blockSize = 256;
    // Append the plug-in's tail: go on until its output stops streaming,
    // without the run of silence (its output's held value) that precedes
    // that point, so the tail's length does not depend on the block size.
    bool tail = false;
    // Skip the reported latency at the start and take it from the tail, so
    // the output lines up with the input. Off: the output as it came.
    bool latencyCompensation = true;
    std::filesystem::path input;
    std::filesystem::path output;
    // When not empty: the file the trace of every block's events and of the
    // plug-ins' calls goes to (ProcessTrace), written whole also when the
    // job fails, with how it ended last.
    std::filesystem::path trace;
    // Where the plug-ins run: a child process (what ovmhost does), or a
    // thread of this process (for measuring what the child costs).
    Isolation isolation = Isolation::Process;
};

struct FileJobSummary {
    std::filesystem::path input;
    std::filesystem::path output;
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    std::optional<int32_t> latency;  // as the plug-in reported it
    bool latencyCompensated = false;
    double seconds = 0.0;            // wall time of run()
    std::string format;              // the output's, e.g. "WAV (Microsoft), 16 bit PCM"
    bool clippedOutput = false;      // its encoding stores integers, so samples beyond full scale were clipped
    std::vector<ChannelLevel> levels;   // per channel: clipped samples and the peak before clipping
    std::vector<std::string> warnings;  // met while processing

    // Seconds of input per second of processing.
    double realTimeFactor() const noexcept;
    // Samples clipped over all channels.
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

class FileProcessor {
public:
    // Throws ProcessError (settings, block size, sound files) or ModuleError
    // (the module file).
    explicit FileProcessor(const FileJob& job);
    ~FileProcessor();
    FileProcessor(const FileProcessor&) = delete;
    FileProcessor& operator=(const FileProcessor&) = delete;

    // Found while checking the job, before processing: a value outside its
    // range, a truncated input.
    const std::vector<std::string>& warnings() const noexcept;
    // The input's length as its header gives it (0 when unknown).
    int64_t inputFrames() const noexcept;
    int32_t sampleRate() const noexcept;

    // Called after each chunk of input with the frames read so far.
    using Progress = std::function<void(int64_t framesRead)>;

    // Processes the whole file. Once only. Throws ProcessError on a read or
    // write failure, a failure or crash of the module's process (naming the
    // channel and frame it was processing), or when `cancel` is set
    // (checked at least ten times a second).
    FileJobSummary run(const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ovmhost
