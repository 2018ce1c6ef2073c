// The host side the audio checks drive an object with: one object created
// through the factory and bound to a host object, a guarded buffer per
// audio pin, and after each block what the object did to the buffers and
// told the host.
//
// Output buffers are filled before each block with a tagged NaN, so that a
// sample the object never wrote shows; the room behind the block and a
// guard zone before and after the buffer hold the same marker, so that every
// sample past the block can be compared bit for bit. Input buffers carry the
// block's samples and the marker around them, and are compared with a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check_support.h"
#include "ovmhost/audio_host.h"
#include "ovmhost/block_event_list.h"
#include "ovmhost/interface_ref.h"
#include "ovmhost/loaded_module.h"
#include "ulma/audio_plugin.h"

namespace ovmhost::validate::detail {

// Quiet NaNs with payloads no computation produces: the host's marker in
// outputs and around inputs.
inline constexpr uint32_t kOutputMarker = 0x7FC0DEADu;
inline constexpr uint32_t kInputGuardMarker = 0x7FC1BEEFu;

bool hasBits(float value, uint32_t bits) noexcept;
float fromBits(uint32_t bits) noexcept;

// The pins of an Audio section, by role.
struct AudioPins {
    std::vector<const PinInfo*> audioInputs;
    std::vector<const PinInfo*> audioOutputs;
    std::vector<const PinInfo*> controlInputs;
    std::vector<const PinInfo*> controlOutputs;
};
AudioPins classifyPins(const ObjectInfo& audio);

// One control value as a value event carries it: four bytes.
struct ControlValue4 {
    int32_t pinIndex = 0;
    PinDataType type = PinDataType::Float;
    uint32_t bits = 0;
    std::string text() const;  // "171", "2.5", "NaN"
    static ControlValue4 ofInt(int32_t pin, int32_t value);
    static ControlValue4 ofFloat(int32_t pin, float value);
};

// The document default of every control input (0 where it gives none or
// one that does not parse).
std::vector<ControlValue4> defaultControls(const AudioPins& pins);

std::string pinName(const PinInfo& pin);  // `pin 3 "Output"`

struct RigSetup {
    float sampleRate = 44100.0f;
    int32_t blockSize = 256;      // what queryBlockSize answers
    bool provideLatency = true;   // false: a host without IAudioHostLatency
    int32_t shift = 0;            // buffers start this many floats past a 16-byte boundary (0 to 3)
};

// What one block did.
struct BlockRecord {
    int64_t number = 0;  // from 1, over the rig's life
    int32_t frames = 0;
    bool valueEvents = false;     // the block carried a value event (kind 100)
    bool sleepRequested = false;  // the object asked to sleep in it
    bool inputStreaming = false;  // every audio input streams in it
    std::string where;            // "block 3 (64 frames at 44100 Hz, block size 64, ...)"
};

class AudioRig {
public:
    // Creates the object with createPluginWithHost and attaches a buffer
    // to each audio pin. A factory that does not create the object, or an
    // object without IMpPlugin2, makes the check skipped: that fault is
    // factory-creates-documented's.
    AudioRig(CheckContext& context, ulma::IMpFactory2& factory, const PluginInfo& plugin, const RigSetup& setup);
    ~AudioRig();
    AudioRig(const AudioRig&) = delete;
    AudioRig& operator=(const AudioRig&) = delete;

    const AudioPins& pins() const noexcept { return pins_; }
    const RigSetup& setup() const noexcept { return setup_; }
    AudioHost& host() noexcept { return *host_; }
    ulma::IMpPlugin2& plugin() noexcept { return *plugin_.get(); }
    bool simdOverwritesBufferEnd() const noexcept { return simd_; }

    // The next block's events; cleared after each block.
    BlockEventList& events() noexcept { return events_; }
    // Queues the first block's events: every value of `controls` and
    // streaming on for every audio input, at offset 0.
    void start(const std::vector<ControlValue4>& controls);
    // Queues streaming off for every audio input at `offset`.
    void stopInputs(int32_t offset = 0);

    // The input samples for the next block, pin by pin (the buffer itself).
    float* input(std::size_t audioInput) noexcept;
    void fillInputsWithNoise(int32_t frames, Random& random, float scale = 1.0f) noexcept;
    void fillInputsWith(int32_t frames, float value) noexcept;

    // Processes one block of `frames` (0 to blockSize) and records it. With
    // `watchRealtime`, a block without value events is run with the
    // realtime watch armed; the report is in lastRealtime().
    const BlockRecord& process(int32_t frames, bool watchRealtime = false);
    const BlockRecord& last() const noexcept { return record_; }

    // Re-attaches every buffer `shift` floats past a 16-byte boundary.
    void shiftBuffers(int32_t shift);

    // After process(): the output samples of the block (and the room behind).
    const float* output(std::size_t audioOutput) const noexcept;
    // Failures of the last block, each as text, or nothing.
    std::optional<std::string> unwrittenSample() const;       // a marker left inside the block (not a whole output)
    std::optional<std::string> untouchedOutput() const;       // an output wholly as pre-filled
    std::optional<std::string> nonFiniteOutput(bool subnormalsToo) const;
    std::optional<std::string> changedPastEnd() const;        // past the allowed room, or before the buffer
    std::optional<std::string> changedInput() const;
    std::optional<std::string> badHostCall() const;
    // The output streaming state last reported (false before a report).
    bool outputStreaming(std::size_t audioOutput) const noexcept;
    int64_t realtimeCalls() const noexcept { return realtimeCalls_; }
    // "malloc of 24 bytes in block 3 (...)": the first call noted.
    std::string realtimeText() const;
    // Gives the object its last reference back; answers what release answered.
    int32_t releaseObject() noexcept;

private:
    struct Guarded {
        std::unique_ptr<float[]> storage;
        std::size_t frames = 0;  // block capacity plus room
        float* block = nullptr;  // what the object is given
        float* begin = nullptr;  // first guard sample
        float* end = nullptr;    // one past the last guard sample
        std::vector<float> copy; // inputs: the whole guarded range before the block
    };
    void allocate(Guarded& buffer, int32_t frames);
    void place(Guarded& buffer) noexcept;
    void attachAll();

    CheckContext& context_;
    RigSetup setup_;
    AudioPins pins_;
    bool simd_ = false;
    std::unique_ptr<AudioHost> host_;
    InterfaceRef<ulma::IMpPlugin2> plugin_;
    std::vector<Guarded> inputs_;
    std::vector<Guarded> outputs_;
    BlockEventList events_;
    BlockRecord record_;
    bool inputsStreaming_ = false;
    int64_t realtimeCalls_ = 0;
    int32_t realtimeFirst_ = 0;
    std::size_t realtimeBytes_ = 0;
    std::string realtimeWhere_;
};

// Loads the module for an object check; a module that does not load makes
// the check skipped (module-load's fault).
LoadedModule loadModuleOrSkip(const CheckContext& context);
const ObjectInfo& audioSectionOf(const CheckContext& context);

// The sample rates and block sizes the processing checks sweep.
const std::vector<float>& sweepRates();
const std::vector<int32_t>& sweepBlockSizes();

}  // namespace ovmhost::validate::detail
