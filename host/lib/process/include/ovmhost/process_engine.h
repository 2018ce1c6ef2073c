// One audio plug-in over a multichannel signal, one object per channel (the
// object processes one audio input into one audio output): the simplest
// patch the graph engine runs, channel c being source c -> object c ->
// sink c. What `ovmhost process` runs for such a plug-in, and what
// `ovmhost response` measures with.
//
//   ProcessEngine engine(module, plugin, {.sampleRate = 44100, .blockSize = 256,
//                                         .channels = 2, .controls = plan.values});
//   while (...) {                        // input streaming
//       fill engine.input(c)[0 .. n-1];  // n <= blockSize
//       engine.process(n);
//       use engine.output(c)[0 .. n-1];
//   }
//   engine.endInput();                   // from now on the input is silence
//   while (...) engine.process(engine.blockSize());  // the tail
//
// Everything GraphEngine says holds: the first process() first runs a
// block of 0 frames with a value event (kind 100) for every control input
// and streaming-on (101) for the audio input; the first block after
// endInput carries streaming-off (102) at offset 0; process() allocates
// nothing after its first call; a plug-in that sleeps is not called.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ovmhost/audio_host.h"
#include "ovmhost/graph_engine.h"
#include "ovmhost/isolated_child.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_trace.h"

namespace ovmhost {

struct EngineSetup {
    float sampleRate = 44100.0f;
    int32_t blockSize = 256;  // what queryBlockSize answers: the longest block process() accepts
    int32_t channels = 1;
    std::vector<ControlValue> controls;  // sent in the first block
    // Given every block's events and the plug-ins' calls when not null: one
    // unit per channel.
    ProcessTrace* trace = nullptr;
};

// The document indices of the one audio input and the one audio output of
// a plug-in that processes one channel.
struct SignalPins {
    int32_t input = 0;
    int32_t output = 0;
};
// Throws ProcessError when the plug-in has no Audio object, or not exactly
// one audio input and one audio output.
SignalPins signalPins(const PluginInfo& plugin);
// Whether the plug-in has exactly one audio input and one audio output.
bool isOneChannelPlugin(const PluginInfo& plugin) noexcept;

// "the plug-in "X" left its output pin 3 "Output" as the host filled it ...":
// the fault GraphEngine::untouchedOutput finds, as a ProcessError. `subject`
// names the plug-in when it is not simply "the plug-in "X"".
class ProcessError;
ProcessError untouchedOutput(const PluginInfo& plugin, int32_t outputPin, const std::string& subject = {});

// The plan of one object per channel, each labelled "channel N".
GraphPlan channelPlan(const PluginInfo& plugin, int32_t channels, const std::vector<ControlValue>& controls);

class ProcessEngine {
public:
    // Creates and binds the objects; `module` must outlive the engine.
    // Throws ProcessError as signalPins does, when the setup is out of range
    // (block size 1 to kMaxBlockSize, at least one channel, a positive
    // finite rate), or when the factory does not create the object, does
    // not bind it, or a buffer is refused.
    ProcessEngine(const LoadedModule& module, const PluginInfo& plugin, const EngineSetup& setup);
    ~ProcessEngine();
    ProcessEngine(const ProcessEngine&) = delete;
    ProcessEngine& operator=(const ProcessEngine&) = delete;

    int32_t channels() const noexcept { return engine_->sources(); }
    int32_t blockSize() const noexcept { return engine_->blockSize(); }
    float sampleRate() const noexcept { return engine_->sampleRate(); }

    // The channel's input buffer: the caller writes the block's samples here
    // before process() (ignored once the input has ended).
    float* input(int32_t channel) noexcept { return engine_->source(channel); }
    // The channel's output after process(): `frames` valid samples.
    const float* output(int32_t channel) const noexcept { return engine_->sink(channel); }

    // Points the channel's pins at the caller's memory from the next block
    // on, so that a host holding the samples anyway need not copy them: the
    // plug-in reads `input` and writes `output` directly. `output` must have
    // the room behind the block that PinBuffer leaves. useOwnBuffers() goes
    // back to the engine's own buffers.
    void useBuffers(int32_t channel, const float* input, float* output) noexcept;
    void useOwnBuffers(int32_t channel) noexcept;

    // Processes one block of 1 to blockSize() frames on every channel.
    void process(int32_t frames) { engine_->process(frames); }
    // The input ends: the next block declares it not streaming, and from then
    // on the plug-ins are given silence.
    void endInput() noexcept { engine_->endSources(); }
    bool inputEnded() const noexcept { return engine_->sourcesEnded(); }

    int64_t framesProcessed() const noexcept { return engine_->framesProcessed(); }
    // The largest latency the plug-ins reported in the first block, or
    // nothing before it or without a report.
    std::optional<int32_t> latency() const noexcept { return engine_->latency(); }
    // The frame from which every output has been declared not streaming,
    // or nothing while any output streams.
    std::optional<int64_t> outputsSilentFrom() const noexcept { return engine_->sinksSilentFrom(); }
    bool finished() const noexcept { return engine_->finished(); }
    // processBlock calls made so far, over all channels (the first block of
    // 0 frames included).
    int64_t pluginCalls() const noexcept { return engine_->pluginCalls(); }

    // Whether a plug-in left its output exactly as the host pre-filled it
    // in the first block it was given streaming input.
    bool outputUntouched() const noexcept { return engine_->untouchedOutput().has_value(); }
    int32_t outputPin() const noexcept { return pins_.output; }

    // The value a channel's output holds once it no longer streams.
    float heldValue(int32_t channel) const noexcept { return engine_->sinkHeldValue(channel); }

    void watch(ChildActivity* activity) noexcept { engine_->watch(activity); }
    const AudioHost& host(int32_t channel) const noexcept { return engine_->host(channel); }
    GraphEngine& graph() noexcept { return *engine_; }

private:
    SignalPins pins_;
    std::unique_ptr<GraphEngine> engine_;
};

}  // namespace ovmhost
