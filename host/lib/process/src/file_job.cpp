#include "ovmhost/file_job.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/process_engine.h"
#include "ovmhost/process_error.h"
#include "ovmhost/temporary_output.h"
#include "chunk_queue.h"
#include "sound_file.h"

namespace ovmhost {

namespace {

// Samples (frames times channels) per chunk read or written: large enough
// that the calls and the hand-overs between threads cost nothing next to
// the filtering (each wakes a thread), small enough that the chunks in
// flight stay in the cache (measured best at half a megabyte).
constexpr int32_t kChunkSamples = 1 << 17;

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

double FileJobSummary::realTimeFactor() const noexcept {
    if (sampleRate <= 0 || seconds <= 0.0) return 0.0;
    return static_cast<double>(inputFrames) / sampleRate / seconds;
}

std::string FileJobSummary::describe() const {
    const double audioSeconds = sampleRate > 0 ? static_cast<double>(inputFrames) / sampleRate : 0.0;
    std::string text = input.string() + " -> " + output.string() + ": " + std::to_string(inputFrames) +
                       " frames in, " + std::to_string(outputFrames) + " out, " + std::to_string(channels) +
                       (channels == 1 ? " channel, " : " channels, ") + std::to_string(sampleRate) + " Hz, ";
    if (latency)
        text += "latency " + std::to_string(*latency) + " frames" +
                (latencyCompensated ? " (compensated)" : " (not compensated)");
    else
        text += "no latency reported";
    text += ", " + fixed(audioSeconds, 2) + " s of audio in " + fixed(seconds, 2) + " s (" +
            fixed(realTimeFactor(), realTimeFactor() < 10 ? 1 : 0) + "x real time)";
    return text;
}

struct FileProcessor::State {
    FileJob job;
    ModuleDocument document;
    const PluginInfo* plugin = nullptr;
    ControlPlan controls;
    std::optional<SoundFile> input;
    std::optional<TemporaryOutput> output;
    std::optional<LoadedModule> module;
    std::unique_ptr<ProcessEngine> engine;
    bool ran = false;

    ~State() {
        // The plug-ins go before the module that holds their code.
        engine.reset();
        module.reset();
    }
};

FileProcessor::FileProcessor(const FileJob& job) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.job = job;
    if (job.blockSize < 1 || job.blockSize > kMaxBlockSize)
        throw ProcessError("the block size must be 1 to " + std::to_string(kMaxBlockSize) + " frames, not " +
                           std::to_string(job.blockSize));
    s.document = loadModuleDocument(job.moduleFile);
    s.plugin = &findAudioPlugin(s.document, job.pluginId);
    s.controls = planControls(*s.plugin, job.settings);

    s.input = SoundFile::openForReading(job.input);
    const SF_INFO& format = s.input->info();
    if (!canWriteFormat(format))
        throw ProcessError("cannot write " + inQuotes(job.output) + " in the format of " + inQuotes(job.input) + " (" +
                           formatName(format.format) + ", " + std::to_string(format.channels) + " channels, " +
                           std::to_string(format.samplerate) + " Hz): libsndfile reads it but does not write it");

    s.module.emplace(job.moduleFile);
    EngineSetup setup;
    setup.sampleRate = static_cast<float>(format.samplerate);
    setup.blockSize = job.blockSize;
    setup.channels = format.channels;
    setup.controls = s.controls.values;
    s.engine = std::make_unique<ProcessEngine>(*s.module, *s.plugin, setup);

    // Last, so that nothing is created for a job that cannot run.
    s.output.emplace(job.output);
}

FileProcessor::~FileProcessor() = default;

const std::vector<std::string>& FileProcessor::warnings() const noexcept { return state_->controls.warnings; }

int64_t FileProcessor::inputFrames() const noexcept {
    const sf_count_t frames = state_->input->info().frames;
    return frames > 0 && frames < std::numeric_limits<int64_t>::max() / 2 ? frames : 0;
}

int32_t FileProcessor::sampleRate() const noexcept { return state_->input->info().samplerate; }

namespace {

// The reader and the writer threads around the processing thread: the
// sound files are read ahead and written behind while the plug-ins work,
// so that the file handling costs the processing thread nothing but the
// hand-over of each chunk. The destructor stops and joins both.
class FilePipeline {
public:
    FilePipeline(SoundFile& input, SoundFile& output, int32_t chunkFrames, int32_t channels)
        : chunkFrames_(chunkFrames),
          channels_(channels),
          in_(kSlots, static_cast<std::size_t>(chunkFrames) * channels),
          out_(kSlots, static_cast<std::size_t>(chunkFrames) * channels) {
        reader_ = std::thread([this, &input] {
            ::pthread_setname_np(::pthread_self(), "ovmhost-read");
            readAll(input);
        });
        writer_ = std::thread([this, &output] {
            ::pthread_setname_np(::pthread_self(), "ovmhost-write");
            writeAll(output);
        });
    }
    ~FilePipeline() { stop(); }

    ChunkQueue& input() noexcept { return in_; }
    ChunkQueue& output() noexcept { return out_; }

    // The reader's failure, after it stopped.
    [[noreturn]] void rethrowReadFailure() {
        stop();
        std::rethrow_exception(readError_);
    }
    // Throws the writer's failure, if there was one.
    void checkWriter() {
        if (!writeFailed_.load(std::memory_order_acquire)) return;
        stop();
        std::rethrow_exception(writeError_);
    }
    // After the end marker went out: waits for the writer to finish.
    void finishWriting() {
        if (writer_.joinable()) writer_.join();
        if (writeError_) std::rethrow_exception(writeError_);
    }

private:
    static constexpr int32_t kSlots = 4;

    void readAll(SoundFile& input) {
        for (;;) {
            float* slot = in_.acquireEmpty();
            if (!slot) return;
            sf_count_t got = -1;
            try {
                got = input.read(slot, chunkFrames_);
            } catch (...) {
                readError_ = std::current_exception();
            }
            in_.pushFull({0, got});
            if (got < chunkFrames_) return;  // the end, or a failure
        }
    }

    void writeAll(SoundFile& output) {
        for (;;) {
            ChunkSpan span;
            const float* slot = out_.acquireFull(span);
            if (!slot || span.last()) return;
            if (!writeError_) {
                try {
                    output.write(slot + span.begin * channels_, span.end - span.begin);
                } catch (...) {
                    // Keep taking chunks, so the processing thread never
                    // waits on a writer that has given up.
                    writeError_ = std::current_exception();
                    writeFailed_.store(true, std::memory_order_release);
                }
            }
            out_.releaseEmpty();
        }
    }

    void stop() {
        in_.close();
        out_.close();
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
    }

    const int32_t chunkFrames_;
    const int32_t channels_;
    ChunkQueue in_;
    ChunkQueue out_;
    std::exception_ptr readError_;
    std::exception_ptr writeError_;
    std::atomic<bool> writeFailed_{false};
    std::thread reader_;
    std::thread writer_;
};

}  // namespace

FileJobSummary FileProcessor::run(const Progress& progress, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.ran) throw ProcessError("a file job runs once");
    s.ran = true;
    const auto started = std::chrono::steady_clock::now();

    ProcessEngine& engine = *s.engine;
    const int32_t channels = engine.channels();
    const int32_t block = engine.blockSize();
    const int32_t rate = s.input->info().samplerate;
    SoundFile output = SoundFile::openForWriting(s.output->release(), s.input->info(), s.job.output);

    FileJobSummary summary;
    summary.input = s.job.input;
    summary.output = s.job.output;
    summary.channels = channels;
    summary.sampleRate = rate;

    // Whole blocks per chunk, so that only the file's last block is short.
    const int32_t chunkFrames = std::max(block, kChunkSamples / channels / block * block);
    FilePipeline pipeline(*s.input, output, chunkFrames, channels);
    ChunkQueue& inQueue = pipeline.input();
    ChunkQueue& outQueue = pipeline.output();

    constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();
    int64_t raw = 0;        // frames the plug-ins have produced
    int64_t skip = 0;       // raw frames not written: the compensated latency
    int64_t limit = kOpen;  // raw frames from here on are not written
    bool latencyKnown = false;

    // The output slots hold the plug-ins' frames as they come, a chunk
    // each; every slot goes to the writer with the part of it that lies
    // between `skip` and `limit`.
    float* slot = nullptr;
    int64_t slotStart = 0;  // raw frame of the slot's first frame
    int32_t slotFill = 0;
    const auto openSlot = [&] {
        slot = outQueue.acquireEmpty();
        if (!slot) {
            pipeline.checkWriter();
            throw ProcessError("cannot write " + inQuotes(s.job.output) + ": the writer stopped");
        }
        slotFill = 0;
    };
    const auto pushSlot = [&] {
        const int64_t begin = std::clamp<int64_t>(skip - slotStart, 0, slotFill);
        const int64_t end = std::clamp<int64_t>(limit - slotStart, begin, slotFill);
        outQueue.pushFull({begin, end});
        summary.outputFrames += end - begin;
        slotStart += slotFill;
        pipeline.checkWriter();
    };
    // The latency is known once the plug-ins have designed, in the first block.
    const auto learnLatency = [&] {
        if (latencyKnown) return;
        latencyKnown = true;
        summary.latency = engine.latency();
        if (!s.job.latencyCompensation || !summary.latency) return;
        if (*summary.latency < 0) {
            summary.warnings.push_back("the plug-in reports a negative latency (" + std::to_string(*summary.latency) +
                                       " frames); it is not compensated");
        } else if (*summary.latency > kMaxLatencySeconds * rate) {
            throw ProcessError("the plug-in reports a latency of " + std::to_string(*summary.latency) +
                               " frames, more than " + fixed(kMaxLatencySeconds, 0) +
                               " s; run with --no-latency-compensation");
        } else {
            skip = *summary.latency;
            summary.latencyCompensated = true;
        }
    };
    // One block into the slot. `in` holds its interleaved input, or is null
    // once the input has ended. A single channel is filtered in place in the
    // chunks, with no copy; more channels go through the engine's buffers.
    const auto runBlock = [&](const float* in, int32_t frames) {
        float* out = slot + static_cast<std::size_t>(slotFill) * channels;
        if (channels == 1) {
            engine.useBuffers(0, in, out);
            engine.process(frames);
        } else {
            if (in) {
                for (int32_t c = 0; c < channels; ++c) {
                    float* into = engine.input(c);
                    for (int32_t i = 0; i < frames; ++i) into[i] = in[static_cast<std::size_t>(i) * channels + c];
                }
            }
            engine.process(frames);
            for (int32_t c = 0; c < channels; ++c) {
                const float* samples = engine.output(c);
                for (int32_t i = 0; i < frames; ++i) out[static_cast<std::size_t>(i) * channels + c] = samples[i];
            }
        }
        learnLatency();
        slotFill += frames;
        raw += frames;
    };
    const auto checkCancel = [&] {
        if (cancel && cancel->load(std::memory_order_relaxed)) throw ProcessError("interrupted");
    };

    // The input, streaming. Input chunks and output slots have the same
    // length, so each chunk fills one slot.
    openSlot();
    int64_t length = 0;
    for (;;) {
        ChunkSpan span;
        const float* chunk = inQueue.acquireFull(span);
        if (!chunk || span.last()) pipeline.rethrowReadFailure();
        const int64_t got = span.end;
        for (int64_t at = 0; at < got; at += block)
            runBlock(chunk + at * channels, static_cast<int32_t>(std::min<int64_t>(block, got - at)));
        inQueue.releaseEmpty();
        length += got;
        if (progress) progress(length);
        checkCancel();
        if (got < chunkFrames) break;
        pushSlot();
        openSlot();
    }
    summary.inputFrames = length;

    // The tail: silence, the input declared not streaming, until the output
    // is complete.
    engine.endInput();
    const int64_t maxTail = static_cast<int64_t>(kMaxTailSeconds * rate);
    std::optional<int64_t> cutAt;
    const auto outputEnd = [&]() -> int64_t {
        const int64_t aligned = skip + length;
        if (!s.job.tail) return aligned;
        if (const auto silent = engine.outputsSilentFrom()) return std::max(aligned, *silent);
        if (!cutAt && raw - length >= maxTail) {
            summary.warnings.push_back("the plug-in's output still streams " + fixed(kMaxTailSeconds, 0) +
                                       " s after the input ended; the tail is cut there");
            cutAt = std::max(aligned, raw);
        }
        return cutAt ? *cutAt : kOpen;
    };
    for (;;) {
        if (latencyKnown && raw >= (limit = outputEnd())) break;
        if (slotFill + block > chunkFrames) {
            pushSlot();
            openSlot();
            checkCancel();
        }
        runBlock(nullptr, block);
        limit = outputEnd();
    }

    // The last slot, then the end marker.
    pushSlot();
    openSlot();
    outQueue.pushFull({0, -1});
    pipeline.finishWriting();
    output.close();
    s.output->commit();
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}

}  // namespace ovmhost
