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
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <semaphore>
#include <thread>

#include "ovmhost/isolated_child.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/output_file.h"
#include "ovmhost/graph_engine.h"
#include "ovmhost/process_engine.h"
#include "ovmhost/process_error.h"
#include "interleave.h"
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
// Blocks up to this size are copied in and out of the engine rather than lent.
constexpr int32_t kCopiedBlock = 32;
constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();
// Frames of the next block that are fetched into the cache ahead of it.
constexpr int64_t kPrefetchFrames = 1024;

// Asks for the cache lines of `frames` samples from `samples` on, to be
// read (or written) soon. The planes were last touched by another thread or
// process, and a plug-in that writes its output a vector at a time waits on
// each line otherwise: measured a fifth of the filters' time at 256 frames.
void prefetchSamples(const float* samples, int64_t frames, bool forWriting) noexcept {
    constexpr int64_t kLine = 64 / sizeof(float);
    for (int64_t i = 0; i < frames; i += kLine) {
        if (forWriting)
            __builtin_prefetch(samples + i, 1);
        else
            __builtin_prefetch(samples + i, 0);
    }
}

// A short block's samples. One frame is one move, cheaper than the call.
void copyFrames(float* to, const float* from, int32_t frames) noexcept {
    if (frames == 1)
        *to = *from;
    else
        std::memcpy(to, from, static_cast<std::size_t>(frames) * sizeof(float));
}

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
    kFinished = 14,   // a: input frames, b: output frames; the last: the objects are released, the module unloaded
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

// Shared memory: the child's activity record and how many frames each input
// slot holds of each input, then the input slots, then the output slots.
// Within a slot every channel has a plane of its own (the plan's sources in
// an input slot, its sinks in an output slot), on a 64-byte boundary with
// room for four samples behind a chunk (plug-ins may store past a block's
// end): the plug-ins read and write the planes themselves, and this
// process moves between them and the files' interleaved frames.
struct Layout {
    std::size_t plane = 0;        // samples from one plane to the next
    std::size_t inputStride = 0;  // samples from one slot to the next
    std::size_t outputStride = 0;
    std::size_t counts = 1024;    // byte offsets
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    std::size_t bytes = 0;

    Layout(int32_t chunkFrames, int32_t sources, int32_t sinks, std::size_t inputFiles) {
        static_assert(sizeof(ChildActivity) <= 1024, "the activity record fits before the counts");
        constexpr std::size_t kLine = 16;  // samples in 64 bytes
        plane = (static_cast<std::size_t>(chunkFrames) + 4 + kLine - 1) / kLine * kLine;
        inputStride = plane * static_cast<std::size_t>(std::max(sources, 1));
        outputStride = plane * static_cast<std::size_t>(std::max(sinks, 1));
        const std::size_t countBytes = kSlots * inputFiles * sizeof(int64_t);
        inputs = (counts + countBytes + 4095) / 4096 * 4096;
        outputs = inputs + kSlots * inputStride * sizeof(float);
        bytes = outputs + kSlots * outputStride * sizeof(float);
    }
};

// The parent went away; the child stops quietly.
struct ParentGone {};

// What the child needs: everything was set up by the parent before the fork.
struct ChildSetup {
    const GraphJob* job = nullptr;
    const Layout* layout = nullptr;
    std::vector<int32_t> inputChannels;
    std::vector<int32_t> sourceFile;  // the input each source comes from
    int32_t sampleRate = 0;
    int32_t chunkFrames = 0;
    int32_t workers = 1;              // threads that process the parts
    const int64_t* counts = nullptr;  // per input slot, per input: the frames it holds
    const float* inputs = nullptr;
    float* outputs = nullptr;
};

// One part of the plan (splitPlan), on the engine of its own that a worker
// thread drives.
struct Part {
    GraphPart split;
    std::unique_ptr<GraphEngine> engine;
    int32_t worker = 0;
    // For blocks copied through the engine, set once per chunk: each
    // source's plane and engine buffer, each sink's plane.
    std::vector<const float*> inPlanes;
    std::vector<float*> sourceBuffers;
    std::vector<float*> outPlanes;
};

// The worker threads of a child that processes parts apart: each runs its
// parts over every block of a chunk, and they meet once per chunk.
class Workers {
public:
    using Job = std::function<void(int32_t worker)>;
    explicit Workers(int32_t count) {
        for (int32_t w = 1; w < count; ++w) starts_.push_back(std::make_unique<std::binary_semaphore>(0));
        for (int32_t w = 1; w < count; ++w)
            threads_.emplace_back([this, w] {
                ::pthread_setname_np(::pthread_self(), "ovmhost-work");
                ChildActivity::enterLane(w);
                for (;;) {
                    starts_[static_cast<std::size_t>(w - 1)]->acquire();
                    if (stopping_) return;
                    (*job_)(w);
                    done_.release();
                }
            });
    }
    ~Workers() {
        stopping_ = true;
        for (auto& start : starts_) start->release();
        for (std::thread& thread : threads_) thread.join();
    }
    // Runs `job` on every worker, the calling thread being worker 0, and
    // returns when all are done.
    void run(const Job& job) {
        job_ = &job;
        for (auto& start : starts_) start->release();
        job(0);
        for (std::size_t n = 0; n < starts_.size(); ++n) done_.acquire();
    }

private:
    std::vector<std::unique_ptr<std::binary_semaphore>> starts_;
    std::counting_semaphore<> done_{0};
    std::vector<std::thread> threads_;
    const Job* job_ = nullptr;
    bool stopping_ = false;
};

// The module's side of a file job: the plug-ins driven chunk by chunk, with
// latency compensation and the tail, the results handed back slot by slot.
class ChildJob {
public:
    ChildJob(ChildLink& link, const ChildSetup& setup) : link_(link), setup_(setup), job_(*setup.job) {
        plainMessages_ = job_.perChannel || job_.plan.nodes.size() == 1;
    }

    int run() {
        try {
            ChildActivity& activity = link_.activity();
            std::vector<LoadedModule> modules;
            modules.reserve(job_.modules.size());
            for (const std::filesystem::path& file : job_.modules) {
                activity.set(job_.modules.size() == 1 ? std::string("loading the module")
                                                      : "loading the module " + file.filename().string());
                modules.emplace_back(file);
            }
            // The plug-in objects go before their modules are unloaded, also
            // when a job ends early by an error.
            struct ReleasePlugins {
                ChildJob& job;
                ~ReleasePlugins() {
                    job.pool_.reset();
                    job.parts_.clear();
                }
            } releasePlugins{*this};
            std::vector<const LoadedModule*> loaded;
            for (const LoadedModule& module : modules) loaded.push_back(&module);
            std::optional<ProcessTrace> trace;
            if (!job_.trace.empty()) {
                std::vector<TraceUnit> units;
                for (const GraphNode& node : job_.plan.nodes) units.push_back({node.label, node.plugin});
                trace.emplace(job_.title, std::move(units), static_cast<float>(setup_.sampleRate), job_.blockSize,
                              [this](std::string_view text) {
                                  // In pieces that fit in one message.
                                  for (std::size_t at = 0; at < text.size(); at += 12 * 1024)
                                      send({kTrace, 0, 0, 0}, text.substr(at, 12 * 1024));
                              },
                              job_.perChannel);
            }
            {
                activity.set("creating and binding the plug-in objects");
                GraphSetup graphSetup;
                graphSetup.sampleRate = static_cast<float>(setup_.sampleRate);
                graphSetup.blockSize = job_.blockSize;
                graphSetup.alignSinks = job_.latencyCompensation;
                graphSetup.maxDelay = static_cast<int64_t>(kMaxLatencySeconds * setup_.sampleRate);
                graphSetup.trace = trace ? &*trace : nullptr;
                // A traced job runs whole, on one thread: the trace tells one
                // story in order.
                std::vector<GraphPart> splits;
                if (trace || setup_.workers <= 1) {
                    GraphPart whole;
                    whole.plan = job_.plan;
                    for (int32_t n = 0; n < static_cast<int32_t>(job_.plan.nodes.size()); ++n) whole.nodes.push_back(n);
                    for (int32_t i = 0; i < job_.plan.sources; ++i) whole.sources.push_back(i);
                    for (int32_t k = 0; k < job_.plan.sinks; ++k) whole.sinks.push_back(k);
                    splits.push_back(std::move(whole));
                } else {
                    splits = splitPlan(job_.plan);
                }
                workers_ = std::min<int32_t>(setup_.workers, static_cast<int32_t>(splits.size()));
                if (workers_ < 1) workers_ = 1;
                if (workers_ > 1) activity.noteFaultingLane();
                for (std::size_t p = 0; p < splits.size(); ++p) {
                    Part part;
                    part.worker = static_cast<int32_t>(p) % workers_;
                    part.engine = std::make_unique<GraphEngine>(loaded, splits[p].plan, graphSetup);
                    part.engine->watch(&activity, part.worker, splits[p].nodes);
                    part.split = std::move(splits[p]);
                    parts_.push_back(std::move(part));
                }
                process();
                if (trace) trace->flush();
                activity.set("releasing the plug-in objects");
                parts_.clear();
            }
            activity.set(modules.size() == 1 ? "unloading the module" : "unloading the modules");
        } catch (const ParentGone&) {
            return 1;
        } catch (const std::exception& error) {
            sendMessage(link_.socket(), {kFailed, 0, 0, 0}, error.what());
            return 1;
        }
        return 0;
    }

    int64_t inputFrames() const noexcept { return inputFrames_; }
    int64_t outputFrames() const noexcept { return outputFrames_; }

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
    void warn(const std::string& text) {
        for (const std::string& said : warned_)
            if (said == text) return;
        warned_.push_back(text);
        send({kWarning, 0, 0, 0}, text);
    }

    float* outputPlane(int32_t sink) const noexcept {
        return slot_ + static_cast<std::size_t>(sink) * setup_.layout->plane;
    }

    void openSlot() {
        while (outputsFree_ == 0) pump();
        --outputsFree_;
        slotIndex_ = static_cast<int32_t>(outputsUsed_++ % kSlots);
        slot_ = setup_.outputs + static_cast<std::size_t>(slotIndex_) * setup_.layout->outputStride;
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

    // Every part designs and reports before any sound: the latency through
    // the patch is the latest part's, and every part's sinks line up with it.
    void start() {
        std::optional<int32_t> latest;
        for (Part& part : parts_) {
            part.engine->start();
            if (const auto latency = part.engine->latency(); latency && (!latest || *latency > *latest)) latest = latency;
        }
        if (latest)
            for (Part& part : parts_) part.engine->alignSinksTo(*latest);
        for (const Part& part : parts_)
            for (const std::string& note : part.engine->notes()) warn(note);
        bool compensated = false;
        if (job_.latencyCompensation && latest) {
            if (*latest > kMaxLatencySeconds * setup_.sampleRate) {
                throw ProcessError((plainMessages_ ? "the plug-in reports a latency of "
                                                   : "the latency through the patch is ") +
                                   std::to_string(*latest) + " frames, more than " + fixed(kMaxLatencySeconds, 0) +
                                   " s; run with --no-latency-compensation");
            }
            skip_ = *latest;
            compensated = true;
        }
        send({kLatency, compensated ? 1 : 0, latest ? 1 : 0, latest.value_or(0)});
    }

    // What the engines found in the blocks since the last review.
    void review() {
        for (const Part& part : parts_) {
            if (const auto untouched = part.engine->untouchedOutput()) {
                const GraphNode& node =
                    job_.plan.nodes[static_cast<std::size_t>(part.split.nodes[static_cast<std::size_t>(untouched->node)])];
                throw untouchedOutput(*node.plugin, untouched->pin, plainMessages_ ? std::string() : node.subject);
            }
        }
        for (Part& part : parts_) {
            const auto& changes = part.engine->latencyChanges();
            for (std::size_t& seen = changesSeen_[&part - parts_.data()]; seen < changes.size(); ++seen) {
                const LatencyChange& change = changes[seen];
                const GraphNode& node =
                    job_.plan.nodes[static_cast<std::size_t>(part.split.nodes[static_cast<std::size_t>(change.node)])];
                // Objects of one plug-in change alike; one warning says it.
                warn((plainMessages_ ? node.subject : node.label) + " reported a latency of " +
                     std::to_string(change.to) + " frames (" + std::to_string(change.from) +
                     " at the start) in the block from frame " + std::to_string(change.frame) +
                     "; the delays keep the latency of the start");
            }
        }
    }

    // The blocks of a chunk, every part on its worker: the plug-ins read the
    // input planes and write the output planes themselves. `chunk` is null
    // once the inputs have ended.
    void runChunk(const float* chunk, const int64_t* counts, int64_t frames) {
        const int32_t block = job_.blockSize;
        const int64_t firstFrame = inputFrames_;
        const int32_t fill = slotFill_;
        const auto body = [&](int32_t worker) {
            for (Part& part : parts_) {
                if (part.worker != worker) continue;
                GraphEngine& engine = *part.engine;
                if (chunk) {
                    // An input that ends in this chunk is silence beyond its
                    // end (its planes are cleared there).
                    for (std::size_t i = 0; i < part.split.sources.size(); ++i) {
                        const int32_t source = part.split.sources[i];
                        const int64_t valid = counts[static_cast<std::size_t>(setup_.sourceFile[static_cast<std::size_t>(source)])];
                        if (valid < frames) engine.endSource(static_cast<int32_t>(i), firstFrame + valid);
                    }
                }
                if (block <= kCopiedBlock) {
                    // Short blocks are copied through the engine's own
                    // buffers: moving a few samples costs less than
                    // attaching new buffers to each plug-in every block.
                    // The pointers are found once per chunk (the vectors keep
                    // their room from the first).
                    const std::size_t sources = chunk ? part.split.sources.size() : 0;
                    const std::size_t sinks = part.split.sinks.size();
                    part.inPlanes.resize(sources);
                    part.sourceBuffers.resize(sources);
                    part.outPlanes.resize(sinks);
                    for (std::size_t i = 0; i < part.split.sources.size(); ++i)
                        engine.lendSource(static_cast<int32_t>(i), nullptr);
                    for (std::size_t i = 0; i < sources; ++i) {
                        part.inPlanes[i] = chunk + static_cast<std::size_t>(part.split.sources[i]) * setup_.layout->plane;
                        part.sourceBuffers[i] = engine.source(static_cast<int32_t>(i));
                    }
                    for (std::size_t k = 0; k < sinks; ++k) {
                        engine.lendSink(static_cast<int32_t>(k), nullptr);
                        part.outPlanes[k] = outputPlane(part.split.sinks[k]) + fill;
                    }
                    for (int64_t at = 0; at < frames; at += block) {
                        const auto n = static_cast<int32_t>(std::min<int64_t>(block, frames - at));
                        for (std::size_t i = 0; i < sources; ++i) copyFrames(part.sourceBuffers[i], part.inPlanes[i] + at, n);
                        engine.process(n);
                        for (std::size_t k = 0; k < sinks; ++k)
                            copyFrames(part.outPlanes[k] + at, engine.sink(static_cast<int32_t>(k)), n);
                    }
                    continue;
                }
                for (int64_t at = 0; at < frames; at += block) {
                    const auto n = static_cast<int32_t>(std::min<int64_t>(block, frames - at));
                    const int64_t next = at + n;
                    const int64_t ahead = std::min({static_cast<int64_t>(block), frames - next, kPrefetchFrames});
                    for (std::size_t i = 0; i < part.split.sources.size() && chunk; ++i) {
                        const float* plane = chunk + static_cast<std::size_t>(part.split.sources[i]) * setup_.layout->plane;
                        engine.lendSource(static_cast<int32_t>(i), plane + at);
                        prefetchSamples(plane + next, ahead, false);
                    }
                    for (std::size_t k = 0; k < part.split.sinks.size(); ++k) {
                        float* plane = outputPlane(part.split.sinks[k]) + fill;
                        engine.lendSink(static_cast<int32_t>(k), plane + at);
                        prefetchSamples(plane + next, ahead, true);
                    }
                    engine.process(n);
                }
            }
        };
        if (workers_ > 1) {
            workersPool().run(body);
        } else {
            body(0);
        }
        review();
        slotFill_ += static_cast<int32_t>(frames);
        raw_ += frames;
    }

    Workers& workersPool() {
        if (!pool_) pool_ = std::make_unique<Workers>(workers_);
        return *pool_;
    }

    void process() {
        const int32_t block = job_.blockSize;
        const int32_t chunkFrames = setup_.chunkFrames;
        const std::size_t files = setup_.inputChannels.size();
        changesSeen_.assign(parts_.size(), 0);
        start();
        // The inputs, streaming. Input chunks and output slots have the same
        // length, so each chunk fills one slot.
        openSlot();
        for (;;) {
            if (inputsReceived_ == inputsUsed_ && inputsDone_ > 0) send({kInputDone, 0, 0, 0, std::exchange(inputsDone_, 0)});
            while (inputsReceived_ == inputsUsed_) pump();
            const auto index = static_cast<int32_t>(inputsUsed_++ % kSlots);
            const int64_t got = chunkFrames_[index];
            const float* chunk = setup_.inputs + static_cast<std::size_t>(index) * setup_.layout->inputStride;
            const int64_t* counts = setup_.counts + static_cast<std::size_t>(index) * files;
            runChunk(chunk, counts, got);
            ++inputsDone_;
            inputFrames_ += got;
            if (got < chunkFrames) break;
            pushSlot();
            openSlot();
        }

        for (Part& part : parts_) {
            for (std::size_t i = 0; i < part.split.sources.size(); ++i) part.engine->lendSource(static_cast<int32_t>(i), nullptr);
            part.engine->endSources();
        }
        if (job_.tail) {
            runTail();
        } else {
            // The outputs end where the longest input did, once the latency
            // is taken: the rest of the slot, and slots of silence after it.
            while (raw_ < skip_ + inputFrames_) {
                if (slotFill_ + block > chunkFrames) {
                    pushSlot();
                    openSlot();
                }
                const int64_t room = (chunkFrames - slotFill_) / block * block;
                runChunk(nullptr, nullptr, std::min<int64_t>(room, (skip_ + inputFrames_ - raw_ + block - 1) / block * block));
            }
            limit_ = skip_ + inputFrames_;
        }
        pushSlot();
    }

    // The tail after the inputs: blocks of silence until every output is
    // declared not streaming, on this thread. The frames from the end of the
    // input on go out one by one, and a run of frames that equal the
    // outputs' held values is kept back: if it lasts to the declaration, it
    // is the silence before it, which depends on the block size, and it is
    // dropped.
    void runTail() {
        const int32_t block = job_.blockSize;
        const int64_t maxTail = static_cast<int64_t>(kMaxTailSeconds * setup_.sampleRate);
        const int32_t sinks = job_.plan.sinks;
        for (Part& part : parts_)
            for (std::size_t k = 0; k < part.split.sinks.size(); ++k) part.engine->lendSink(static_cast<int32_t>(k), nullptr);
        std::vector<float> frame(static_cast<std::size_t>(sinks));
        run_.assign(static_cast<std::size_t>(sinks), 0.0f);
        pending_ = 0;
        // Whether every part's sinks are silent for good, and from where.
        bool silent = false;
        int64_t silentFrom = 0;
        for (;;) {
            silent = true;
            silentFrom = 0;
            for (Part& part : parts_) {
                part.engine->process(block);
                const auto partSilent = part.engine->sinksSilentFrom();
                silent = silent && partSilent.has_value();
                if (partSilent) silentFrom = std::max(silentFrom, *partSilent);
            }
            review();
            const int64_t alignedEnd = skip_ + inputFrames_;
            const int64_t last = silent ? std::max(alignedEnd, silentFrom) : kOpen;
            for (int32_t i = 0; i < block && raw_ + i < last; ++i) {
                for (const Part& part : parts_)
                    for (std::size_t k = 0; k < part.split.sinks.size(); ++k)
                        frame[static_cast<std::size_t>(part.split.sinks[k])] = part.engine->sink(static_cast<int32_t>(k))[i];
                emitTailFrame(raw_ + i, alignedEnd, frame);
            }
            raw_ += block;
            if (silent && raw_ >= last) break;
            if (!silent && raw_ - inputFrames_ >= maxTail) {
                warn("the plug-ins' output still streams " + fixed(kMaxTailSeconds, 0) +
                     " s after the input ended; the tail is cut there");
                break;
            }
        }
        bool held = silent;
        for (const Part& part : parts_)
            for (std::size_t k = 0; k < part.split.sinks.size() && held; ++k)
                held = run_[static_cast<std::size_t>(part.split.sinks[k])] == part.engine->sinkHeldValue(static_cast<int32_t>(k));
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
    // One frame of every sink into its plane of the slot.
    void appendFrame(const float* frame) {
        if (slotFill_ == setup_.chunkFrames) {
            pushSlot();
            openSlot();
        }
        for (int32_t k = 0; k < job_.plan.sinks; ++k) outputPlane(k)[slotFill_] = frame[k];
        ++slotFill_;
    }

    ChildLink& link_;
    const ChildSetup& setup_;
    const GraphJob& job_;
    std::vector<Part> parts_;
    int32_t workers_ = 1;
    std::unique_ptr<Workers> pool_;
    // Messages speak of "the plug-in" (one plug-in, as process runs it)
    // rather than of a patch's plug-ins by name.
    bool plainMessages_ = true;
    std::vector<std::string> warned_;
    std::vector<std::size_t> changesSeen_;  // per part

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

void loadSoundLibrary() { soundLibrary(); }

SoundFacts probeSound(const std::filesystem::path& file) {
    const SoundFile sound = SoundFile::openForReading(file);
    SoundFacts facts;
    facts.file = file;
    facts.channels = sound.info().channels;
    facts.sampleRate = sound.info().samplerate;
    const sf_count_t frames = sound.info().frames;
    facts.frames = frames > 0 && frames < std::numeric_limits<int64_t>::max() / 2 ? frames : 0;
    facts.format = sound.info().format;
    facts.truncation = sound.truncation();
    return facts;
}

int outputFormat(const SoundFacts& input, const std::filesystem::path& output, int32_t channels) {
    SF_INFO info{};
    info.samplerate = input.sampleRate;
    info.channels = channels;
    info.format = input.format != 0 ? input.format : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    return outputFormatFor(info, output).format;
}

int64_t OutputSummary::clippedSamples() const noexcept {
    int64_t total = 0;
    for (const ChannelLevel& level : levels) total += level.clipped;
    return total;
}

double FileJobSummary::realTimeFactor() const noexcept {
    if (sampleRate <= 0 || seconds <= 0.0) return 0.0;
    return static_cast<double>(inputFrames) / sampleRate / seconds;
}

int64_t FileJobSummary::clippedSamples() const noexcept {
    int64_t total = 0;
    for (const OutputSummary& output : outputs) total += output.clippedSamples();
    return total;
}

std::string FileJobSummary::describe() const {
    const auto joined = [](const auto& items, const auto& name) {
        std::string text;
        for (const auto& item : items) text += (text.empty() ? "" : ", ") + name(item);
        return text;
    };
    const double audioSeconds = sampleRate > 0 ? static_cast<double>(inputFrames) / sampleRate : 0.0;
    std::string text = joined(inputs, [](const std::filesystem::path& p) { return p.string(); }) + " -> " +
                       joined(outputs, [](const OutputSummary& o) { return o.file.string(); }) + ": " +
                       std::to_string(inputFrames) + " frames in, " + std::to_string(outputFrames) + " out, " +
                       std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                       (outputs.size() > 1 ? " in " + std::to_string(outputs.size()) + " files, " : ", ") +
                       std::to_string(sampleRate) + " Hz, ";
    if (latency)
        text += "latency " + std::to_string(*latency) + " frames" +
                (latencyCompensated ? " (compensated)" : " (not compensated)");
    else
        text += "no latency reported";
    text += ", " + fixed(audioSeconds, 2) + " s of audio in " + fixed(seconds, 2) + " s (" +
            fixed(realTimeFactor(), realTimeFactor() < 10 ? 1 : 0) + "x real time)";
    for (const OutputSummary& output : outputs) {
        const std::string levelText = describeLevels(output.levels, output.clippedOutput);
        const std::string which = outputs.size() > 1 ? output.file.string() + ": " : std::string();
        if (output.clippedOutput && output.clippedSamples() > 0)
            text += "; " + which + "clipped " + std::to_string(output.clippedSamples()) +
                    " samples beyond full scale (" + levelText + ")";
        else if (!output.clippedOutput && !levelText.empty())
            text += "; " + which + "beyond full scale, kept by the float encoding (" + levelText + ")";
    }
    return text;
}

struct FileProcessor::State {
    GraphJob job;
    std::vector<std::string> warnings;
    std::vector<SoundFile> inputs;
    std::vector<SF_INFO> outputFormats;
    std::optional<OutputFile> trace;
    std::vector<std::unique_ptr<OutputFile>> outputs;
    std::vector<SoundFile> writers;
    int32_t sampleRate = 0;
    bool ran = false;

    // What both constructors share, once the inputs are open.
    void setUp() {
        if (job.blockSize < 1 || job.blockSize > kMaxBlockSize)
            throw ProcessError("the block size must be 1 to " + std::to_string(kMaxBlockSize) + " frames, not " +
                               std::to_string(job.blockSize));
        if (inputs.empty()) throw ProcessError("there is no input file");
        if (job.outputs.empty()) throw ProcessError("there is no output file");
        checkPlan(job.plan);
        int32_t channels = 0;
        for (const SoundFile& input : inputs) channels += input.info().channels;
        if (channels != job.plan.sources)
            throw ProcessError("the inputs have " + std::to_string(channels) + " channels; the patch takes " +
                               std::to_string(job.plan.sources));
        int32_t sinks = 0;
        for (const GraphJob::Output& output : job.outputs) sinks += output.channels;
        if (sinks != job.plan.sinks)
            throw ProcessError("the outputs have " + std::to_string(sinks) + " channels; the patch gives " +
                               std::to_string(job.plan.sinks));
        sampleRate = inputs.front().info().samplerate;
        for (const SoundFile& input : inputs)
            if (input.info().samplerate != sampleRate)
                throw ProcessError("the inputs of one job share a sample rate; they run at " +
                                   std::to_string(sampleRate) + " and " + std::to_string(input.info().samplerate) +
                                   " Hz");
        warnings = job.warnings;
        for (const SoundFile& input : inputs)
            if (input.truncation()) warnings.push_back(*input.truncation());
        for (std::size_t g = 0; g < job.outputs.size(); ++g) {
            for (std::size_t h = 0; h < g; ++h) {
                std::error_code a, b;
                if (std::filesystem::weakly_canonical(job.outputs[g].file, a) ==
                    std::filesystem::weakly_canonical(job.outputs[h].file, b))
                    throw ProcessError("cannot write " + inQuotes(job.outputs[g].file) +
                                       ": it is named twice as an output");
            }
            SF_INFO info = inputs.front().info();
            info.channels = job.outputs[g].channels;
            outputFormats.push_back(outputFormatFor(info, job.outputs[g].file));
        }
        // Last, so that nothing is opened for a job that cannot run.
        if (!job.trace.empty()) trace.emplace(job.trace);
        for (std::size_t g = 0; g < job.outputs.size(); ++g) {
            outputs.push_back(std::make_unique<OutputFile>(job.outputs[g].file));
            writers.push_back(SoundFile::openForWriting(*outputs.back(), outputFormats[g]));
        }
    }
};

FileProcessor::FileProcessor(const FileJob& job) : state_(std::make_unique<State>()) {
    State& s = *state_;
    if (job.blockSize < 1 || job.blockSize > kMaxBlockSize)
        throw ProcessError("the block size must be 1 to " + std::to_string(kMaxBlockSize) + " frames, not " +
                           std::to_string(job.blockSize));
    // Only read from the module file: none of its code runs here.
    auto document = std::make_shared<const ModuleDocument>(loadModuleDocument(job.moduleFile));
    // The plug-in and its settings are checked before any file is opened.
    planControls(findAudioPlugin(*document, job.pluginId), job.settings);
    std::vector<SoundFacts> facts;
    for (const std::filesystem::path& file : job.inputs) {
        s.inputs.push_back(SoundFile::openForReading(file));
        SoundFacts f;
        f.file = file;
        f.channels = s.inputs.back().info().channels;
        f.sampleRate = s.inputs.back().info().samplerate;
        f.format = s.inputs.back().info().format;
        facts.push_back(f);
    }
    s.job = processGraph(job, std::move(document), facts);
    s.setUp();
}

FileProcessor::FileProcessor(GraphJob job) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.job = std::move(job);
    for (const std::filesystem::path& file : s.job.inputs) s.inputs.push_back(SoundFile::openForReading(file));
    s.setUp();
}

FileProcessor::~FileProcessor() = default;

const std::vector<std::string>& FileProcessor::warnings() const noexcept { return state_->warnings; }

int64_t FileProcessor::inputFrames() const noexcept {
    int64_t longest = 0;
    for (const SoundFile& input : state_->inputs) {
        const sf_count_t frames = input.info().frames;
        if (frames > 0 && frames < std::numeric_limits<int64_t>::max() / 2) longest = std::max<int64_t>(longest, frames);
    }
    return longest;
}

int32_t FileProcessor::sampleRate() const noexcept { return state_->sampleRate; }

FileJobSummary FileProcessor::run(const Progress& progress, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.ran) throw ProcessError("a file job runs once");
    s.ran = true;
    const auto started = std::chrono::steady_clock::now();

    std::vector<int32_t> inputChannels, outputChannels, sourceFile;
    for (std::size_t f = 0; f < s.inputs.size(); ++f) {
        inputChannels.push_back(s.inputs[f].info().channels);
        sourceFile.insert(sourceFile.end(), static_cast<std::size_t>(inputChannels.back()), static_cast<int32_t>(f));
    }
    int32_t totalOut = 0;
    for (const GraphJob::Output& output : s.job.outputs) {
        outputChannels.push_back(output.channels);
        totalOut += output.channels;
    }
    const int32_t widest = std::max({1, s.job.plan.sources, s.job.plan.sinks});
    const int32_t block = s.job.blockSize;
    // Whole blocks per chunk, so that only the inputs' last block is short.
    int32_t chunkFrames = std::max(block, kChunkSamples / widest / block * block);
    // A short file needs no more than one chunk of its length, a little
    // memory for the processes to share and clear.
    bool shortInput = false;
    if (const int64_t frames = inputFrames(); frames > 0 && frames < chunkFrames) {
        chunkFrames = static_cast<int32_t>((frames + block) / block * block);
        shortInput = true;
    }
    const Layout layout(chunkFrames, s.job.plan.sources, s.job.plan.sinks, s.inputs.size());
    // Kept from one job to the next: the pages of a fresh block cost both
    // processes a fault each, more than a short file's filtering.
    SharedRegion shared(layout.bytes);
    auto* const base = static_cast<char*>(shared.data());
    auto* const activity = new (base) ChildActivity;
    auto* const counts = reinterpret_cast<int64_t*>(base + layout.counts);
    float* const inputs = reinterpret_cast<float*>(base + layout.inputs);
    float* const outputs = reinterpret_cast<float*>(base + layout.outputs);
    const std::size_t files = s.inputs.size();
    // The input planes are written whole for every chunk; an output plane
    // that a plug-in leaves partly unwritten shows what the memory held, which
    // must not depend on the job that had it before.
    if (!shared.fresh())
        std::memset(outputs, 0, static_cast<std::size_t>(kSlots) * layout.outputStride * sizeof(float));

    ChildSetup setup;
    setup.job = &s.job;
    setup.layout = &layout;
    setup.inputChannels = inputChannels;
    setup.sourceFile = sourceFile;
    setup.sampleRate = s.sampleRate;
    setup.chunkFrames = chunkFrames;
    setup.workers = std::max(1, s.job.jobs);
    setup.counts = counts;
    setup.inputs = inputs;
    setup.outputs = outputs;

    FileJobSummary summary;
    summary.inputs = s.job.inputs;
    summary.channels = totalOut;
    summary.sampleRate = s.sampleRate;
    std::vector<float> limits;
    for (std::size_t g = 0; g < s.job.outputs.size(); ++g) {
        OutputSummary output;
        output.file = s.job.outputs[g].file;
        output.channels = s.job.outputs[g].channels;
        output.format = formatName(s.outputFormats[g].format);
        output.levels.assign(static_cast<std::size_t>(output.channels), ChannelLevel{});
        limits.push_back(encodingLimit(s.outputFormats[g].format));
        output.clippedOutput = limits.back() > 0.0f;
        summary.outputs.push_back(std::move(output));
    }

    IsolatedChild child(
        s.job.command, *activity,
        [&setup](ChildLink& link) {
            int status = 1;
            int64_t inputFrames = 0, outputFrames = 0;
            {
                ChildJob job(link, setup);
                status = job.run();
                inputFrames = job.inputFrames();
                outputFrames = job.outputFrames();
            }
            // Last, when every object of the job and the module are gone and
            // what the module wrote to the C++ streams is out (before this
            // process prints its summary): all the child does after it is
            // its own exit, which is not waited for.
            std::cout.flush();
            std::cerr.flush();
            if (status == 0) sendMessage(link.socket(), {kFinished, 0, inputFrames, outputFrames});
            return status;
        },
        s.job.isolation,
        &shared);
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

    // The reader fills input slots as the child frees them, each input into
    // its region, until every input has ended.
    std::counting_semaphore<> inputsFree(kSlots);
    std::array<std::atomic<int64_t>, kSlots> inputChunk{};
    std::atomic<bool> stopping{false};
    std::exception_ptr readError;
    // Interleaved frames of a file with several channels pass through here.
    int32_t widestFile = 1;
    for (const int32_t channels : inputChannels) widestFile = std::max(widestFile, channels);
    for (const int32_t channels : outputChannels) widestFile = std::max(widestFile, channels);
    std::vector<bool> ended(files, false);
    std::vector<float> readFrames;
    std::vector<float*> readPlanes;
    // Reads chunk `n` into its slot and hands it to the child; answers
    // whether the inputs go on after it.
    const auto readChunk = [&](uint64_t n) {
        const auto index = static_cast<int32_t>(n % kSlots);
        float* slot = inputs + static_cast<std::size_t>(index) * layout.inputStride;
        int64_t longest = 0;
        try {
            int32_t firstSource = 0;
            for (std::size_t f = 0; f < files; ++f) {
                const int32_t channels = inputChannels[f];
                readPlanes.clear();
                for (int32_t c = 0; c < channels; ++c)
                    readPlanes.push_back(slot + static_cast<std::size_t>(firstSource + c) * layout.plane);
                firstSource += channels;
                int64_t got = 0;
                if (!ended[f]) {
                    // A single channel is read into its plane as it is.
                    if (channels > 1 && readFrames.empty())
                        readFrames.resize(static_cast<std::size_t>(chunkFrames) * static_cast<std::size_t>(widestFile));
                    got = s.inputs[f].read(channels == 1 ? readPlanes[0] : readFrames.data(), chunkFrames);
                    if (channels > 1) deinterleave(readFrames.data(), channels, got, readPlanes.data());
                }
                if (got < chunkFrames) ended[f] = true;
                // Beyond an input's end its planes hold silence, up to
                // the plane's end, where a plug-in may read past a block.
                for (float* plane : readPlanes) std::fill(plane + got, plane + layout.plane, 0.0f);
                counts[static_cast<std::size_t>(index) * files + f] = got;
                longest = std::max(longest, got);
            }
        } catch (...) {
            readError = std::current_exception();
            wakeUp();
            return false;
        }
        inputChunk[static_cast<std::size_t>(index)].store(longest);
        return sendMessage(socket, {kInput, index, longest, 0}) && longest == chunkFrames;
    };
    const auto readFrom = [&](uint64_t first) {
        ::pthread_setname_np(::pthread_self(), "ovmhost-read");
        for (uint64_t n = first;; ++n) {
            inputsFree.acquire();
            if (stopping.load() || !readChunk(n)) return;
        }
    };

    // The writer clips and encodes output slots as the child fills them,
    // each output's planes interleaved into its frames.
    MessageQueue toWriter;
    std::exception_ptr writeError;
    std::vector<float> writeFrames;
    std::vector<float*> writePlanes;
    // Output g's planes in the slot, from frame `first` on, into
    // writePlanes, limited there, where each channel is one run of samples.
    const auto limitPlanes = [&](float* slot, int64_t first, int64_t count, std::size_t g, int32_t firstSink) {
        writePlanes.clear();
        for (int32_t c = 0; c < outputChannels[g]; ++c)
            writePlanes.push_back(slot + static_cast<std::size_t>(firstSink + c) * layout.plane + first);
        limitSamples(writePlanes.data(), outputChannels[g], count, limits[g], summary.outputs[g].levels);
    };
    const auto writeSlot = [&](const LinkMessage& message) {
        float* slot = outputs + static_cast<std::size_t>(message.slot) * layout.outputStride;
        const int64_t count = message.b - message.a;
        try {
            int32_t firstSink = 0;
            for (std::size_t g = 0; g < s.writers.size(); ++g) {
                const int32_t channels = outputChannels[g];
                limitPlanes(slot, message.a, count, g, firstSink);
                firstSink += channels;
                // A single channel is written from its plane.
                float* data = writePlanes[0];
                if (channels > 1) {
                    if (writeFrames.empty())
                        writeFrames.resize(static_cast<std::size_t>(chunkFrames) * static_cast<std::size_t>(widestFile));
                    data = writeFrames.data();
                    interleave(writePlanes.data(), channels, count, data);
                }
                s.writers[g].write(data, count);
            }
        } catch (...) {
            writeError = std::current_exception();
            wakeUp();
            return false;
        }
        sendMessage(socket, {kOutputFree, message.slot, 0, 0});
        return true;
    };

    // Outputs of several channels are written in two stages: the writer
    // limits and interleaves a slot into one of two sets of frames and hands
    // the slot back to the child at once, and the flusher encodes and writes
    // the sets in order. The write of one slot (the page cache's work, most
    // of the writer's time) then goes on beside the interleaving of the next
    // instead of after it. A mono output is written from its plane, which the
    // child may only have back once it is written, so it keeps one stage.
    bool interleaved = true;
    for (const int32_t channels : outputChannels) interleaved = interleaved && channels > 1;
    constexpr std::size_t kFrameSets = 2;
    std::array<std::vector<std::vector<float>>, kFrameSets> frameSets;
    std::counting_semaphore<> setsFree(kFrameSets);
    MessageQueue toFlusher;
    std::exception_ptr flushError;
    uint64_t setsFilled = 0;
    // Limits and interleaves the slot into the next set, and queues the set.
    const auto interleaveSlot = [&](const LinkMessage& message) {
        float* slot = outputs + static_cast<std::size_t>(message.slot) * layout.outputStride;
        const int64_t count = message.b - message.a;
        const auto set = static_cast<int32_t>(setsFilled++ % kFrameSets);
        setsFree.acquire();
        std::vector<std::vector<float>>& frames = frameSets[static_cast<std::size_t>(set)];
        try {
            // Sized at the first slot, and kept.
            if (frames.empty())
                for (const int32_t channels : outputChannels)
                    frames.emplace_back(static_cast<std::size_t>(chunkFrames) * static_cast<std::size_t>(channels));
            int32_t firstSink = 0;
            for (std::size_t g = 0; g < s.writers.size(); ++g) {
                limitPlanes(slot, message.a, count, g, firstSink);
                firstSink += outputChannels[g];
                interleave(writePlanes.data(), outputChannels[g], count, frames[g].data());
            }
        } catch (...) {
            writeError = std::current_exception();
            setsFree.release();
            wakeUp();
            return false;
        }
        sendMessage(socket, {kOutputFree, message.slot, 0, 0});
        toFlusher.push({kOutput, set, 0, count, 0});
        return true;
    };
    // Writes the queued sets in order until told to stop. After a failure
    // the sets still come back, unwritten, so that the writer never waits
    // for one.
    const auto flushSets = [&] {
        ::pthread_setname_np(::pthread_self(), "ovmhost-flush");
        for (;;) {
            const LinkMessage message = toFlusher.pop();
            if (message.kind == kStop) return;
            if (!flushError) {
                try {
                    for (std::size_t g = 0; g < s.writers.size(); ++g)
                        s.writers[g].write(frameSets[static_cast<std::size_t>(message.slot)][g].data(), message.b);
                } catch (...) {
                    flushError = std::current_exception();
                    wakeUp();
                }
            }
            setsFree.release();
        }
    };

    // A short input is read, and its outputs written, on this thread: two
    // threads cost more to start and stop than its whole transfer. An
    // output that is a stream keeps its thread, so that a reader that stops
    // reading cannot hold up this loop; an input longer than its header
    // said goes on in the reader thread.
    bool anyStream = false;
    for (const auto& output : s.outputs) anyStream = anyStream || output->isStream();
    const bool writeHere = shortInput && !anyStream;
    std::thread reader;
    if (shortInput) {
        inputsFree.acquire();
        if (readChunk(0)) reader = std::thread(readFrom, 1);
    } else {
        reader = std::thread(readFrom, 0);
    }
    std::thread writer;
    std::thread flusher;
    if (!writeHere) {
        if (interleaved) flusher = std::thread(flushSets);
        writer = std::thread([&] {
            ::pthread_setname_np(::pthread_self(), "ovmhost-write");
            for (;;) {
                const LinkMessage message = toWriter.pop();
                if (message.kind == kStop || !(interleaved ? interleaveSlot(message) : writeSlot(message))) return;
            }
        });
    }

    const auto stopThreads = [&] {
        stopping.store(true);
        inputsFree.release();
        if (reader.joinable()) reader.join();
        if (writer.joinable()) {
            toWriter.push({kStop, 0, 0, 0});
            writer.join();
        }
        // After the writer: the sets it queued are written before the stop.
        if (flusher.joinable()) {
            toFlusher.push({kStop, 0, 0, 0});
            flusher.join();
        }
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
            case kOutput:
                if (writeHere) {
                    // A failure wakes this loop through the pipe.
                    if (!writeError) writeSlot(message);
                } else {
                    toWriter.push(message);
                }
                break;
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
    // A child that has finished has nothing left that can fail but its own
    // exit, the teardown of its memory, which takes as long as the rest of
    // a short job's end: it is left to end by itself beside this process.
    if (finished)
        child.release();
    else
        child.kill();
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
        if (flushError) std::rethrow_exception(flushError);
        if (cancelled) throw ProcessError("interrupted");
        if (!failure.empty()) throw ProcessError(failure);
        if (!end.succeeded() || !finished) {
            // A module's fault is placed at its file, and at the plug-in it
            // was processing.
            const int32_t unit = child.activity().unitInFault();
            std::string place = s.job.modules.size() == 1 ? s.job.modules.front().string() : s.job.place;
            if (unit >= 0 && static_cast<std::size_t>(unit) < s.job.plan.nodes.size())
                place = s.job.modules[static_cast<std::size_t>(s.job.plan.nodes[static_cast<std::size_t>(unit)].module)].string();
            const ChildActivity::UnitName name = [&](int32_t index) {
                return static_cast<std::size_t>(index) < s.job.plan.nodes.size()
                           ? s.job.plan.nodes[static_cast<std::size_t>(index)].label
                           : "plug-in " + std::to_string(index + 1);
            };
            throw ProcessError(place + ": " +
                               (end.abnormal() ? describeChildEnd(end, child.activity(), name)
                                               : std::string("the module's process stopped before the job was done")) +
                               (anyStream ? "; what was streamed is incomplete" : "; no output was written"));
        }
        for (SoundFile& writer : s.writers) writer.close();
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
    for (const auto& output : s.outputs) output->commit();
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}

}  // namespace ovmhost
