#include "ovmhost/process_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

int32_t roundUpToFour(int32_t n) { return (n + 3) / 4 * 4; }

// A quiet NaN no computation yields: what the first streaming block's output
// holds before the plug-in gets it.
constexpr uint32_t kUntouchedBits = 0x7FC0DEADu;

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

ProcessError untouchedOutput(const PluginInfo& plugin, int32_t outputPin) {
    const PinInfo* pin = plugin.audio() && outputPin >= 0 && static_cast<std::size_t>(outputPin) < plugin.audio()->pins.size()
                             ? &plugin.audio()->pins[static_cast<std::size_t>(outputPin)]
                             : nullptr;
    return ProcessError("the plug-in " + inQuotes(plugin.id) + " left its output pin " + std::to_string(outputPin) +
                        (pin ? " " + inQuotes(pin->name) : std::string()) +
                        " exactly as the host filled it while its input was streaming: it computed nothing "
                        "(ovmhost info checks its document against its pins)");
}

SignalPins signalPins(const PluginInfo& plugin) {
    const ObjectInfo* audio = plugin.audio();
    if (!audio) throw ProcessError("plug-in " + inQuotes(plugin.id) + " has no Audio object");
    std::vector<const PinInfo*> inputs;
    std::vector<const PinInfo*> outputs;
    for (const PinInfo& pin : audio->pins)
        if (pin.isAudio()) (pin.direction == PinDirection::In ? inputs : outputs).push_back(&pin);
    if (inputs.size() != 1 || outputs.size() != 1)
        throw ProcessError("plug-in " + inQuotes(plugin.id) + " has " + std::to_string(inputs.size()) +
                           " audio inputs and " + std::to_string(outputs.size()) +
                           " audio outputs; processing a signal needs exactly one of each");
    return {inputs.front()->pinIndex, outputs.front()->pinIndex};
}

ProcessEngine::ProcessEngine(const LoadedModule& module, const PluginInfo& plugin, const EngineSetup& setup)
    : blockSize_(setup.blockSize), sampleRate_(setup.sampleRate), trace_(setup.trace) {
    const SignalPins pins = signalPins(plugin);
    inputPin_ = pins.input;
    outputPin_ = pins.output;
    if (setup.blockSize < 1 || setup.blockSize > kMaxBlockSize)
        throw ProcessError("the block size must be 1 to " + std::to_string(kMaxBlockSize) + " frames, not " +
                           std::to_string(setup.blockSize));
    if (setup.channels < 1) throw ProcessError("there must be at least one channel");
    if (!(setup.sampleRate > 0.0f) || !std::isfinite(setup.sampleRate))
        throw ProcessError("the sample rate must be a positive number of hertz");

    // The events are built once; each block only hands out a list.
    for (BlockEventList* list : {&startEvents_, &startEndedEvents_}) {
        for (const ControlValue& value : setup.controls) {
            if (value.dataType == PinDataType::Int) list->pinValue(0, value.pinIndex, value.intValue);
            else list->pinValue(0, value.pinIndex, value.floatValue);
        }
    }
    startEvents_.streaming(0, inputPin_, true);
    startEndedEvents_.streaming(0, inputPin_, false);
    endEvents_.streaming(0, inputPin_, false);

    AudioHostConfig hostConfig;
    hostConfig.sampleRate = setup.sampleRate;
    hostConfig.blockSize = setup.blockSize;
    hostConfig.provideLatency = true;
    hostConfig.trackedPins = static_cast<int32_t>(std::max<std::size_t>(plugin.audio()->pins.size(), 1));
    // Room for the calls of one block, kept for the trace and forgotten after it.
    if (trace_) hostConfig.callLogCapacity = 4096;

    channels_.reserve(static_cast<std::size_t>(setup.channels));
    for (int32_t c = 0; c < setup.channels; ++c) {
        Channel channel;
        channel.host = std::make_unique<AudioHost>(hostConfig);
        channel.in = PinBuffer(setup.blockSize, false);
        channel.out = PinBuffer(setup.blockSize, plugin.simdOverwritesBufferEnd);

        ulma::IMpUnknown* created = nullptr;
        const int32_t result = module.factory().createPluginWithHost(
            plugin.id16.c_str(), ulma::PLUGIN_SUBTYPE_AUDIO, channel.host->unknown(), &created);
        auto object = InterfaceRef<ulma::IMpUnknown>::adopt(created);
        if (result != ulma::MP_RESULT_OK || !object)
            throw ProcessError("the factory of " + module.file().string() + " did not create " + inQuotes(plugin.id) +
                               " (createPluginWithHost answered " + std::to_string(result) +
                               (object ? ")" : " and no object)"));
        void* table = nullptr;
        const int32_t queried = object->queryInterface(&ulma::kIidMpPlugin2, &table);
        channel.plugin = InterfaceRef<ulma::IMpPlugin2>::adopt(static_cast<ulma::IMpPlugin2*>(table));
        if (queried != ulma::MP_RESULT_OK || !channel.plugin)
            throw ProcessError(inQuotes(plugin.id) + " does not answer the audio plug-in interface IMpPlugin2");
        object.reset();

        // createPluginWithHost binds objects that take the legacy
        // initialisation; any other is bound here, as a host does.
        if (channel.host->counts().servicesQueries == 0) {
            const int32_t bound = channel.plugin->bindHost(channel.host->unknown());
            if (bound != ulma::MP_RESULT_OK)
                throw ProcessError(inQuotes(plugin.id) + " refused its host (bindHost answered " +
                                   std::to_string(bound) + ")");
        }
        channel.plugin->activate();
        for (const auto& [pinIndex, buffer] : {std::pair{inputPin_, channel.in.data()},
                                               std::pair{outputPin_, channel.out.data()}}) {
            const int32_t attached = channel.plugin->attachBuffer(pinIndex, buffer);
            if (attached != ulma::MP_RESULT_OK)
                throw ProcessError(inQuotes(plugin.id) + " refused a buffer for its pin " + std::to_string(pinIndex) +
                                   " (attachBuffer answered " + std::to_string(attached) + ")");
        }
        channel.input = channel.in.data();
        channel.output = channel.out.data();
        if (trace_) {
            trace_->created(c, *channel.host);
            channel.host->clearCalls();
        }
        channels_.push_back(std::move(channel));
    }
}

ProcessEngine::~ProcessEngine() {
    // Each plug-in goes before its host object (Channel's member order).
    channels_.clear();
}

void ProcessEngine::attach(Channel& channel, float* input, float* output) noexcept {
    // The pins took these indices when the engine was made, so the plug-in
    // accepts them again.
    if (input != channel.input) {
        channel.plugin->attachBuffer(inputPin_, input);
        channel.input = input;
    }
    if (output != channel.output) {
        channel.plugin->attachBuffer(outputPin_, output);
        channel.output = output;
    }
}

void ProcessEngine::useBuffers(int32_t channel, const float* input, float* output) noexcept {
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    // Once the input has ended the plug-in is given silence from the
    // engine's own buffer, whatever the caller lends.
    attach(c, inputEnded_ ? c.in.data() : const_cast<float*>(input), output);
}

void ProcessEngine::useOwnBuffers(int32_t channel) noexcept {
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    attach(c, c.in.data(), c.out.data());
}

void ProcessEngine::endInput() noexcept {
    if (inputEnded_) return;
    inputEnded_ = true;
    endPending_ = true;
    for (Channel& channel : channels_) {
        std::memset(channel.in.data(), 0, channel.in.capacity() * sizeof(float));
        attach(channel, channel.in.data(), channel.output);
    }
}

void ProcessEngine::process(int32_t frames) noexcept {
    if (frames <= 0) return;
    if (frames > blockSize_) frames = blockSize_;  // never more than the host reported

    const ulma::BlockEvent* events = nullptr;
    if (!started_) {
        events = inputEnded_ ? startEndedEvents_.head() : startEvents_.head();
        started_ = true;
        endPending_ = false;
    } else if (endPending_) {
        events = endEvents_.head();
        endPending_ = false;
    }
    // The trace allocates its text; out of memory, a block goes untraced.
    if (trace_) try {
            trace_->beginBlock(framesProcessed_, frames, events);
        } catch (...) {
        }
    for (std::size_t c = 0; c < channels_.size(); ++c) processChannel(static_cast<int32_t>(c), frames, events);
    framesProcessed_ += frames;
}

void ProcessEngine::processChannel(int32_t index, int32_t frames, const ulma::BlockEvent* events) noexcept {
    Channel& channel = channels_[static_cast<std::size_t>(index)];
    float* out = channel.output;
    if (channel.asleep) {
        // Nothing has changed for a sleeping plug-in unless the block brings
        // events or new input; its output holds its value.
        if (!events && inputEnded_) {
            std::fill(out, out + frames, channel.heldValue);
            return;
        }
        channel.asleep = false;
    }
    // A plug-in might write to its input; the silence must stay silence.
    if (inputEnded_) std::memset(channel.input, 0, static_cast<std::size_t>(frames) * sizeof(float));

    const bool checkOutput = !channel.outputChecked && !inputEnded_;
    if (checkOutput) {
        float marker;
        std::memcpy(&marker, &kUntouchedBits, sizeof marker);
        std::fill(out, out + frames, marker);
    }

    AudioHost& host = *channel.host;
    host.beginBlock();
    if (activity_) activity_->processing(index, framesProcessed_);
    channel.plugin->processBlock(frames, events);
    ++pluginCalls_;

    if (trace_) {
        try {
            trace_->channelDone(index, host, false);
        } catch (...) {
        }
        host.clearCalls();
    }

    if (checkOutput) {
        channel.outputChecked = true;
        channel.outputUntouched = !host.sleepRequestedInBlock() &&
                                  std::all_of(out, out + frames, [](float v) {
                                      uint32_t bits;
                                      std::memcpy(&bits, &v, sizeof bits);
                                      return bits == kUntouchedBits;
                                  });
    }

    const PinReport& report = host.pin(outputPin_);
    if (report.streamingReportsInBlock > 0) {
        if (report.streaming) {
            channel.outputStreaming = true;
        } else {
            const int32_t at = std::clamp(report.streamingOffset, 0, frames - 1);
            if (channel.outputStreaming) channel.silentFrom = framesProcessed_ + at;
            channel.heldValue = out[at];
            channel.outputStreaming = false;
        }
    }
    if (host.sleepRequestedInBlock()) {
        // The plug-in left the rest of the block unprocessed.
        int32_t from = 0;
        if (channel.outputStreaming) {
            // Out of contract: asleep with a streaming output. We cannot know
            // where it stopped, so its output is silent from this block on.
            channel.outputStreaming = false;
            channel.silentFrom = framesProcessed_;
            channel.heldValue = 0.0f;
        } else if (report.streamingReportsInBlock > 0) {
            from = std::clamp(report.streamingOffset, 0, frames - 1);
        }
        std::fill(out + from, out + frames, channel.heldValue);
        channel.asleep = true;
    }
}

bool ProcessEngine::outputUntouched() const noexcept {
    return std::any_of(channels_.begin(), channels_.end(), [](const Channel& c) { return c.outputUntouched; });
}

std::optional<int32_t> ProcessEngine::latency() const noexcept {
    std::optional<int32_t> largest;
    for (const Channel& channel : channels_) {
        const auto reported = channel.host->latency();
        if (reported && (!largest || *reported > *largest)) largest = reported;
    }
    return largest;
}

std::optional<int64_t> ProcessEngine::outputsSilentFrom() const noexcept {
    int64_t from = 0;
    for (const Channel& channel : channels_) {
        if (channel.outputStreaming) return std::nullopt;
        from = std::max(from, channel.silentFrom);
    }
    return from;
}

bool ProcessEngine::finished() const noexcept {
    if (!inputEnded_ || endPending_ || !started_) return false;
    for (const Channel& channel : channels_)
        if (!channel.asleep) return false;
    return true;
}

}  // namespace ovmhost
