// Drives one audio plug-in over a multichannel signal, as a host with delay
// compensation does: one plug-in object per channel (the object processes
// one audio input into one audio output), each bound through the factory's
// createPluginWithHost to its own host object, with its own input and
// output buffer attached by the pins' document indices.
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
// The first block carries a value event (kind 100) for every control input
// and streaming-on (101) for the audio input, all at offset 0; the first
// block after endInput carries streaming-off (102) at offset 0. No other
// block carries events, and process() allocates nothing.
//
// Sleep: when a plug-in asks to sleep it is not called again until something
// changes for it (an event, or streaming input). Meanwhile its output holds
// the value it had where it stopped streaming, so the host fills the rest of
// the block it left unprocessed and the following blocks with that value.
//
// Buffers: each channel has its own input and output buffer, or the caller
// lends its memory with useBuffers().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ovmhost/audio_host.h"
#include "ovmhost/block_event_list.h"
#include "ovmhost/interface_ref.h"
#include "ovmhost/isolated_child.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_trace.h"
#include "ulma/audio_plugin.h"

namespace ovmhost {

struct EngineSetup {
    float sampleRate = 44100.0f;
    int32_t blockSize = 256;  // what queryBlockSize answers: the longest block process() accepts
    int32_t channels = 1;
    std::vector<ControlValue> controls;  // sent in the first block
    // Given every block's events and the plug-ins' calls when not null
    // (the hosts then keep their calls, which costs a little per call).
    ProcessTrace* trace = nullptr;
};

inline constexpr int32_t kMaxBlockSize = 65536;

// The document indices of the one audio input and the one audio output
// that processing a signal needs.
struct SignalPins {
    int32_t input = 0;
    int32_t output = 0;
};
// Throws ProcessError when the plug-in has no Audio object, or not exactly
// one audio input and one audio output.
SignalPins signalPins(const PluginInfo& plugin);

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

// "the plug-in "X" left its output pin 3 "Output" as the host filled it ...":
// the fault outputUntouched finds, as a ProcessError.
class ProcessError;
ProcessError untouchedOutput(const PluginInfo& plugin, int32_t outputPin);

class ProcessEngine {
public:
    // Creates and binds the objects; `module` must outlive the engine.
    // Throws ProcessError as signalPins does, when the setup is out of range (block size 1 to kMaxBlockSize, at
    // least one channel, a positive finite rate), or when the factory does
    // not create the object, does not bind it, or a buffer is refused.
    ProcessEngine(const LoadedModule& module, const PluginInfo& plugin, const EngineSetup& setup);
    ~ProcessEngine();
    ProcessEngine(const ProcessEngine&) = delete;
    ProcessEngine& operator=(const ProcessEngine&) = delete;

    int32_t channels() const noexcept { return static_cast<int32_t>(channels_.size()); }
    int32_t blockSize() const noexcept { return blockSize_; }
    float sampleRate() const noexcept { return sampleRate_; }

    // The channel's input buffer: the caller writes the block's samples here
    // before process() (ignored once the input has ended).
    float* input(int32_t channel) noexcept { return channels_[static_cast<std::size_t>(channel)].input; }
    // The channel's output after process(): `frames` valid samples.
    const float* output(int32_t channel) const noexcept {
        return channels_[static_cast<std::size_t>(channel)].output;
    }

    // Points the channel's pins at the caller's memory from the next block
    // on, so that a host holding the samples anyway need not copy them: the
    // plug-in reads `input` and writes `output` directly. `output` must have
    // the room behind the block that PinBuffer leaves (a 16-byte aligned
    // block end followed by four samples covers it). The plug-in is told
    // only when a pointer changes. endInput() goes back to the engine's own
    // input buffer; useOwnBuffers() to both of its own buffers.
    void useBuffers(int32_t channel, const float* input, float* output) noexcept;
    void useOwnBuffers(int32_t channel) noexcept;

    // Processes one block of 1 to blockSize() frames on every channel.
    void process(int32_t frames) noexcept;
    // The input ends: the next block declares it not streaming, and from then
    // on the plug-ins are given silence.
    void endInput() noexcept;
    bool inputEnded() const noexcept { return inputEnded_; }

    // Frames processed so far, counted from the first block.
    int64_t framesProcessed() const noexcept { return framesProcessed_; }
    // The largest latency the plug-ins reported (they report while
    // designing, in the first block), or nothing before any report.
    std::optional<int32_t> latency() const noexcept;
    // The frame (from the first block on) from which every output has been
    // declared not streaming, or nothing while any output streams.
    std::optional<int64_t> outputsSilentFrom() const noexcept;
    // Every plug-in asleep after the input ended: from now on each output
    // holds its value and process() calls no plug-in.
    bool finished() const noexcept;
    // processBlock calls made so far, over all channels.
    int64_t pluginCalls() const noexcept { return pluginCalls_; }

    // Whether a plug-in left its output exactly as the host pre-filled it
    // in the first block it was given streaming input: it computed nothing
    // (a marker NaN fills that block before processBlock).
    bool outputUntouched() const noexcept;
    int32_t outputPin() const noexcept { return outputPin_; }

    // The value a channel's output holds once it no longer streams.
    float heldValue(int32_t channel) const noexcept {
        return channels_[static_cast<std::size_t>(channel)].heldValue;
    }

    // From now on each block records its channel and first frame in
    // `activity` before the plug-in gets it, so that a crash can be placed.
    void watch(ChildActivity* activity) noexcept { activity_ = activity; }

    // The host object of a channel, for reading what its plug-in reported.
    const AudioHost& host(int32_t channel) const noexcept {
        return *channels_[static_cast<std::size_t>(channel)].host;
    }

private:
    struct Channel {
        std::unique_ptr<AudioHost> host;  // outlives the plug-in, which holds references to it
        InterfaceRef<ulma::IMpPlugin2> plugin;
        PinBuffer in;            // the engine's own buffers
        PinBuffer out;
        float* input = nullptr;  // the buffers attached to the plug-in's pins
        float* output = nullptr;
        bool asleep = false;
        bool outputChecked = false;    // the first streaming block's output was looked at
        bool outputUntouched = false;  // and the plug-in had written none of it
        bool outputStreaming = false;
        float heldValue = 0.0f;        // the output's value while it does not stream
        int64_t silentFrom = 0;        // where the output stopped streaming
    };

    void processChannel(int32_t index, int32_t frames, const ulma::BlockEvent* events) noexcept;
    void attach(Channel& channel, float* input, float* output) noexcept;

    std::vector<Channel> channels_;
    int32_t blockSize_ = 0;
    float sampleRate_ = 0.0f;
    int32_t inputPin_ = 0;
    int32_t outputPin_ = 0;
    BlockEventList startEvents_;       // controls and streaming-on
    BlockEventList startEndedEvents_;  // controls and streaming-off, for an input that ends at once
    BlockEventList endEvents_;         // streaming-off
    bool started_ = false;
    bool inputEnded_ = false;
    bool endPending_ = false;
    int64_t framesProcessed_ = 0;
    int64_t pluginCalls_ = 0;
    ChildActivity* activity_ = nullptr;
    ProcessTrace* trace_ = nullptr;
};

}  // namespace ovmhost
