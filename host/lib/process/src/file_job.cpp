#include "ovmhost/file_job.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <semaphore>
#include <thread>

#include "ovmhost/isolated_child.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/output_file.h"
#include "ovmhost/process_engine.h"
#include "ovmhost/process_error.h"
#include "sound_file.h"

namespace ovmhost {

namespace {

// Samples (frames times channels) per chunk read or written: large enough
// that the calls and the hand-overs between threads and processes cost
// nothing next to the filtering, small enough that the chunks in flight
// stay in the cache (measured best at half a megabyte).
constexpr int32_t kChunkSamples = 1 << 17;
// Chunks in flight each way.
constexpr int32_t kSlots = 4;
constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();

// The messages between this process and the module's.
enum MessageKind : int32_t {
    // To the child.
    kInput = 1,       // input slot `slot` holds `a` frames; fewer than a chunk: the input ends with them
    kOutputFree = 2,  // output slot `slot` has been written out
    // From the child.
    kInputDone = 10,  // the next `c` input slots may be filled again
    kOutput = 11,     // output slot `slot`: its frames [a, b) go into the file; and as kInputDone
    kLatency = 12,    // a: 1 if reported, b: the latency, slot: 1 if compensated
    kWarning = 13,    // the text
    kFinished = 14,   // a: input frames, b: output frames; the module is unloaded
    kFailed = 15,     // the text says why the job cannot go on
    kTrace = 16,      // the text goes on in the trace
    // Between this process's own threads.
    kStop = 20,
};

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Shared memory: the child's activity record, then the input slots, then
// the output slots, each slot on a 64-byte boundary with room for four
// samples behind a chunk (plug-ins may store past a block's end).
struct Layout {
    std::size_t stride = 0;  // samples from one slot to the next
    std::size_t inputs = 0;  // byte offsets
    std::size_t outputs = 0;
    std::size_t bytes = 0;

    Layout(int32_t chunkFrames, int32_t channels) {
        constexpr std::size_t kLine = 16;  // samples in 64 bytes
        stride = (static_cast<std::size_t>(chunkFrames) * channels + 4 + kLine - 1) / kLine * kLine;
        inputs = 4096;
        outputs = inputs + kSlots * stride * sizeof(float);
        bytes = outputs + kSlots * stride * sizeof(float);
    }
};

// The parent went away; the child stops quietly.
struct ParentGone {};

// What the child needs: everything was set up by the parent before the fork.
struct ChildSetup {
    const FileJob* job = nullptr;
    const PluginInfo* plugin = nullptr;
    const ControlPlan* controls = nullptr;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t chunkFrames = 0;
    const float* inputs = nullptr;
    float* outputs = nullptr;
    std::size_t stride = 0;
};

// The module's side of a file job: the plug-ins driven chunk by chunk, with
// latency compensation and the tail, the results handed back slot by slot.
class ChildJob {
public:
    ChildJob(ChildLink& link, const ChildSetup& setup) : link_(link), setup_(setup), job_(*setup.job) {}

    int run() {
        try {
            ChildActivity& activity = link_.activity();
            activity.set("loading the module");
            LoadedModule module(job_.moduleFile);
            std::optional<ProcessTrace> trace;
            if (!job_.trace.empty())
                trace.emplace(*setup_.plugin, setup_.channels, static_cast<float>(setup_.sampleRate), job_.blockSize,
                              [this](std::string_view text) {
                                  // In pieces that fit in one message.
                                  for (std::size_t at = 0; at < text.size(); at += 12 * 1024)
                                      send({kTrace, 0, 0, 0}, text.substr(at, 12 * 1024));
                              });
            {
                activity.set("creating and binding the plug-in objects");
                EngineSetup engineSetup;
                engineSetup.sampleRate = static_cast<float>(setup_.sampleRate);
                engineSetup.blockSize = job_.blockSize;
                engineSetup.channels = setup_.channels;
                engineSetup.controls = setup_.controls->values;
                engineSetup.trace = trace ? &*trace : nullptr;
                ProcessEngine engine(module, *setup_.plugin, engineSetup);
                engine.watch(&activity);
                process(engine);
                if (trace) trace->flush();
                activity.set("releasing the plug-in objects");
            }
            activity.set("unloading the module");
        } catch (const ParentGone&) {
            return 1;
        } catch (const std::exception& error) {
            sendMessage(link_.socket(), {kFailed, 0, 0, 0}, error.what());
            return 1;
        }
        sendMessage(link_.socket(), {kFinished, 0, inputFrames_, outputFrames_});
        return 0;
    }

private:
    // Waits for one message from the parent and keeps what it says.
    void pump() {
        LinkMessage message;
        if (!receiveMessage(link_.socket(), message)) throw ParentGone{};
        if (message.kind == kInput) {
            chunkFrames_[inputsReceived_++ % kSlots] = message.a;
        } else if (message.kind == kOutputFree) {
            ++outputsFree_;
        }
    }
    void send(const LinkMessage& message, std::string_view text = {}) {
        if (!sendMessage(link_.socket(), message, text)) throw ParentGone{};
    }

    void openSlot() {
        while (outputsFree_ == 0) pump();
        --outputsFree_;
        slotIndex_ = static_cast<int32_t>(outputsUsed_++ % kSlots);
        slot_ = setup_.outputs + static_cast<std::size_t>(slotIndex_) * setup_.stride;
        slotFill_ = 0;
    }
    // The slot to the writer, with the part of it between skip_ and limit_.
    // The input slots done with go back with the next message, one per chunk.
    void pushSlot() {
        const int64_t begin = std::clamp<int64_t>(skip_ - slotStart_, 0, slotFill_);
        const int64_t end = std::clamp<int64_t>(limit_ - slotStart_, begin, slotFill_);
        send({kOutput, slotIndex_, begin, end, std::exchange(inputsDone_, 0)});
        outputFrames_ += end - begin;
        slotStart_ += slotFill_;
    }

    // The latency is known once the plug-ins have designed, in the first block.
    void learnLatency(const ProcessEngine& engine) {
        if (latencyKnown_) return;
        latencyKnown_ = true;
        const std::optional<int32_t> latency = engine.latency();
        bool compensated = false;
        if (job_.latencyCompensation && latency) {
            if (*latency < 0) {
                send({kWarning, 0, 0, 0}, "the plug-in reports a negative latency (" + std::to_string(*latency) +
                                              " frames); it is not compensated");
            } else if (*latency > kMaxLatencySeconds * setup_.sampleRate) {
                throw ProcessError("the plug-in reports a latency of " + std::to_string(*latency) +
                                   " frames, more than " + fixed(kMaxLatencySeconds, 0) +
                                   " s; run with --no-latency-compensation");
            } else {
                skip_ = *latency;
                compensated = true;
            }
        }
        send({kLatency, compensated ? 1 : 0, latency ? 1 : 0, latency.value_or(0)});
    }

    // One block into the slot. `in` holds its interleaved input, or is null
    // once the input has ended. A single channel is filtered in place in the
    // chunks, with no copy; more channels go through the engine's buffers.
    void runBlock(ProcessEngine& engine, const float* in, int32_t frames) {
        const int32_t channels = setup_.channels;
        float* out = slot_ + static_cast<std::size_t>(slotFill_) * channels;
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
        learnLatency(engine);
        if (raw_ == 0 && engine.outputUntouched()) throw untouchedOutput(*setup_.plugin, engine.outputPin());
        slotFill_ += frames;
        raw_ += frames;
    }

    void process(ProcessEngine& engine) {
        const int32_t block = engine.blockSize();
        const int32_t chunkFrames = setup_.chunkFrames;
        // The input, streaming. Input chunks and output slots have the same
        // length, so each chunk fills one slot.
        openSlot();
        for (;;) {
            if (inputsReceived_ == inputsUsed_ && inputsDone_ > 0) send({kInputDone, 0, 0, 0, std::exchange(inputsDone_, 0)});
            while (inputsReceived_ == inputsUsed_) pump();
            const auto index = static_cast<int32_t>(inputsUsed_++ % kSlots);
            const int64_t got = chunkFrames_[index];
            const float* chunk = setup_.inputs + static_cast<std::size_t>(index) * setup_.stride;
            for (int64_t at = 0; at < got; at += block)
                runBlock(engine, chunk + at * setup_.channels, static_cast<int32_t>(std::min<int64_t>(block, got - at)));
            ++inputsDone_;
            inputFrames_ += got;
            if (got < chunkFrames) break;
            pushSlot();
            openSlot();
        }

        engine.endInput();
        if (job_.tail) {
            runTail(engine);
        } else {
            // The output ends where the input did, once the latency is taken.
            while (!latencyKnown_ || raw_ < skip_ + inputFrames_) {
                if (slotFill_ + block > chunkFrames) {
                    pushSlot();
                    openSlot();
                }
                runBlock(engine, nullptr, block);
            }
            limit_ = skip_ + inputFrames_;
        }
        pushSlot();
    }

    // The tail after the input: blocks of silence until every output is
    // declared not streaming. The frames from the end of the input on go out
    // one by one, and a run of frames that equal the outputs' held values is
    // kept back: if it lasts to the declaration, it is the silence before
    // it, which depends on the block size, and it is dropped.
    void runTail(ProcessEngine& engine) {
        const int32_t channels = setup_.channels;
        const int32_t block = engine.blockSize();
        const int64_t maxTail = static_cast<int64_t>(kMaxTailSeconds * setup_.sampleRate);
        if (channels == 1) engine.useOwnBuffers(0);
        std::vector<float> frame(static_cast<std::size_t>(channels));
        run_.assign(static_cast<std::size_t>(channels), 0.0f);
        pending_ = 0;
        std::optional<int64_t> silentFrom;
        for (;;) {
            engine.process(block);
            learnLatency(engine);
            const int64_t alignedEnd = skip_ + inputFrames_;
            silentFrom = engine.outputsSilentFrom();
            const int64_t last = silentFrom ? std::max(alignedEnd, *silentFrom) : kOpen;
            for (int32_t i = 0; i < block && raw_ + i < last; ++i) {
                for (int32_t c = 0; c < channels; ++c) frame[static_cast<std::size_t>(c)] = engine.output(c)[i];
                emitTailFrame(raw_ + i, alignedEnd, frame);
            }
            raw_ += block;
            if (silentFrom && raw_ >= last) break;
            if (!silentFrom && raw_ - inputFrames_ >= maxTail) {
                send({kWarning, 0, 0, 0}, "the plug-in's output still streams " + fixed(kMaxTailSeconds, 0) +
                                              " s after the input ended; the tail is cut there");
                break;
            }
        }
        bool held = silentFrom.has_value();
        for (int32_t c = 0; c < channels && held; ++c) held = run_[static_cast<std::size_t>(c)] == engine.heldValue(c);
        if (!held) flushPending();
        limit_ = slotStart_ + slotFill_;
    }

    void emitTailFrame(int64_t rawFrame, int64_t alignedEnd, const std::vector<float>& frame) {
        if (rawFrame >= alignedEnd) {
            if (pending_ > 0 && frame == run_) {
                ++pending_;
                return;
            }
            flushPending();
            run_ = frame;
            pending_ = 1;
            return;
        }
        appendFrame(frame.data());
    }
    void flushPending() {
        for (; pending_ > 0; --pending_) appendFrame(run_.data());
    }
    void appendFrame(const float* frame) {
        if (slotFill_ == setup_.chunkFrames) {
            pushSlot();
            openSlot();
        }
        std::copy(frame, frame + setup_.channels, slot_ + static_cast<std::size_t>(slotFill_) * setup_.channels);
        ++slotFill_;
    }

    ChildLink& link_;
    const ChildSetup& setup_;
    const FileJob& job_;

    std::array<int64_t, kSlots> chunkFrames_{};  // of each input slot
    uint64_t inputsReceived_ = 0;
    uint64_t inputsUsed_ = 0;
    int64_t inputsDone_ = 0;  // not yet given back
    int32_t outputsFree_ = kSlots;
    uint64_t outputsUsed_ = 0;

    float* slot_ = nullptr;
    int32_t slotIndex_ = 0;
    int32_t slotFill_ = 0;
    int64_t slotStart_ = 0;  // output frame of the slot's first frame, counted from the first block
    int64_t raw_ = 0;        // frames the plug-ins have produced
    int64_t skip_ = 0;       // frames not written at the start: the compensated latency
    int64_t limit_ = kOpen;  // frames from here on are not written
    bool latencyKnown_ = false;
    int64_t inputFrames_ = 0;
    int64_t outputFrames_ = 0;

    std::vector<float> run_;  // the tail frame kept back, `pending_` times
    int64_t pending_ = 0;
};

// Messages from one thread of this process to another, in order: a ring
// with room for every slot and a stop.
class MessageQueue {
public:
    void push(const LinkMessage& message) {
        ring_[pushed_++ % ring_.size()] = message;
        ready_.release();
    }
    LinkMessage pop() {
        ready_.acquire();
        return ring_[popped_++ % ring_.size()];
    }

private:
    std::array<LinkMessage, 2 * kSlots + 2> ring_{};
    std::counting_semaphore<> ready_{0};
    uint64_t pushed_ = 0;
    uint64_t popped_ = 0;
};

}  // namespace

double FileJobSummary::realTimeFactor() const noexcept {
    if (sampleRate <= 0 || seconds <= 0.0) return 0.0;
    return static_cast<double>(inputFrames) / sampleRate / seconds;
}

int64_t FileJobSummary::clippedSamples() const noexcept {
    int64_t total = 0;
    for (const ChannelLevel& level : levels) total += level.clipped;
    return total;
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
    const std::string levelText = describeLevels(levels, clippedOutput);
    if (clippedOutput && clippedSamples() > 0)
        text += "; clipped " + std::to_string(clippedSamples()) + " samples beyond full scale (" + levelText + ")";
    else if (!clippedOutput && !levelText.empty())
        text += "; beyond full scale, kept by the float encoding (" + levelText + ")";
    return text;
}

struct FileProcessor::State {
    FileJob job;
    ModuleDocument document;
    const PluginInfo* plugin = nullptr;
    ControlPlan controls;
    std::vector<std::string> warnings;
    std::optional<SoundFile> input;
    SF_INFO outputFormat{};
    std::optional<OutputFile> output;
    std::optional<SoundFile> writer;
    std::optional<OutputFile> trace;
    bool ran = false;
};

FileProcessor::FileProcessor(const FileJob& job) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.job = job;
    if (job.blockSize < 1 || job.blockSize > kMaxBlockSize)
        throw ProcessError("the block size must be 1 to " + std::to_string(kMaxBlockSize) + " frames, not " +
                           std::to_string(job.blockSize));
    // Only read from the module file: none of its code runs here.
    s.document = loadModuleDocument(job.moduleFile);
    s.plugin = &findAudioPlugin(s.document, job.pluginId);
    signalPins(*s.plugin);
    s.controls = planControls(*s.plugin, job.settings);
    s.warnings = s.controls.warnings;

    s.input = SoundFile::openForReading(job.input);
    if (s.input->truncation()) s.warnings.push_back(*s.input->truncation());
    s.outputFormat = outputFormatFor(s.input->info(), job.output);

    // Last, so that nothing is opened for a job that cannot run.
    if (!job.trace.empty()) s.trace.emplace(job.trace);
    s.output.emplace(job.output);
    s.writer = SoundFile::openForWriting(*s.output, s.outputFormat);
}

FileProcessor::~FileProcessor() = default;

const std::vector<std::string>& FileProcessor::warnings() const noexcept { return state_->warnings; }

int64_t FileProcessor::inputFrames() const noexcept {
    const sf_count_t frames = state_->input->info().frames;
    return frames > 0 && frames < std::numeric_limits<int64_t>::max() / 2 ? frames : 0;
}

int32_t FileProcessor::sampleRate() const noexcept { return state_->input->info().samplerate; }

FileJobSummary FileProcessor::run(const Progress& progress, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.ran) throw ProcessError("a file job runs once");
    s.ran = true;
    const auto started = std::chrono::steady_clock::now();

    const SF_INFO& format = s.input->info();
    const int32_t channels = format.channels;
    const int32_t block = s.job.blockSize;
    // Whole blocks per chunk, so that only the file's last block is short.
    const int32_t chunkFrames = std::max(block, kChunkSamples / channels / block * block);
    const Layout layout(chunkFrames, channels);
    SharedMemory shared(layout.bytes);
    auto* const base = static_cast<char*>(shared.data());
    auto* const activity = new (base) ChildActivity;
    float* const inputs = reinterpret_cast<float*>(base + layout.inputs);
    float* const outputs = reinterpret_cast<float*>(base + layout.outputs);

    ChildSetup setup;
    setup.job = &s.job;
    setup.plugin = s.plugin;
    setup.controls = &s.controls;
    setup.channels = channels;
    setup.sampleRate = format.samplerate;
    setup.chunkFrames = chunkFrames;
    setup.inputs = inputs;
    setup.outputs = outputs;
    setup.stride = layout.stride;

    FileJobSummary summary;
    summary.input = s.job.input;
    summary.output = s.job.output;
    summary.channels = channels;
    summary.sampleRate = format.samplerate;
    summary.format = formatName(s.outputFormat.format);
    summary.levels.assign(static_cast<std::size_t>(channels), ChannelLevel{});
    const float limit = encodingLimit(s.outputFormat.format);
    summary.clippedOutput = limit > 0.0f;

    IsolatedChild child(
        "ovmhost process", *activity,
        [&setup](ChildLink& link) { return ChildJob(link, setup).run(); }, s.job.isolation);
    const int socket = child.socket();

    // A reader or writer that fails wakes the loop below through this pipe.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw ProcessError("cannot make a pipe: " + std::string(std::strerror(errno)));
    struct Closer {
        int* fds;
        ~Closer() {
            ::close(fds[0]);
            ::close(fds[1]);
        }
    } closer{wake};
    const auto wakeUp = [&] { (void)!::write(wake[1], "x", 1); };

    // The reader fills input slots as the child frees them.
    std::counting_semaphore<> inputsFree(kSlots);
    std::array<std::atomic<int64_t>, kSlots> inputChunk{};
    std::atomic<bool> stopping{false};
    std::exception_ptr readError;
    std::thread reader([&] {
        ::pthread_setname_np(::pthread_self(), "ovmhost-read");
        for (uint64_t n = 0;; ++n) {
            inputsFree.acquire();
            if (stopping.load()) return;
            const auto index = static_cast<int32_t>(n % kSlots);
            int64_t got = 0;
            try {
                got = s.input->read(inputs + static_cast<std::size_t>(index) * layout.stride, chunkFrames);
            } catch (...) {
                readError = std::current_exception();
                wakeUp();
                return;
            }
            inputChunk[static_cast<std::size_t>(index)].store(got);
            if (!sendMessage(socket, {kInput, index, got, 0}) || got < chunkFrames) return;
        }
    });

    // The writer clips and encodes output slots as the child fills them.
    MessageQueue toWriter;
    std::exception_ptr writeError;
    std::thread writer([&] {
        ::pthread_setname_np(::pthread_self(), "ovmhost-write");
        for (;;) {
            const LinkMessage message = toWriter.pop();
            if (message.kind == kStop) return;
            float* slot = outputs + static_cast<std::size_t>(message.slot) * layout.stride;
            float* frames = slot + message.a * channels;
            const int64_t count = message.b - message.a;
            try {
                limitSamples(frames, count, channels, limit, summary.levels);
                s.writer->write(frames, count);
            } catch (...) {
                writeError = std::current_exception();
                wakeUp();
                return;
            }
            sendMessage(socket, {kOutputFree, message.slot, 0, 0});
        }
    });

    const auto stopThreads = [&] {
        stopping.store(true);
        inputsFree.release();
        toWriter.push({kStop, 0, 0, 0});
        reader.join();
        writer.join();
    };

    bool finished = false;
    bool cancelled = false;
    std::string failure;
    int64_t framesDone = 0;
    uint64_t inputsBack = 0;
    try {
        pollfd watched[2] = {{socket, POLLIN, 0}, {wake[0], POLLIN, 0}};
        while (!finished) {
            if (::poll(watched, 2, 100) < 0 && errno != EINTR)
                throw ProcessError("cannot wait for the module's process: " + std::string(std::strerror(errno)));
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                cancelled = true;
                break;
            }
            if (watched[1].revents) break;  // the reader or the writer failed
            if (!watched[0].revents) continue;
            LinkMessage message;
            std::string text;
            if (!receiveMessage(socket, message, &text)) break;  // the child has ended
            if (message.kind == kInputDone || message.kind == kOutput) {
                for (int64_t n = 0; n < message.c; ++n) {
                    framesDone += inputChunk[inputsBack++ % kSlots].load();
                    inputsFree.release();
                }
                if (message.c > 0 && progress) progress(framesDone);
            }
            switch (message.kind) {
            case kOutput: toWriter.push(message); break;
            case kLatency:
                summary.latencyCompensated = message.slot == 1;
                if (message.a == 1) summary.latency = static_cast<int32_t>(message.b);
                break;
            case kWarning: summary.warnings.push_back(text); break;
            case kTrace:
                if (s.trace) s.trace->writeAll(text.data(), text.size());
                break;
            case kFailed: failure = text; break;
            case kFinished:
                summary.inputFrames = message.a;
                summary.outputFrames = message.b;
                finished = true;
                break;
            default: break;
            }
        }
    } catch (...) {
        child.kill();
        child.wait();
        stopThreads();
        throw;
    }
    if (!finished) child.kill();
    const ChildEnd end = child.wait();
    stopThreads();

    // The trace is kept whatever the ending, with the ending as its last line.
    const auto endTrace = [&](const std::string& ending) {
        if (!s.trace) return;
        const std::string line = ending + "\n";
        s.trace->writeAll(line.data(), line.size());
        s.trace->commit();
    };
    try {
        if (readError) std::rethrow_exception(readError);
        if (writeError) std::rethrow_exception(writeError);
        if (cancelled) throw ProcessError("interrupted");
        if (!failure.empty()) throw ProcessError(failure);
        if (!end.succeeded() || !finished)
            throw ProcessError(s.job.moduleFile.string() + ": " +
                               (end.abnormal() ? describeChildEnd(end, child.activity())
                                               : std::string("the module's process stopped before the job was done")) +
                               (s.output->isStream() ? "; what was streamed is incomplete" : "; no output was written"));
        s.writer->close();
    } catch (const std::exception& error) {
        try {
            endTrace(std::string("the job failed: ") + error.what());
        } catch (...) {
            // The job's own failure is what gets reported.
        }
        throw;
    }
    endTrace("the job ended: " + std::to_string(summary.inputFrames) + " frames in, " +
             std::to_string(summary.outputFrames) + " out");
    s.output->commit();
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}

}  // namespace ovmhost
