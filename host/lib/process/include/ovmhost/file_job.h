// Running a sound file through an audio plug-in: what `ovmhost process`
// does, and what the benchmark measures.
//
//   FileProcessor job({.moduleFile = "Tapwell.ovm", .pluginId = "Orvo Sinc Lowpass Filter",
//                      .input = "in.wav", .output = "out.wav"});
//   for (auto& warning : job.warnings()) ...;   // e.g. a value outside its range
//   FileJobSummary summary = job.run();
//
// The constructor checks everything it can before any output exists: the
// module, the plug-in, the pin settings, the block size, the input file and
// whether its format can be written. run() writes the output under a
// temporary name beside OUT and renames it into place only when complete, so
// a failure at any point leaves no output file.
//
// run() reads the input ahead on one thread and writes the output behind on
// another, in chunks handed over through rings of buffers, so the thread
// that drives the plug-ins spends its time in processBlock. A single channel
// is filtered in place in those chunks, without copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovmhost/plugin_setup.h"

namespace ovmhost {

struct FileJob {
    std::filesystem::path moduleFile;
    std::string pluginId;
    std::vector<PinSetting> settings;
    int32_t blockSize = 256;
    // Append the plug-in's tail: go on until its output stops streaming.
    bool tail = false;
    // Skip the reported latency at the start and take it from the tail, so
    // the output lines up with the input. Off: the output as it came.
    bool latencyCompensation = true;
    std::filesystem::path input;
    std::filesystem::path output;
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
    std::vector<std::string> warnings;  // met while processing

    // Seconds of input per second of processing.
    double realTimeFactor() const noexcept;
    // One line: frames, channels, rate, latency and speed.
    std::string describe() const;
};

// The plug-in may keep its output streaming this long after the input ended
// before --tail cuts the tail.
inline constexpr double kMaxTailSeconds = 60.0;
// A reported latency beyond this is refused for compensation.
inline constexpr double kMaxLatencySeconds = 60.0;

class FileProcessor {
public:
    // Throws ProcessError (settings, block size, sound files) or ModuleError
    // (the module file).
    explicit FileProcessor(const FileJob& job);
    ~FileProcessor();
    FileProcessor(const FileProcessor&) = delete;
    FileProcessor& operator=(const FileProcessor&) = delete;

    // Found while checking the job, before processing.
    const std::vector<std::string>& warnings() const noexcept;
    // The input's length as its header gives it (0 when unknown).
    int64_t inputFrames() const noexcept;
    int32_t sampleRate() const noexcept;

    // Called after each chunk of input with the frames read so far.
    using Progress = std::function<void(int64_t framesRead)>;

    // Processes the whole file. Once only. Throws ProcessError on a read or
    // write failure, or when `cancel` is set (checked after every chunk).
    FileJobSummary run(const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ovmhost
