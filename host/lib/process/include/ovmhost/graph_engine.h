// Drives a GraphPlan block by block, as a modular host with delay
// compensation plays a patch: every node one plug-in object, created
// through its module's createPluginWithHost with a host object of its own,
// called once per block in an order in which every node comes after those
// that feed it.
//
//   GraphEngine engine(modules, plan, {.sampleRate = 44100, .blockSize = 256});
//   while (...) {                         // the sources stream
//       fill engine.source(s)[0 .. n-1];  // or lendSource(s, samples)
//       engine.process(n);                // n <= blockSize
//       use engine.sink(k)[0 .. n-1];
//   }
//   engine.endSources();                  // from now on the sources are silence
//   while (...) engine.process(engine.blockSize());  // the tail
//
// Events. The first call of process() first runs a block of 0 frames that
// carries every control input's starting value (kind 100, in pin order)
// and every audio input's streaming state (101 or 102): each plug-in
// designs and reports its latency before any sound flows. Automation sends
// value events at their exact frames inside the blocks, so the plug-ins
// split their blocks there. An audio input streams while any cable into it
// carries a streaming signal: a source streams until it ends, an audio
// output as its plug-in declares (the last state it declares in a block,
// from where it declared it). A change reaches the input at its frame,
// and a cable's delay makes a signal stop later, never start later (a
// silent stretch declared streaming costs nothing; audio declared silent
// would be lost).
//
// Cables. An input fed by one cable without delay reads its source's
// buffer itself; several cables are summed in the plan's order (the first
// copied, the others added), each delayed as compensation needs.
//
// Latency. Once the first events have been given, each node's latency is
// what its plug-in reported (none: 0). A signal arrives at a node as late
// as the latest path to it: every cable into the node is delayed so that
// all its inputs line up, and its outputs are that much plus its own
// latency late. The sinks are lined up in the same way (unless alignSinks
// is off), and latency() is how late they all are: the patch's latency,
// for the caller to compensate. A later report that changes a latency
// changes no delay; it is noted in latencyChanges().
//
// Sleep: a plug-in that asks to sleep is not called again until it has
// events or an audio input that streams. Meanwhile each of its outputs
// holds the value it had where it stopped streaming: the engine fills the
// rest of the block the plug-in left and the blocks after with it.
//
// process() allocates nothing, takes no lock, and calls no plug-in that
// sleeps; the first call also designs the delays, which allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovmhost/audio_host.h"
#include "ovmhost/automation.h"
#include "ovmhost/block_event_list.h"
#include "ovmhost/graph.h"
#include "ovmhost/interface_ref.h"
#include "ovmhost/isolated_child.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/process_trace.h"
#include "ulma/audio_plugin.h"

namespace ovmhost {

inline constexpr int32_t kMaxBlockSize = 65536;

// Sample memory for one pin: 64-byte aligned, `frames` samples for the
// block, and behind them the room a plug-in that declares
// simdOverwritesBufferEnd may store into (at least three samples, up to a
// 16-byte boundary).
class PinBuffer {
public:
    PinBuffer() = default;
    explicit PinBuffer(int32_t frames, bool roomBehind);

    float* data() noexcept { return samples_.get(); }
    const float* data() const noexcept { return samples_.get(); }
    // Every sample including the room behind the block.
    std::size_t capacity() const noexcept { return capacity_; }

private:
    struct Free {
        void operator()(float* p) const noexcept;
    };
    std::unique_ptr<float[], Free> samples_;
    std::size_t capacity_ = 0;
};

struct GraphSetup {
    float sampleRate = 44100.0f;
    int32_t blockSize = 256;  // what queryBlockSize answers: the longest block process() accepts
    // Delay the sinks so that they all line up with the latest of them.
    // Off: each sink as its signals come.
    bool alignSinks = true;
    // The longest delay the compensation may need, in frames; beyond it the
    // first process() throws ProcessError. 0: no limit.
    int64_t maxDelay = 0;
    // Given every block's events and the plug-ins' calls when not null
    // (the hosts then keep their calls, which costs a little per call).
    ProcessTrace* trace = nullptr;
};

// A latency report that differed from the one the delays were set by.
struct LatencyChange {
    int32_t node = 0;
    int32_t from = 0;
    int32_t to = 0;
    int64_t frame = 0;  // the first frame of the block in which it was reported
};

// An output that a plug-in left exactly as the host pre-filled it.
struct UntouchedOutput {
    int32_t node = 0;
    int32_t pin = 0;
};

class GraphEngine {
public:
    // Creates and binds every node's object (modules[node.module] must
    // outlive the engine) and attaches its buffers. Throws ProcessError
    // when the setup is out of range (block size 1 to kMaxBlockSize, a
    // positive finite rate), the plan is not sound (checkPlan), or the
    // factory does not create an object, does not bind it, or a buffer is
    // refused.
    GraphEngine(const std::vector<const LoadedModule*>& modules, const GraphPlan& plan, const GraphSetup& setup);
    ~GraphEngine();
    GraphEngine(const GraphEngine&) = delete;
    GraphEngine& operator=(const GraphEngine&) = delete;

    int32_t blockSize() const noexcept { return blockSize_; }
    float sampleRate() const noexcept { return sampleRate_; }
    int32_t sources() const noexcept { return plan_.sources; }
    int32_t sinks() const noexcept { return plan_.sinks; }
    int32_t nodes() const noexcept { return static_cast<int32_t>(plan_.nodes.size()); }
    const GraphPlan& plan() const noexcept { return plan_; }

    // The source's own buffer: the caller writes the block's samples here
    // before process() (unused while samples are lent, and once it ended).
    float* source(int32_t s) noexcept;
    // The block's samples of source `s` are read from the caller's memory
    // from the next block on (null: from its own buffer again).
    void lendSource(int32_t s, const float* samples) noexcept;
    // Source `s` streams until `frame` (at the earliest the next block's
    // first frame, which is also what an earlier frame means); from there
    // on it is silence, whatever the caller writes or lends.
    void endSource(int32_t s, int64_t frame) noexcept;
    // Every source ends where the next block starts.
    void endSources() noexcept;
    bool sourcesEnded() const noexcept;

    // The sink's samples after process(): `frames` valid ones.
    const float* sink(int32_t k) const noexcept;
    // The sink's samples go into the caller's memory from the next block
    // on (null: the engine's own again). A plug-in output that feeds the
    // sink alone, without delay, is then attached to that memory, so it
    // needs the room behind the block that PinBuffer leaves (a 16-byte
    // aligned block end followed by four samples covers it).
    void lendSink(int32_t k, float* samples) noexcept;

    // Processes one block of 1 to blockSize() frames. The first call runs
    // the block of first events and sets the delays; it throws
    // ProcessError when a delay would exceed maxDelay (or std::bad_alloc).
    void process(int32_t frames);
    // Runs the block of first events and sets the delays now, before any
    // sound (process() does it on its first call otherwise).
    void start();
    // After start(), before the first block of sound: the sinks are delayed
    // further, to `latency` (when it is more than latency()), so that the
    // sinks of engines that run apart parts of one patch line up as one
    // engine's would. Throws as start() does for a delay beyond maxDelay.
    void alignSinksTo(int32_t latency);

    // Frames processed so far, counted from the first block.
    int64_t framesProcessed() const noexcept { return framesProcessed_; }
    bool started() const noexcept { return primed_; }

    // How late the sinks are, as set by the first block: the patch's
    // latency. Nothing before the first block, or when no plug-in reported
    // a latency.
    std::optional<int32_t> latency() const noexcept;
    // Node `node`'s latency as the delays use it.
    int32_t nodeLatency(int32_t node) const noexcept;
    // Said while setting the delays, e.g. of a negative latency taken as 0.
    const std::vector<std::string>& notes() const noexcept { return notes_; }
    // Latency reports that came after the first block with another value,
    // the first of each node, in the order they came.
    const std::vector<LatencyChange>& latencyChanges() const noexcept { return latencyChanges_; }

    // The frame (from the first block on) from which every sink has been
    // silent, or nothing while any sink streams.
    std::optional<int64_t> sinksSilentFrom() const noexcept;
    // The value sink `k` holds once nothing into it streams.
    float sinkHeldValue(int32_t k) const noexcept;
    // Every source ended and every plug-in asleep: from now on each sink
    // holds its value and process() calls no plug-in.
    bool finished() const noexcept;
    // processBlock calls made so far, over all nodes.
    int64_t pluginCalls() const noexcept { return pluginCalls_; }

    // The first output a plug-in left exactly as the host pre-filled it, in
    // the first block of sound in which one of its audio inputs streamed
    // (the first block of sound, for a plug-in without audio inputs): it
    // computed nothing there (a marker NaN fills that block before
    // processBlock). Checked only where the plug-in did not ask to sleep.
    std::optional<UntouchedOutput> untouchedOutput() const noexcept;

    // From now on each block records the node (by its index, or by
    // `units[index]` when given) and its first frame in `activity`, in
    // `lane`, before the plug-in gets it, so that a crash can be placed.
    void watch(ChildActivity* activity, int32_t lane = 0, std::vector<int32_t> units = {}) {
        activity_ = activity;
        lane_ = lane;
        units_ = std::move(units);
    }

    // A node's host object, for reading what its plug-in reported.
    const AudioHost& host(int32_t node) const noexcept;

private:
    struct Node;
    struct Outlet;
    struct Cable;
    struct Inlet;
    struct Source;

    void prime();
    void setDelays();
    void beginSources(int32_t frames) noexcept;
    void processNode(Node& node, int32_t frames) noexcept;
    void processQuiet(int32_t frames) noexcept;
    bool processQuietNode(Node& node, int32_t frames, bool rewire) noexcept;
    void settle(int64_t next) noexcept;
    bool sinksWork() const noexcept;
    void claimOutputs() noexcept;
    void gatherInlet(Inlet& inlet, int32_t frames, bool isSink) noexcept;
    void mixInlet(Inlet& inlet, int32_t frames, bool isSink) noexcept;
    void passDirect(Inlet& inlet, const Outlet& outlet, int32_t frames, bool isSink) noexcept;
    void buildEvents(Node& node, int32_t frames) noexcept;
    void finishNode(Node& node, int32_t frames, bool checked) noexcept;
    void finishSinks(int32_t frames) noexcept;
    void attachPin(Node& node, int32_t pinIndex, float* buffer) noexcept;
    void setSinkDelays(int64_t latest);
    void claimSinks() noexcept;
    int32_t unitOf(int32_t node) const noexcept {
        return static_cast<std::size_t>(node) < units_.size() ? units_[static_cast<std::size_t>(node)] : node;
    }

    GraphPlan plan_;
    int32_t blockSize_ = 0;
    float sampleRate_ = 0.0f;
    bool alignSinks_ = true;
    int64_t maxDelay_ = 0;
    std::vector<int32_t> order_;
    std::vector<Node> nodes_;
    std::vector<Outlet> outlets_;  // the sources' first, then every node's audio outputs
    std::vector<Cable> cables_;
    std::vector<Inlet> sinks_;
    std::vector<Source> sources_;
    // What a host's counts were before a call, to tell whether the plug-in
    // reported anything in it.
    struct HostMark {
        int32_t streaming, values, sleeps, latencies;
        bool differs(const HostCallCounts& now) const noexcept;
    };
    bool primed_ = false;
    // A block may take the quiet path when settled_ and it ends by
    // quietUntil_ (see processQuiet).
    bool settled_ = false;
    int64_t quietUntil_ = 0;
    bool wired_ = false;      // every pin attached as the lent memory wants it
    bool anyEnded_ = false;   // a source has ended: its buffer is cleared each block
    bool sinksWork_ = false;  // a sink copies into lent memory or mixes

    int64_t framesProcessed_ = 0;
    int64_t pluginCalls_ = 0;
    std::optional<int32_t> latency_;
    bool anyLatencyReported_ = false;
    std::vector<std::string> notes_;
    std::vector<LatencyChange> latencyChanges_;
    std::optional<UntouchedOutput> untouched_;
    ChildActivity* activity_ = nullptr;
    int32_t lane_ = 0;
    std::vector<int32_t> units_;
    ProcessTrace* trace_ = nullptr;
};

}  // namespace ovmhost
