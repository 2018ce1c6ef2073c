#include "ovmhost/graph_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "ovmhost/process_error.h"
#include "ulma/factory.h"
#include "ulma/identifiers.h"

namespace ovmhost {

namespace {

constexpr std::size_t kAlignment = 64;  // a cache line; more than any vector store needs
// A plug-in that declares simdOverwritesBufferEnd may store up to three
// samples past the block, never past the first 16-byte boundary at or after
// its end.
constexpr int32_t kRoomBehind = 3;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

int32_t roundUpToFour(int32_t n) { return (n + 3) / 4 * 4; }

// A quiet NaN no computation yields: what the first streaming block's output
// holds before the plug-in gets it.
constexpr uint32_t kUntouchedBits = 0x7FC0DEADu;

float untouchedMarker() noexcept {
    float marker;
    std::memcpy(&marker, &kUntouchedBits, sizeof marker);
    return marker;
}

bool isMarker(float v) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == kUntouchedBits;
}

// A fixed delay: every block pushes its samples in and takes the ones
// `delay` frames older out.
class DelayLine {
public:
    void reset(int64_t delay, int32_t blockSize) {
        delay_ = static_cast<std::size_t>(delay);
        ring_.assign(delay_ + static_cast<std::size_t>(blockSize), 0.0f);
        write_ = 0;
    }
    // Writes the block's n delayed samples to `out`, or adds them.
    void run(const float* in, float* out, int32_t n, bool add) noexcept {
        const std::size_t size = ring_.size();
        const auto count = static_cast<std::size_t>(n);
        // In first: with n beyond the delay, the newest samples are among
        // those that come out.
        std::size_t at = write_;
        for (std::size_t i = 0; i < count;) {
            const std::size_t run = std::min(count - i, size - at);
            std::memcpy(ring_.data() + at, in + i, run * sizeof(float));
            i += run;
            at = (at + run) % size;
        }
        std::size_t from = (write_ + size - delay_) % size;
        for (std::size_t i = 0; i < count;) {
            const std::size_t run = std::min(count - i, size - from);
            const float* src = ring_.data() + from;
            if (add) {
                for (std::size_t j = 0; j < run; ++j) out[i + j] = out[i + j] + src[j];
            } else {
                std::memcpy(out + i, src, run * sizeof(float));
            }
            i += run;
            from = (from + run) % size;
        }
        write_ = at;
    }

private:
    std::vector<float> ring_;
    std::size_t delay_ = 0;
    std::size_t write_ = 0;
};

}  // namespace

void PinBuffer::Free::operator()(float* p) const noexcept { std::free(p); }

PinBuffer::PinBuffer(int32_t frames, bool roomBehind) {
    // Rounded up to whole groups of four so that, with the buffer aligned,
    // the room ends on a 16-byte boundary.
    capacity_ = static_cast<std::size_t>(roundUpToFour(frames + (roomBehind ? kRoomBehind : 0)));
    const std::size_t bytes = (capacity_ * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
    samples_.reset(static_cast<float*>(std::aligned_alloc(kAlignment, bytes)));
    if (!samples_) throw std::bad_alloc();
    std::memset(samples_.get(), 0, bytes);
}

// A signal that cables carry: a source, or an audio output of a node.
struct GraphEngine::Outlet {
    const float* samples = nullptr;  // this block's
    bool streaming = false;          // as of the end of this block
    int32_t changeOffset = -1;       // where in this block its streaming state changed, or -1
    float held = 0.0f;               // its value while it does not stream
    int64_t arrival = 0;             // how late it is, in frames, against the sources
    int32_t node = kOutside;         // the node whose output it is
    int32_t pin = 0;                 // that output's pin index, or the source's index
    int32_t claimedBy = -1;          // the sink whose lent memory this output is attached to
};

struct GraphEngine::Cable {
    int32_t outlet = 0;
    int64_t delay = 0;
    DelayLine line;           // when delay > 0
    bool streaming = false;   // as delivered at the cable's end
    int64_t offAt = -1;       // a stop still on its way, at this frame
};

// An audio input of a node, or a sink: where cables end.
struct GraphEngine::Inlet {
    enum class Mode { Silent, Direct, Mixed };
    struct Change {
        int32_t offset;
        int32_t cable;  // position in `cables`
        bool on;
    };
    std::vector<int32_t> cables;  // indices into cables_, in the plan's order
    Mode mode = Mode::Silent;
    int32_t direct = -1;          // Direct: its cable's outlet

    // Silent without cables, direct from one cable without delay, mixed
    // otherwise.
    void setMode(const std::vector<Cable>& all) noexcept {
        direct = -1;
        if (cables.empty()) {
            mode = Mode::Silent;
        } else if (cables.size() == 1 && all[static_cast<std::size_t>(cables[0])].delay == 0) {
            mode = Mode::Direct;
            direct = all[static_cast<std::size_t>(cables[0])].outlet;
        } else {
            mode = Mode::Mixed;
        }
    }
    PinBuffer own;
    int32_t node = kOutside;
    int32_t pin = 0;                 // the node's pin index, or the sink's index
    bool streaming = false;          // as delivered
    bool streamingAtStart = false;   // at the start of this block
    std::vector<Change> changes;     // this block's, per cable (room reserved)
    std::vector<uint8_t> states;     // per cable, while the changes are merged
    std::vector<Change> delivered;   // where the input's own state changed in this block
    // Sinks.
    float* lent = nullptr;
    const float* samples = nullptr;  // this block's
    int32_t claimed = -1;            // the outlet attached to `lent`
    int32_t claimedNode = -1;        // its node
    float* claimedOwn = nullptr;     // its node's buffer for it, while nothing is lent
    int64_t silentFrom = 0;
};

struct GraphEngine::Source {
    PinBuffer own;
    const float* lent = nullptr;
    int64_t endAt = kNever;
};

struct GraphEngine::Node {
    struct Lookahead {
        bool has = false;
        int64_t frame = 0;
        uint32_t bits = 0;
    };
    int32_t index = 0;
    const GraphNode* planned = nullptr;  // its entry in the plan
    std::unique_ptr<AudioHost> host;  // outlives the plug-in, which holds references to it
    InterfaceRef<ulma::IMpPlugin2> plugin;
    std::vector<Inlet> inputs;        // one per audio input, in pin order
    std::vector<int32_t> outlets;     // one per audio output, in pin order (indices into outlets_)
    std::vector<PinBuffer> outputBuffers;
    std::vector<float*> attached;     // by pin index: the buffer the pin has
    std::vector<AutomationCursor> cursors;
    std::vector<Lookahead> ahead;     // per cursor
    std::vector<std::size_t> inputAt;  // per input: its next streaming change, while events are built
    BlockEventList events;
    bool asleep = false;
    bool checkPending = true;         // the first block of streaming input is still to come
    std::optional<int32_t> primedLatency;  // as reported in the first block
    int64_t latency = 0;               // as the delays use it
    bool latencyChanged = false;
    int64_t arrival = 0;               // how late its inputs are, aligned
    bool mixes = false;                // an input is silent or mixed, not direct
    // The host's per-block reports may be other than cleared: beginBlock is
    // due before the next call.
    bool hostDirty = true;
};

GraphEngine::GraphEngine(const std::vector<const LoadedModule*>& modules, const GraphPlan& plan,
                         const GraphSetup& setup)
    : plan_(plan),
      blockSize_(setup.blockSize),
      sampleRate_(setup.sampleRate),
      alignSinks_(setup.alignSinks),
      maxDelay_(setup.maxDelay),
      trace_(setup.trace) {
    if (setup.blockSize < 1 || setup.blockSize > kMaxBlockSize)
        throw ProcessError("the block size must be 1 to " + std::to_string(kMaxBlockSize) + " frames, not " +
                           std::to_string(setup.blockSize));
    if (!(setup.sampleRate > 0.0f) || !std::isfinite(setup.sampleRate))
        throw ProcessError("the sample rate must be a positive number of hertz");
    checkPlan(plan_);
    order_ = orderNodes(plan_).order;
    for (const GraphNode& node : plan_.nodes)
        if (node.module < 0 || static_cast<std::size_t>(node.module) >= modules.size() || !modules[static_cast<std::size_t>(node.module)])
            throw ProcessError(node.label + " names no loaded module");

    sources_.resize(static_cast<std::size_t>(plan_.sources));
    for (Source& source : sources_) source.own = PinBuffer(blockSize_, false);
    outlets_.resize(static_cast<std::size_t>(plan_.sources));
    for (int32_t s = 0; s < plan_.sources; ++s) {
        outlets_[static_cast<std::size_t>(s)].pin = s;
        outlets_[static_cast<std::size_t>(s)].samples = sources_[static_cast<std::size_t>(s)].own.data();
    }

    nodes_.resize(plan_.nodes.size());
    for (std::size_t n = 0; n < plan_.nodes.size(); ++n) {
        Node& node = nodes_[n];
        node.index = static_cast<int32_t>(n);
        node.planned = &plan_.nodes[n];
        const PluginInfo& plugin = *node.planned->plugin;
        const ObjectInfo& audio = *plugin.audio();
        node.attached.assign(audio.pins.size(), nullptr);
        for (const PinInfo& pin : audio.pins) {
            if (!pin.isAudio()) continue;
            if (pin.direction == PinDirection::In) {
                Inlet inlet;
                inlet.node = node.index;
                inlet.pin = pin.pinIndex;
                inlet.own = PinBuffer(blockSize_, false);
                node.inputs.push_back(std::move(inlet));
            } else {
                Outlet outlet;
                outlet.node = node.index;
                outlet.pin = pin.pinIndex;
                node.outlets.push_back(static_cast<int32_t>(outlets_.size()));
                outlets_.push_back(outlet);
                node.outputBuffers.emplace_back(blockSize_, plugin.simdOverwritesBufferEnd);
            }
        }
        for (const AutomationLane& lane : node.planned->automation) {
            const ControlValue* start = nullptr;
            for (const ControlValue& value : node.planned->controls)
                if (value.pinIndex == lane.pinIndex) start = &value;
            ControlValue zero;
            zero.pinIndex = lane.pinIndex;
            zero.dataType = lane.dataType;
            node.cursors.emplace_back(lane, start ? *start : zero);
        }
        node.ahead.resize(node.cursors.size());
        node.inputAt.assign(node.inputs.size(), 0);
    }

    cables_.resize(plan_.cables.size());
    sinks_.resize(static_cast<std::size_t>(plan_.sinks));
    for (int32_t k = 0; k < plan_.sinks; ++k) {
        sinks_[static_cast<std::size_t>(k)].pin = k;
        sinks_[static_cast<std::size_t>(k)].own = PinBuffer(blockSize_, false);
    }
    for (std::size_t c = 0; c < plan_.cables.size(); ++c) {
        const GraphCable& planned = plan_.cables[c];
        Cable& cable = cables_[c];
        if (planned.from.outside()) {
            cable.outlet = planned.from.index;
        } else {
            const Node& from = nodes_[static_cast<std::size_t>(planned.from.node)];
            for (const int32_t o : from.outlets)
                if (outlets_[static_cast<std::size_t>(o)].pin == planned.from.index) cable.outlet = o;
        }
        Inlet* to = nullptr;
        if (planned.to.outside()) {
            to = &sinks_[static_cast<std::size_t>(planned.to.index)];
        } else {
            for (Inlet& inlet : nodes_[static_cast<std::size_t>(planned.to.node)].inputs)
                if (inlet.pin == planned.to.index) to = &inlet;
        }
        to->cables.push_back(static_cast<int32_t>(c));
    }
    const auto reserveMerge = [](Inlet& inlet) {
        inlet.changes.reserve(2 * inlet.cables.size() + 2);
        inlet.delivered.reserve(2 * inlet.cables.size() + 2);
        inlet.states.assign(inlet.cables.size(), 0);
    };
    for (Node& node : nodes_) {
        // Room for the busiest block: every value and streaming state at
        // once, each input's changes from all its cables, and each lane's
        // steps through one block.
        std::size_t room = node.planned->controls.size() + 8;
        for (Inlet& inlet : node.inputs) {
            reserveMerge(inlet);
            room += inlet.delivered.capacity() + 1;
        }
        for (const AutomationLane& lane : node.planned->automation)
            room += static_cast<std::size_t>(blockSize_ / lane.step) + 2 + lane.points.size();
        node.events = BlockEventList(room, 0);
    }
    for (Inlet& sink : sinks_) reserveMerge(sink);

    for (Node& node : nodes_) {
        const PluginInfo& plugin = *node.planned->plugin;
        const LoadedModule& module = *modules[static_cast<std::size_t>(node.planned->module)];
        AudioHostConfig hostConfig;
        hostConfig.sampleRate = sampleRate_;
        hostConfig.blockSize = blockSize_;
        hostConfig.provideLatency = true;
        hostConfig.trackedPins = static_cast<int32_t>(std::max<std::size_t>(plugin.audio()->pins.size(), 1));
        // Room for the calls of one block, kept for the trace and forgotten after it.
        if (trace_) hostConfig.callLogCapacity = 4096;
        node.host = std::make_unique<AudioHost>(hostConfig);

        ulma::IMpUnknown* created = nullptr;
        const int32_t result = module.factory().createPluginWithHost(plugin.id16.c_str(), ulma::PLUGIN_SUBTYPE_AUDIO,
                                                                     node.host->unknown(), &created);
        auto object = InterfaceRef<ulma::IMpUnknown>::adopt(created);
        if (result != ulma::MP_RESULT_OK || !object)
            throw ProcessError("the factory of " + module.file().string() + " did not create " + inQuotes(plugin.id) +
                               " (createPluginWithHost answered " + std::to_string(result) +
                               (object ? ")" : " and no object)"));
        void* table = nullptr;
        const int32_t queried = object->queryInterface(&ulma::kIidMpPlugin2, &table);
        node.plugin = InterfaceRef<ulma::IMpPlugin2>::adopt(static_cast<ulma::IMpPlugin2*>(table));
        if (queried != ulma::MP_RESULT_OK || !node.plugin)
            throw ProcessError(inQuotes(plugin.id) + " does not answer the audio plug-in interface IMpPlugin2");
        object.reset();

        // createPluginWithHost binds objects that take the legacy
        // initialisation; any other is bound here, as a host does.
        if (node.host->counts().servicesQueries == 0) {
            const int32_t bound = node.plugin->bindHost(node.host->unknown());
            if (bound != ulma::MP_RESULT_OK)
                throw ProcessError(inQuotes(plugin.id) + " refused its host (bindHost answered " +
                                   std::to_string(bound) + ")");
        }
        node.plugin->activate();
        const auto attachFirst = [&](int32_t pinIndex, float* buffer) {
            const int32_t attached = node.plugin->attachBuffer(pinIndex, buffer);
            if (attached != ulma::MP_RESULT_OK)
                throw ProcessError(inQuotes(plugin.id) + " refused a buffer for its pin " + std::to_string(pinIndex) +
                                   " (attachBuffer answered " + std::to_string(attached) + ")");
            node.attached[static_cast<std::size_t>(pinIndex)] = buffer;
        };
        for (Inlet& inlet : node.inputs) attachFirst(inlet.pin, inlet.own.data());
        for (std::size_t o = 0; o < node.outlets.size(); ++o) {
            Outlet& outlet = outlets_[static_cast<std::size_t>(node.outlets[o])];
            attachFirst(outlet.pin, node.outputBuffers[o].data());
            outlet.samples = node.outputBuffers[o].data();
        }
        if (trace_) {
            trace_->created(node.index, *node.host);
            node.host->clearCalls();
        }
    }
}

GraphEngine::~GraphEngine() {
    // Each plug-in goes before its host object (Node's member order).
    nodes_.clear();
}

void GraphEngine::attachPin(Node& node, int32_t pinIndex, float* buffer) noexcept {
    float*& current = node.attached[static_cast<std::size_t>(pinIndex)];
    if (current == buffer) return;
    // The pins took these indices when the node was made, so the plug-in
    // accepts them again.
    node.plugin->attachBuffer(pinIndex, buffer);
    current = buffer;
    for (const int32_t o : node.outlets) {
        Outlet& outlet = outlets_[static_cast<std::size_t>(o)];
        if (outlet.pin == pinIndex) outlet.samples = current;
    }
}

float* GraphEngine::source(int32_t s) noexcept { return sources_[static_cast<std::size_t>(s)].own.data(); }

void GraphEngine::lendSource(int32_t s, const float* samples) noexcept {
    Source& source = sources_[static_cast<std::size_t>(s)];
    if (source.lent == samples) return;
    source.lent = samples;
    wired_ = false;
}

void GraphEngine::endSource(int32_t s, int64_t frame) noexcept {
    Source& source = sources_[static_cast<std::size_t>(s)];
    source.endAt = std::min(source.endAt, std::max(frame, framesProcessed_));
    quietUntil_ = std::min(quietUntil_, source.endAt);
}

void GraphEngine::endSources() noexcept {
    for (int32_t s = 0; s < sources(); ++s) endSource(s, framesProcessed_);
}

bool GraphEngine::sourcesEnded() const noexcept {
    return std::all_of(sources_.begin(), sources_.end(), [](const Source& s) { return s.endAt != kNever; });
}

const float* GraphEngine::sink(int32_t k) const noexcept { return sinks_[static_cast<std::size_t>(k)].samples; }

void GraphEngine::lendSink(int32_t k, float* samples) noexcept {
    Inlet& sink = sinks_[static_cast<std::size_t>(k)];
    if (sink.lent == samples) return;
    sink.lent = samples;
    wired_ = false;
}

const AudioHost& GraphEngine::host(int32_t node) const noexcept { return *nodes_[static_cast<std::size_t>(node)].host; }

int32_t GraphEngine::nodeLatency(int32_t node) const noexcept {
    return static_cast<int32_t>(nodes_[static_cast<std::size_t>(node)].latency);
}

std::optional<int32_t> GraphEngine::latency() const noexcept { return latency_; }

std::optional<UntouchedOutput> GraphEngine::untouchedOutput() const noexcept { return untouched_; }

void GraphEngine::prime() {
    // The sources stream from the start unless they end there.
    for (int32_t s = 0; s < sources(); ++s) {
        Outlet& outlet = outlets_[static_cast<std::size_t>(s)];
        outlet.streaming = sources_[static_cast<std::size_t>(s)].endAt > 0;
        outlet.changeOffset = -1;
    }
    if (trace_) try {
            trace_->beginBlock(0, 0);
        } catch (...) {
        }
    for (const int32_t n : order_) {
        Node& node = nodes_[static_cast<std::size_t>(n)];
        // Every value first, then every audio input's state: what each pin
        // starts with. An automated pin starts with its curve's value at 0.
        node.events.clear();
        for (const ControlValue& value : node.planned->controls) {
            uint32_t bits = controlBits(value);
            for (AutomationCursor& cursor : node.cursors) {
                int64_t frame = 0;
                if (cursor.pinIndex() == value.pinIndex) cursor.next(1, frame, bits);
            }
            node.events.pinValue(0, value.pinIndex, &bits, static_cast<int32_t>(sizeof bits));
        }
        for (std::size_t c = 0; c < node.cursors.size(); ++c)
            node.ahead[c].has = node.cursors[c].next(kNever, node.ahead[c].frame, node.ahead[c].bits);
        for (Inlet& inlet : node.inputs) {
            bool streaming = false;
            for (std::size_t j = 0; j < inlet.cables.size(); ++j) {
                Cable& cable = cables_[static_cast<std::size_t>(inlet.cables[j])];
                cable.streaming = outlets_[static_cast<std::size_t>(cable.outlet)].streaming;
                streaming = streaming || cable.streaming;
            }
            inlet.streaming = inlet.streamingAtStart = streaming;
            node.events.streaming(0, inlet.pin, streaming);
        }
        const ulma::BlockEvent* events = node.events.head();
        AudioHost& host = *node.host;
        host.beginBlock();
        if (activity_) activity_->processing(unitOf(node.index), 0, lane_);
        if (trace_) try {
                trace_->unitEvents(node.index, events);
            } catch (...) {
            }
        node.plugin->processBlock(0, events);
        ++pluginCalls_;
        if (trace_) {
            try {
                trace_->unitDone(node.index, host, false);
            } catch (...) {
            }
            host.clearCalls();
        }
        for (const int32_t o : node.outlets) {
            Outlet& outlet = outlets_[static_cast<std::size_t>(o)];
            const PinReport& report = host.pin(outlet.pin);
            if (report.streamingReportsInBlock > 0) outlet.streaming = report.streaming;
            outlet.changeOffset = -1;
        }
        if (host.sleepRequestedInBlock()) node.asleep = true;
        node.primedLatency = host.latency();
    }
    setDelays();
    for (Inlet& sink : sinks_) {
        bool streaming = false;
        for (const int32_t c : sink.cables) {
            Cable& cable = cables_[static_cast<std::size_t>(c)];
            cable.streaming = outlets_[static_cast<std::size_t>(cable.outlet)].streaming;
            streaming = streaming || cable.streaming;
        }
        sink.streaming = sink.streamingAtStart = streaming;
    }
    primed_ = true;
    settle(0);
}

void GraphEngine::setDelays() {
    const auto frameText = [this](int64_t frames) {
        return std::to_string(frames) + " frames (" + std::to_string(static_cast<double>(frames) / sampleRate_) + " s)";
    };
    for (Node& node : nodes_) {
        if (node.primedLatency) anyLatencyReported_ = true;
        const int32_t reported = node.primedLatency.value_or(0);
        if (reported < 0)
            notes_.push_back(node.planned->subject + " reports a negative latency (" + std::to_string(reported) +
                             " frames); it is not compensated");
        node.latency = std::max(reported, 0);
    }
    // Along the order, each node's inputs are as late as the latest of them.
    for (const int32_t n : order_) {
        Node& node = nodes_[static_cast<std::size_t>(n)];
        int64_t arrival = 0;
        for (const Inlet& inlet : node.inputs)
            for (const int32_t c : inlet.cables)
                arrival = std::max(arrival, outlets_[static_cast<std::size_t>(cables_[static_cast<std::size_t>(c)].outlet)].arrival);
        node.arrival = arrival;
        for (Inlet& inlet : node.inputs) {
            for (const int32_t c : inlet.cables) {
                Cable& cable = cables_[static_cast<std::size_t>(c)];
                cable.delay = arrival - outlets_[static_cast<std::size_t>(cable.outlet)].arrival;
                if (maxDelay_ > 0 && cable.delay > maxDelay_)
                    throw ProcessError("the signals into " + node.planned->label + " differ in latency by " +
                                       frameText(cable.delay) + ", more than the " + frameText(maxDelay_) +
                                       " they may be delayed to line up");
            }
        }
        for (const int32_t o : node.outlets) outlets_[static_cast<std::size_t>(o)].arrival = arrival + node.latency;
    }
    int64_t latest = 0;
    for (const Inlet& sink : sinks_)
        for (const int32_t c : sink.cables)
            latest = std::max(latest, outlets_[static_cast<std::size_t>(cables_[static_cast<std::size_t>(c)].outlet)].arrival);
    setSinkDelays(latest);
    if (anyLatencyReported_ && latest <= std::numeric_limits<int32_t>::max()) latency_ = static_cast<int32_t>(latest);
    else if (anyLatencyReported_) latency_ = std::numeric_limits<int32_t>::max();

    for (Cable& cable : cables_)
        if (cable.delay > 0) cable.line.reset(cable.delay, blockSize_);

    for (Node& node : nodes_) {
        node.mixes = false;
        for (Inlet& inlet : node.inputs) {
            inlet.setMode(cables_);
            node.mixes = node.mixes || inlet.mode != Inlet::Mode::Direct;
        }
    }
    claimSinks();
}

void GraphEngine::claimSinks() noexcept {
    wired_ = false;
    for (Outlet& outlet : outlets_) outlet.claimedBy = -1;
    for (Inlet& sink : sinks_) {
        sink.claimed = -1;
        sink.claimedNode = -1;
        sink.claimedOwn = nullptr;
        sink.setMode(cables_);
        if (sink.mode != Inlet::Mode::Direct) continue;
        // A sink fed straight by a plug-in output can have that output
        // written into the sink's memory; one sink per output.
        Outlet& outlet = outlets_[static_cast<std::size_t>(sink.direct)];
        if (outlet.node != kOutside && outlet.claimedBy < 0) {
            outlet.claimedBy = sink.pin;
            sink.claimed = sink.direct;
            sink.claimedNode = outlet.node;
            Node& node = nodes_[static_cast<std::size_t>(outlet.node)];
            std::size_t o = 0;
            while (node.outlets[o] != sink.claimed) ++o;
            sink.claimedOwn = node.outputBuffers[o].data();
        }
    }
}

void GraphEngine::setSinkDelays(int64_t latest) {
    const auto frameText = [this](int64_t frames) {
        return std::to_string(frames) + " frames (" + std::to_string(static_cast<double>(frames) / sampleRate_) + " s)";
    };
    for (Inlet& sink : sinks_) {
        for (const int32_t c : sink.cables) {
            Cable& cable = cables_[static_cast<std::size_t>(c)];
            cable.delay = alignSinks_ ? latest - outlets_[static_cast<std::size_t>(cable.outlet)].arrival : 0;
            if (maxDelay_ > 0 && cable.delay > maxDelay_)
                throw ProcessError("the outputs differ in latency by " + frameText(cable.delay) + ", more than the " +
                                   frameText(maxDelay_) +
                                   " they may be delayed to line up; run without latency compensation");
        }
    }
}

void GraphEngine::start() {
    if (!primed_) prime();
}

void GraphEngine::alignSinksTo(int32_t latency) {
    if (!primed_ || framesProcessed_ > 0 || !alignSinks_ || !latency_ || latency <= *latency_) return;
    setSinkDelays(latency);
    for (Inlet& sink : sinks_)
        for (const int32_t c : sink.cables) {
            Cable& cable = cables_[static_cast<std::size_t>(c)];
            if (cable.delay > 0) cable.line.reset(cable.delay, blockSize_);
        }
    claimSinks();
    latency_ = latency;
}

void GraphEngine::beginSources(int32_t frames) noexcept {
    const int64_t start = framesProcessed_;
    for (int32_t s = 0; s < sources(); ++s) {
        Source& source = sources_[static_cast<std::size_t>(s)];
        Outlet& outlet = outlets_[static_cast<std::size_t>(s)];
        outlet.changeOffset = -1;
        if (source.endAt <= start) {
            // Silence from the engine's own buffer, cleared each block in
            // case a plug-in wrote into what it reads.
            std::memset(source.own.data(), 0, static_cast<std::size_t>(frames) * sizeof(float));
            outlet.samples = source.own.data();
            if (outlet.streaming) {
                outlet.streaming = false;
                outlet.changeOffset = 0;
            }
            continue;
        }
        outlet.samples = source.lent ? source.lent : source.own.data();
        if (source.endAt < start + frames && outlet.streaming) {
            outlet.streaming = false;
            outlet.changeOffset = static_cast<int32_t>(source.endAt - start);
        }
    }
}

// The block's samples and streaming changes of one input or sink: its
// cables' signals, delayed and summed, and where their streaming states
// (or-ed) change.
void GraphEngine::gatherInlet(Inlet& inlet, int32_t frames, bool isSink) noexcept {
    const int64_t start = framesProcessed_;
    const int64_t end = start + frames;
    inlet.streamingAtStart = inlet.streaming;
    inlet.changes.clear();
    inlet.delivered.clear();
    if (inlet.mode == Inlet::Mode::Direct) {
        // Most blocks: a lone cable without delay whose signal changes no
        // streaming state here has nothing to merge.
        const Cable& cable = cables_[static_cast<std::size_t>(inlet.cables[0])];
        const Outlet& outlet = outlets_[static_cast<std::size_t>(inlet.direct)];
        if (cable.offAt < 0 && outlet.changeOffset < 0) {
            passDirect(inlet, outlet, frames, isSink);
            return;
        }
    }
    for (std::size_t j = 0; j < inlet.cables.size(); ++j) {
        Cable& cable = cables_[static_cast<std::size_t>(inlet.cables[j])];
        inlet.states[j] = cable.streaming ? 1 : 0;
        const Outlet& outlet = outlets_[static_cast<std::size_t>(cable.outlet)];
        const bool startsHere = outlet.changeOffset >= 0 && outlet.streaming;
        // A stop still on its way lands first, unless the signal starts
        // again before it would: then it never stopped.
        if (cable.offAt >= 0 && cable.offAt < end &&
            !(startsHere && cable.offAt >= start + outlet.changeOffset)) {
            if (cable.streaming)
                inlet.changes.push_back({static_cast<int32_t>(std::max<int64_t>(cable.offAt - start, 0)), static_cast<int32_t>(j), false});
            cable.streaming = false;
            cable.offAt = -1;
        }
        if (outlet.changeOffset >= 0) {
            if (outlet.streaming) {
                cable.offAt = -1;
                if (!cable.streaming) inlet.changes.push_back({outlet.changeOffset, static_cast<int32_t>(j), true});
                cable.streaming = true;
            } else if (cable.streaming) {
                cable.offAt = start + outlet.changeOffset + cable.delay;
                if (cable.offAt < end) {
                    inlet.changes.push_back({static_cast<int32_t>(cable.offAt - start), static_cast<int32_t>(j), false});
                    cable.streaming = false;
                    cable.offAt = -1;
                }
            }
        }
    }
    if (!inlet.changes.empty()) {
        // Few changes: sorted in place, then or-ed at each offset.
        auto& changes = inlet.changes;
        for (std::size_t i = 1; i < changes.size(); ++i)
            for (std::size_t k = i; k > 0 && changes[k - 1].offset > changes[k].offset; --k)
                std::swap(changes[k - 1], changes[k]);
        for (std::size_t i = 0; i < changes.size();) {
            const int32_t offset = changes[i].offset;
            for (; i < changes.size() && changes[i].offset == offset; ++i)
                inlet.states[static_cast<std::size_t>(changes[i].cable)] = changes[i].on ? 1 : 0;
            const bool any = std::any_of(inlet.states.begin(), inlet.states.end(), [](uint8_t s) { return s != 0; });
            if (any != inlet.streaming) {
                inlet.streaming = any;
                inlet.delivered.push_back({offset, 0, any});
            }
        }
    }

    // The samples.
    if (inlet.mode == Inlet::Mode::Direct) {
        passDirect(inlet, outlets_[static_cast<std::size_t>(inlet.direct)], frames, isSink);
        return;
    }
    mixInlet(inlet, frames, isSink);
}

// A silent or mixed inlet's samples: zeros, or its cables' signals delayed
// and summed.
void GraphEngine::mixInlet(Inlet& inlet, int32_t frames, bool isSink) noexcept {
    float* into = nullptr;
    if (isSink) {
        into = inlet.lent ? inlet.lent : inlet.own.data();
        inlet.samples = into;
    } else {
        into = inlet.own.data();
        attachPin(nodes_[static_cast<std::size_t>(inlet.node)], inlet.pin, into);
    }
    if (inlet.mode == Inlet::Mode::Silent) {
        std::memset(into, 0, static_cast<std::size_t>(frames) * sizeof(float));
        return;
    }
    for (std::size_t j = 0; j < inlet.cables.size(); ++j) {
        Cable& cable = cables_[static_cast<std::size_t>(inlet.cables[j])];
        const float* from = outlets_[static_cast<std::size_t>(cable.outlet)].samples;
        if (cable.delay > 0) {
            cable.line.run(from, into, frames, j > 0);
        } else if (j == 0) {
            std::memcpy(into, from, static_cast<std::size_t>(frames) * sizeof(float));
        } else {
            for (int32_t i = 0; i < frames; ++i) into[i] = into[i] + from[i];
        }
    }
}

// A direct inlet's samples: its cable's outlet's, handed on as they are
// (copied only into a sink's lent memory that the outlet does not write).
void GraphEngine::passDirect(Inlet& inlet, const Outlet& outlet, int32_t frames, bool isSink) noexcept {
    if (!isSink) {
        attachPin(nodes_[static_cast<std::size_t>(inlet.node)], inlet.pin, const_cast<float*>(outlet.samples));
        return;
    }
    if (inlet.lent && outlet.samples != inlet.lent) {
        std::memcpy(inlet.lent, outlet.samples, static_cast<std::size_t>(frames) * sizeof(float));
        inlet.samples = inlet.lent;
    } else {
        inlet.samples = outlet.samples;
    }
}

void GraphEngine::buildEvents(Node& node, int32_t frames) noexcept {
    const int64_t start = framesProcessed_;
    const int64_t end = start + frames;
    node.events.clear();
    // Most blocks bring nothing.
    bool quiet = true;
    for (const Node::Lookahead& a : node.ahead) quiet = quiet && !(a.has && a.frame < end);
    for (const Inlet& inlet : node.inputs) quiet = quiet && inlet.delivered.empty();
    if (quiet) return;
    // Automation and streaming changes merged by frame; at one frame the
    // values (in lane order) go before the streaming states (in pin order).
    std::vector<std::size_t>& inputAt = node.inputAt;
    std::fill(inputAt.begin(), inputAt.end(), 0);
    const std::size_t inputs = node.inputs.size();
    for (;;) {
        int64_t best = kNever;
        int32_t lane = -1;
        for (std::size_t c = 0; c < node.ahead.size(); ++c) {
            const Node::Lookahead& a = node.ahead[c];
            if (a.has && a.frame < end && a.frame < best) {
                best = a.frame;
                lane = static_cast<int32_t>(c);
            }
        }
        int32_t input = -1;
        for (std::size_t i = 0; i < inputs; ++i) {
            const Inlet& inlet = node.inputs[i];
            if (inputAt[i] < inlet.delivered.size() && start + inlet.delivered[inputAt[i]].offset < best) {
                best = start + inlet.delivered[inputAt[i]].offset;
                input = static_cast<int32_t>(i);
                lane = -1;
            }
        }
        if (lane < 0 && input < 0) break;
        const auto offset = static_cast<int32_t>(std::max<int64_t>(best - start, 0));
        if (input >= 0) {
            const Inlet& inlet = node.inputs[static_cast<std::size_t>(input)];
            node.events.streaming(offset, inlet.pin, inlet.delivered[inputAt[static_cast<std::size_t>(input)]++].on);
        } else {
            Node::Lookahead& a = node.ahead[static_cast<std::size_t>(lane)];
            node.events.pinValue(offset, node.cursors[static_cast<std::size_t>(lane)].pinIndex(), &a.bits,
                                 static_cast<int32_t>(sizeof a.bits));
            a.has = node.cursors[static_cast<std::size_t>(lane)].next(kNever, a.frame, a.bits);
        }
    }
}

void GraphEngine::processNode(Node& node, int32_t frames) noexcept {
    bool anyStreaming = false;
    for (Inlet& inlet : node.inputs) {
        gatherInlet(inlet, frames, false);
        anyStreaming = anyStreaming || inlet.streamingAtStart;
    }
    buildEvents(node, frames);
    const ulma::BlockEvent* events = node.events.head();
    if (node.asleep) {
        // Nothing has changed for a sleeping plug-in unless the block brings
        // events or streaming input; its outputs hold their values.
        if (!events && !anyStreaming) {
            for (std::size_t o = 0; o < node.outlets.size(); ++o) {
                Outlet& outlet = outlets_[static_cast<std::size_t>(node.outlets[o])];
                outlet.changeOffset = -1;
                float* out = node.attached[static_cast<std::size_t>(outlet.pin)];
                std::fill(out, out + frames, outlet.held);
            }
            return;
        }
        node.asleep = false;
    }
    const bool checkOutput = node.checkPending && (anyStreaming || node.inputs.empty());
    if (checkOutput) {
        const float marker = untouchedMarker();
        for (const int32_t o : node.outlets) {
            float* out = node.attached[static_cast<std::size_t>(outlets_[static_cast<std::size_t>(o)].pin)];
            std::fill(out, out + frames, marker);
        }
    }
    AudioHost& host = *node.host;
    host.beginBlock();
    if (activity_) activity_->processing(unitOf(node.index), framesProcessed_, lane_);
    if (trace_) try {
            trace_->unitEvents(node.index, events);
        } catch (...) {
        }
    node.plugin->processBlock(frames, events);
    ++pluginCalls_;
    node.hostDirty = true;
    if (trace_) {
        try {
            trace_->unitDone(node.index, host, false);
        } catch (...) {
        }
        host.clearCalls();
    }
    finishNode(node, frames, checkOutput);
}

// Whether anything the host keeps per block was reported.
bool GraphEngine::HostMark::differs(const HostCallCounts& now) const noexcept {
    return now.pinStreamingReports != streaming || now.pinValueReports != values || now.sleepRequests != sleeps ||
           now.latencyReports != latencies;
}

// A quiet block's node: its inputs bring no event, no streaming change
// and no delayed stop, and it neither sleeps nor awaits its first block of
// streaming input. Answers whether the plug-in reported anything; then the
// rest of the block takes the full path.
inline bool GraphEngine::processQuietNode(Node& node, int32_t frames, bool rewire) noexcept {
    if (rewire || node.mixes) {
        for (Inlet& inlet : node.inputs) {
            if (inlet.mode != Inlet::Mode::Direct)
                mixInlet(inlet, frames, false);
            else if (rewire)
                attachPin(node, inlet.pin, const_cast<float*>(outlets_[static_cast<std::size_t>(inlet.direct)].samples));
        }
    }
    AudioHost& host = *node.host;
    // The per-block reports stay cleared through blocks that report
    // nothing, so beginBlock is needed only after one that did.
    if (node.hostDirty) {
        host.beginBlock();
        node.hostDirty = false;
    }
    const HostCallCounts& counts = host.counts();
    const HostMark mark{counts.pinStreamingReports, counts.pinValueReports, counts.sleepRequests,
                        counts.latencyReports};
    if (activity_) activity_->processing(unitOf(node.index), framesProcessed_, lane_);
    node.plugin->processBlock(frames, nullptr);
    ++pluginCalls_;
    if (!mark.differs(counts)) return false;
    node.hostDirty = true;
    finishNode(node, frames, false);
    return true;
}

void GraphEngine::finishNode(Node& node, int32_t frames, bool checked) noexcept {
    AudioHost& host = *node.host;
    if (checked) {
        node.checkPending = false;
        if (!host.sleepRequestedInBlock() && !untouched_) {
            for (const int32_t o : node.outlets) {
                const Outlet& outlet = outlets_[static_cast<std::size_t>(o)];
                const float* out = node.attached[static_cast<std::size_t>(outlet.pin)];
                if (std::all_of(out, out + frames, isMarker)) {
                    untouched_ = UntouchedOutput{node.index, outlet.pin};
                    break;
                }
            }
        }
    }
    const bool sleeps = host.sleepRequestedInBlock();
    for (const int32_t o : node.outlets) {
        Outlet& outlet = outlets_[static_cast<std::size_t>(o)];
        float* out = node.attached[static_cast<std::size_t>(outlet.pin)];
        outlet.changeOffset = -1;
        const PinReport& report = host.pin(outlet.pin);
        const int32_t at = std::clamp(report.streamingOffset, 0, frames - 1);
        if (report.streamingReportsInBlock > 0) {
            if (report.streaming) {
                if (!outlet.streaming) outlet.changeOffset = at;
                outlet.streaming = true;
            } else {
                if (outlet.streaming) outlet.changeOffset = at;
                outlet.held = out[at];
                outlet.streaming = false;
            }
        }
        if (sleeps) {
            // The plug-in left the rest of the block unprocessed.
            int32_t from = 0;
            if (outlet.streaming) {
                // Out of contract: asleep with a streaming output. Where it
                // stopped is unknown, so its output is silent from this block on.
                outlet.streaming = false;
                outlet.changeOffset = 0;
                outlet.held = 0.0f;
            } else if (report.streamingReportsInBlock > 0) {
                from = at;
            }
            std::fill(out + from, out + frames, outlet.held);
        }
    }
    if (sleeps) node.asleep = true;
    if (!node.latencyChanged && host.latency() != node.primedLatency) {
        node.latencyChanged = true;
        latencyChanges_.push_back({node.index, static_cast<int32_t>(node.latency), host.latency().value_or(0),
                                   framesProcessed_});
    }
}

void GraphEngine::process(int32_t frames) {
    if (frames <= 0) return;
    if (frames > blockSize_) frames = blockSize_;  // never more than the host reported
    if (!primed_) prime();
    if (settled_ && framesProcessed_ + frames <= quietUntil_) {
        processQuiet(frames);
        framesProcessed_ += frames;
        return;
    }

    beginSources(frames);
    claimOutputs();
    // The trace allocates its text; out of memory, a block goes untraced.
    if (trace_) try {
            trace_->beginBlock(framesProcessed_, frames);
        } catch (...) {
        }
    for (const int32_t n : order_) processNode(nodes_[static_cast<std::size_t>(n)], frames);
    finishSinks(frames);
    settle(framesProcessed_ + frames);
    framesProcessed_ += frames;
}

// Outputs that write straight into a sink's lent memory.
void GraphEngine::claimOutputs() noexcept {
    for (Inlet& sink : sinks_) {
        if (sink.claimed < 0) continue;
        attachPin(nodes_[static_cast<std::size_t>(sink.claimedNode)],
                  outlets_[static_cast<std::size_t>(sink.claimed)].pin, sink.lent ? sink.lent : sink.claimedOwn);
    }
}

// Most blocks: nothing is due to change, so no source stops, no stop
// arrives, no automation value falls in them, and every plug-in is awake
// and past its first streaming block. Such a block has no events and no
// streaming merge. Unless memory was lent since the last block or a source
// has ended, every buffer is where it was, and attaching is skipped too. A
// plug-in that reports something hands the rest of the block to the full
// path.
inline void GraphEngine::processQuiet(int32_t frames) noexcept {
    const bool rewire = !wired_ || anyEnded_;
    if (rewire) {
        const int64_t start = framesProcessed_;
        for (std::size_t s = 0; s < sources_.size(); ++s) {
            Source& source = sources_[s];
            if (source.endAt <= start) {
                // Ended and already declared silent (settle saw to that).
                std::memset(source.own.data(), 0, static_cast<std::size_t>(frames) * sizeof(float));
                outlets_[s].samples = source.own.data();
            } else {
                outlets_[s].samples = source.lent ? source.lent : source.own.data();
            }
        }
        claimOutputs();
        sinksWork_ = sinksWork();
    }
    bool reported = false;
    for (const int32_t n : order_) {
        Node& node = nodes_[static_cast<std::size_t>(n)];
        if (reported) processNode(node, frames);
        else reported = processQuietNode(node, frames, rewire);
    }
    if (reported) {
        finishSinks(frames);
        settle(framesProcessed_ + frames);
        return;
    }
    wired_ = true;
    if (!rewire && !sinksWork_) return;
    for (Inlet& sink : sinks_) {
        if (sink.mode == Inlet::Mode::Direct) passDirect(sink, outlets_[static_cast<std::size_t>(sink.direct)], frames, true);
        else mixInlet(sink, frames, true);
    }
}

// Whether a sink has work in every block: it copies into lent memory or
// mixes.
bool GraphEngine::sinksWork() const noexcept {
    return std::any_of(sinks_.begin(), sinks_.end(),
                       [](const Inlet& sink) { return sink.lent || sink.mode != Inlet::Mode::Direct; });
}

// After a block on the full path, with the next one starting at `next`:
// whether the next blocks may be quiet, and up to which frame. Each
// block's streaming changes are read within it, so they are cleared here
// for the quiet blocks, which neither set nor read them.
void GraphEngine::settle(int64_t next) noexcept {
    for (Outlet& outlet : outlets_) outlet.changeOffset = -1;
    settled_ = primed_ && !trace_;
    int64_t until = kNever;
    anyEnded_ = false;
    for (std::size_t s = 0; s < sources_.size(); ++s) {
        // A source that has ended and told so changes nothing more. (A
        // quiet block never reaches an end, so anyEnded_ holds through them.)
        const int64_t endAt = sources_[s].endAt;
        if (endAt > next || outlets_[s].streaming) until = std::min(until, endAt);
        anyEnded_ = anyEnded_ || endAt <= next;
    }
    // Every buffer is attached as the lent memory and the sources' ends
    // want it.
    wired_ = true;
    sinksWork_ = sinksWork();
    for (const Cable& cable : cables_)
        if (cable.offAt >= 0) until = std::min(until, cable.offAt);
    for (const Node& node : nodes_) {
        if (node.asleep || node.checkPending) settled_ = false;
        for (const Node::Lookahead& a : node.ahead)
            if (a.has) until = std::min(until, a.frame);
    }
    quietUntil_ = until;
}

void GraphEngine::finishSinks(int32_t frames) noexcept {
    for (Inlet& sink : sinks_) {
        gatherInlet(sink, frames, true);
        for (const Inlet::Change& change : sink.delivered)
            if (!change.on) sink.silentFrom = framesProcessed_ + change.offset;
    }
}

std::optional<int64_t> GraphEngine::sinksSilentFrom() const noexcept {
    int64_t from = 0;
    for (const Inlet& sink : sinks_) {
        if (sink.streaming) return std::nullopt;
        from = std::max(from, sink.silentFrom);
    }
    return from;
}

float GraphEngine::sinkHeldValue(int32_t k) const noexcept {
    const Inlet& sink = sinks_[static_cast<std::size_t>(k)];
    float held = 0.0f;
    for (std::size_t j = 0; j < sink.cables.size(); ++j) {
        const float value = outlets_[static_cast<std::size_t>(cables_[static_cast<std::size_t>(sink.cables[j])].outlet)].held;
        held = j == 0 ? value : held + value;
    }
    return held;
}

bool GraphEngine::finished() const noexcept {
    if (!primed_) return false;
    for (int32_t s = 0; s < sources(); ++s)
        if (sources_[static_cast<std::size_t>(s)].endAt > framesProcessed_ || outlets_[static_cast<std::size_t>(s)].streaming)
            return false;
    for (const Cable& cable : cables_)
        if (cable.offAt >= 0) return false;
    return std::all_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.asleep; });
}

}  // namespace ovmhost
