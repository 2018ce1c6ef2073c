/*
 * Runs one plug-in object's audio processing under a controlled host and checks what it did to the
 * memory it was handed. Construction creates the object through the factory and attaches guarded
 * buffers; start, stopInputs and the fill methods prepare a block, process runs it, and the query
 * methods judge it. Those queries read what the latest process left in record_, the buffers and
 * the host's call log, so they belong between that process and the next preparation. Findings come
 * back as text or an empty optional, while conditions that keep a check from running at all end in
 * skip.
 */
#include "audio_rig.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovmhost/module_error.h"
#include "ovmhost/quoting.h"
#include "ovmhost/realtime_watch.h"
#include "ulma/identifiers.h"

namespace ovmhost::validate::detail {

namespace {

constexpr std::size_t kGuard = 64;  // marker samples before and after every buffer
constexpr std::size_t kRoom = 4;    // behind the block: covers three samples and a 16-byte boundary

// Rounds up and leaves an aligned address alone: 0x1004 becomes 0x1010, 0x1010 stays. For a float
// pointer that skips at most three samples, which the storage in allocate must have to spare.
float* alignedTo16(float* p) noexcept {
    const auto address = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<float*>((address + 15) & ~uintptr_t{15});
}

// Reads the whole text as one number or gives nothing. Blanks around the number are accepted, but
// empty text or a trailing word, as in "12 Hz", is refused instead of being read as 12.
std::optional<double> number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const char* begin = text->c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return std::nullopt;
    return value;
}

}  // namespace

// Compares the bit pattern because the output marker is a NaN, and a NaN compares unequal even to
// itself. It also tells the marker from a NaN with another payload.
bool hasBits(float value, uint32_t bits) noexcept {
    uint32_t actual;
    std::memcpy(&actual, &value, sizeof actual);
    return actual == bits;
}

float fromBits(uint32_t bits) noexcept {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Blob pins end up in none of the lists. The lists hold pointers into audio.pins, so the
// ObjectInfo must outlive the result, and they keep document order, which lets AudioRig pair list
// position i with buffer i.
AudioPins classifyPins(const ObjectInfo& audio) {
    AudioPins pins;
    for (const PinInfo& pin : audio.pins) {
        if (pin.isAudio())
            (pin.direction == PinDirection::In ? pins.audioInputs : pins.audioOutputs).push_back(&pin);
        else if (pin.dataType != PinDataType::Blob)
            (pin.direction == PinDirection::In ? pins.controlInputs : pins.controlOutputs).push_back(&pin);
    }
    return pins;
}

ControlValue4 ControlValue4::ofInt(int32_t pin, int32_t value) {
    ControlValue4 v;
    v.pinIndex = pin;
    v.type = PinDataType::Int;
    std::memcpy(&v.bits, &value, 4);
    return v;
}

ControlValue4 ControlValue4::ofFloat(int32_t pin, float value) {
    ControlValue4 v;
    v.pinIndex = pin;
    v.type = PinDataType::Float;
    std::memcpy(&v.bits, &value, 4);
    return v;
}

std::string ControlValue4::text() const {
    if (type == PinDataType::Int) {
        int32_t value;
        std::memcpy(&value, &bits, 4);
        return std::to_string(value);
    }
    // Whatever is not Int is read as a float. NaN and infinities are spelled out here because
    // printf's own spelling of them differs between platforms.
    const float value = fromBits(bits);
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    // Nine significant digits are enough to recover the exact float, so 0.1f prints as
    // 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::vector<ControlValue4> defaultControls(const AudioPins& pins) {
    std::vector<ControlValue4> values;
    for (const PinInfo* pin : pins.controlInputs) {
        // A pin with a missing or unreadable default starts at 0.
        const double value = number(pin->defaultValue).value_or(0.0);
        if (pin->dataType == PinDataType::Int) {
            // Clamping comes before the cast because converting a double outside the int32 range
            // is undefined: 3e9 becomes 2147483647. The cast then drops the fraction, so 2.9
            // becomes 2.
            const double clamped = std::clamp(value, -2147483648.0, 2147483647.0);
            values.push_back(ControlValue4::ofInt(pin->pinIndex, static_cast<int32_t>(clamped)));
        } else {
            values.push_back(ControlValue4::ofFloat(pin->pinIndex, static_cast<float>(value)));
        }
    }
    return values;
}

std::string pinName(const PinInfo& pin) { return "pin " + std::to_string(pin.pinIndex) + " " + inQuotes(pin.name); }

LoadedModule loadModuleOrSkip(const CheckContext& context) {
    context.activity->set("loading the module");
    try {
        return LoadedModule(context.moduleFile);
    } catch (const ModuleError& error) {
        // A module that fails to load is the finding of module-load, so the checks built on this
        // helper skip and do not report the same failure again.
        skip(std::string("the module does not load (") + error.detail() + "); see module-load");
    }
}

// Relies on skip not returning: the dereference after it has no other protection against a null
// section.
const ObjectInfo& audioSectionOf(const CheckContext& context) {
    const ObjectInfo* audio = context.target().audio();
    if (!audio) skip("the plug-in has no Audio section");
    return *audio;
}

// Besides the usual rates, the last three are fractional, which reaches code that assumes a whole
// number of hertz or looks rates up in a table.
const std::vector<float>& sweepRates() {
    static const std::vector<float> rates{8000.0f,  11025.0f,  16000.0f,  22050.0f,  32000.0f,  44100.0f,
                                          48000.0f, 88200.0f,  96000.0f,  176400.0f, 192000.0f, 352800.0f,
                                          384000.0f, 705600.0f, 768000.0f, 44099.5f,  47999.9f,  22050.25f};
    return rates;
}

// Sizes such as 1, 3, 17 and 2027 are not multiples of four, so with an aligned buffer the block
// ends between 16-byte boundaries, where the allowance in changedPastEnd matters.
const std::vector<int32_t>& sweepBlockSizes() {
    static const std::vector<int32_t> sizes{1, 2, 3, 10, 17, 64, 256, 1024, 2027, 4096, 16384};
    return sizes;
}

AudioRig::AudioRig(CheckContext& context, ulma::IMpFactory2& factory, const PluginInfo& plugin, const RigSetup& setup)
    : context_(context), setup_(setup), events_(256, 4096) {
    const ObjectInfo* audio = plugin.audio();
    if (!audio) skip("the plug-in has no Audio section");
    pins_ = classifyPins(*audio);
    simd_ = plugin.simdOverwritesBufferEnd;

    AudioHostConfig config;
    config.sampleRate = setup.sampleRate;
    config.blockSize = setup.blockSize;
    config.provideLatency = setup.provideLatency;
    // Sized from the document's pin count, with 64 as the floor for small plug-ins.
    config.trackedPins = std::max<int32_t>(64, static_cast<int32_t>(audio->pins.size()));
    config.callLogCapacity = 4096;
    // The host has to exist before the factory call, which passes host_->unknown() to the new
    // object.
    host_ = std::make_unique<AudioHost>(config);

    context.doing("creating the object at %g Hz, block size %d", static_cast<double>(setup.sampleRate),
                  setup.blockSize);
    ulma::IMpUnknown* raw = nullptr;
    const int32_t created = factory.createPluginWithHost(plugin.id16.c_str(), ulma::PLUGIN_SUBTYPE_AUDIO,
                                                         host_->unknown(), &raw);
    // Wrapped before the status is looked at, so that an object delivered together with an error
    // code has an owner as well.
    auto unknown = InterfaceRef<ulma::IMpUnknown>::adopt(raw);
    if (created != ulma::MP_RESULT_OK || !unknown)
        skip("createPluginWithHost answered " + std::to_string(created) + (unknown ? "" : " and no object") +
             "; see factory-creates-documented");
    void* table = nullptr;
    if (unknown->queryInterface(&ulma::kIidMpPlugin2, &table) != ulma::MP_RESULT_OK || !table)
        skip("the object does not answer IMpPlugin2; see audio-interfaces");
    plugin_ = InterfaceRef<ulma::IMpPlugin2>::adopt(static_cast<ulma::IMpPlugin2*>(table));

    inputs_.resize(pins_.audioInputs.size());
    outputs_.resize(pins_.audioOutputs.size());
    for (Guarded& buffer : inputs_) allocate(buffer, setup.blockSize);
    for (Guarded& buffer : outputs_) allocate(buffer, setup.blockSize);
    // Comes last because it needs the classified pins, the object and the final block addresses.
    attachAll();
}

AudioRig::~AudioRig() {
    if (plugin_) context_.activity->set("releasing the object");
    // Released in the destructor's body, while the host and the buffers the object was given still
    // exist; members are destroyed only after the body ends.
    plugin_.reset();
}

// For a block size of 64, frames becomes 68, the storage 64 + 8 + 68 + 64 = 204 samples and the
// copy 196, exactly the span from begin to end. The extra 8 cover up to three samples lost to
// alignment plus a shift of up to three.
void AudioRig::allocate(Guarded& buffer, int32_t frames) {
    buffer.frames = static_cast<std::size_t>(std::max(frames, 0)) + kRoom;
    buffer.storage = std::make_unique<float[]>(kGuard + 8 + buffer.frames + kGuard);
    buffer.copy.resize(2 * kGuard + buffer.frames);
    place(buffer);
}

// Sets the block address from setup_.shift and refills the whole span with the marker, so earlier
// input contents are gone afterwards. The storage itself is not reallocated, but the object still
// holds the old address until attachAll runs.
void AudioRig::place(Guarded& buffer) noexcept {
    buffer.block = alignedTo16(buffer.storage.get() + kGuard) + setup_.shift;
    buffer.begin = buffer.block - kGuard;
    buffer.end = buffer.block + buffer.frames + kGuard;
    std::fill(buffer.begin, buffer.end, fromBits(kOutputMarker));
}

void AudioRig::attachAll() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        const int32_t pin = pins_.audioInputs[i]->pinIndex;
        if (plugin_->attachBuffer(pin, inputs_[i].block) != ulma::MP_RESULT_OK)
            skip("attachBuffer refused the documented " + pinName(*pins_.audioInputs[i]) + "; see audio-attach-buffer");
    }
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const int32_t pin = pins_.audioOutputs[i]->pinIndex;
        if (plugin_->attachBuffer(pin, outputs_[i].block) != ulma::MP_RESULT_OK)
            skip("attachBuffer refused the documented " + pinName(*pins_.audioOutputs[i]) + "; see audio-attach-buffer");
    }
}

// Each step moves the blocks by one sample, 4 bytes, off the 16-byte boundary; the clamp keeps
// them inside the spare room. Inputs must be filled again after this call, since place overwrites
// them.
void AudioRig::shiftBuffers(int32_t shift) {
    setup_.shift = std::clamp(shift, 0, 3);
    for (Guarded& buffer : inputs_) place(buffer);
    for (Guarded& buffer : outputs_) place(buffer);
    attachAll();
}

// Only queues events, all at offset 0 of the next block; process delivers them and then clears the
// queue. Control values are queued ahead of the streaming events.
void AudioRig::start(const std::vector<ControlValue4>& controls) {
    for (const ControlValue4& value : controls) events_.pinValue(0, value.pinIndex, &value.bits, 4);
    for (const PinInfo* pin : pins_.audioInputs) events_.streaming(0, pin->pinIndex, true);
}

void AudioRig::stopInputs(int32_t offset) {
    for (const PinInfo* pin : pins_.audioInputs) events_.streaming(offset, pin->pinIndex, false);
}

float* AudioRig::input(std::size_t audioInput) noexcept { return inputs_[audioInput].block; }

// Call it before process with a frame count no larger than the block size, as nothing here checks
// it. Samples beyond the count given to process are replaced by the guard marker there.
void AudioRig::fillInputsWithNoise(int32_t frames, Random& random, float scale) noexcept {
    for (Guarded& buffer : inputs_)
        for (int32_t i = 0; i < frames; ++i) buffer.block[i] = random.noise() * scale;
}

void AudioRig::fillInputsWith(int32_t frames, float value) noexcept {
    for (Guarded& buffer : inputs_) std::fill(buffer.block, buffer.block + frames, value);
}

// The contents last until the next process or shiftBuffers, both of which refill the outputs with
// the marker.
const float* AudioRig::output(std::size_t audioOutput) const noexcept { return outputs_[audioOutput].block; }

// Prepares markers and the input copy, runs one block and records what the query methods need. The
// frame count is clamped to 0 through the block size, so callers should use record_.frames and not
// the number they passed.
const BlockRecord& AudioRig::process(int32_t frames, bool watchRealtime) {
    frames = std::clamp(frames, 0, setup_.blockSize);
    record_.number += 1;
    record_.frames = frames;
    record_.valueEvents = false;
    // One flag stands for all audio inputs, and the last matching event in the list decides it.
    // With stopInputs(32) queued for a 64-frame block, the block counts as not streaming although
    // its first half did. Without such events the flag carries over from the previous block.
    for (const ulma::BlockEvent* e = events_.head(); e; e = e->next) {
        if (e->kind == ulma::EVENT_PIN_VALUE) record_.valueEvents = true;
        for (const PinInfo* pin : pins_.audioInputs) {
            if (e->pinIndex != pin->pinIndex) continue;
            if (e->kind == ulma::EVENT_STREAMING_ON) inputsStreaming_ = true;
            if (e->kind == ulma::EVENT_STREAMING_OFF) inputsStreaming_ = false;
        }
    }
    record_.inputStreaming = inputsStreaming_ && !pins_.audioInputs.empty();
    char where[200];
    std::snprintf(where, sizeof where, "block %" PRId64 " (%d frames at %g Hz, block size %d, buffers %d bytes past a 16-byte boundary)",
                  record_.number, frames, static_cast<double>(setup_.sampleRate), setup_.blockSize, 4 * setup_.shift);
    record_.where = where;

    for (Guarded& buffer : inputs_) {
        std::fill(buffer.begin, buffer.block, fromBits(kInputGuardMarker));
        std::fill(buffer.block + frames, buffer.end, fromBits(kInputGuardMarker));
        // Taken after the guards are filled, so changedInput can compare the whole span, guards
        // included, with one reference.
        std::copy(buffer.begin, buffer.end, buffer.copy.begin());
    }
    // Every output sample is marked again, otherwise results of the previous block would pass for
    // freshly written ones.
    for (Guarded& buffer : outputs_) std::fill(buffer.begin, buffer.end, fromBits(kOutputMarker));
    host_->beginBlock();
    host_->clearCalls();

    const ulma::BlockEvent* head = events_.head();
    context_.doing("processing %s", where);
    // Blocks that deliver pin values are left out of the watch, so its counts speak only for
    // blocks without parameter changes.
    const bool watch = watchRealtime && !record_.valueEvents;
    // Arming directly before the call and disarming directly after keeps the rig's own string
    // building and logging out of the report.
    if (watch) realtime::arm();
    plugin_->processBlock(frames, head);
    if (watch) {
        const realtime::Report report = realtime::disarm();
        // The details describe the first offending block only, while realtimeCalls_ adds up over
        // all watched blocks.
        if (report.calls > 0 && realtimeCalls_ == 0) {
            realtimeFirst_ = static_cast<int32_t>(report.first);
            realtimeBytes_ = report.bytes;
            realtimeWhere_ = record_.where;
        }
        realtimeCalls_ += report.calls;
    }
    context_.doing("looking at %s", where);
    // Cleared only after processBlock has returned, because the object walks this list during the
    // call.
    events_.clear();
    record_.sleepRequested = host_->sleepRequestedInBlock();
    return record_;
}

// Meaningful only once realtimeCalls_ is above zero, since the fields it reads are filled by the
// first report.
std::string AudioRig::realtimeText() const {
    const auto call = static_cast<realtime::Call>(realtimeFirst_);
    std::string text = realtime::callName(call);
    if (realtimeBytes_ > 0) text += " of " + std::to_string(realtimeBytes_) + " bytes";
    return text + " in " + realtimeWhere_;
}

// Lets a caller see the result of the release, which the destructor discards. plugin_ is empty
// afterwards, so process and shiftBuffers must not follow.
int32_t AudioRig::releaseObject() noexcept {
    context_.activity->set("releasing the object");
    return plugin_.reset();
}

std::optional<std::string> AudioRig::untouchedOutput() const {
    // An empty range would satisfy all_of, so a block of 0 frames has to leave here or it would
    // count as untouched.
    if (record_.frames == 0 || !record_.inputStreaming) return std::nullopt;
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
        const float* block = outputs_[o].block;
        if (std::all_of(block, block + record_.frames, [](float v) { return hasBits(v, kOutputMarker); }))
            return pinName(*pins_.audioOutputs[o]) + " stayed as the host pre-filled it (the tagged NaN " +
                   hexBits(fromBits(kOutputMarker)) + " in every sample) in " + record_.where + ", while the input streamed" +
                   (record_.sleepRequested ? " (the object asked to sleep)" : "");
    }
    return std::nullopt;
}

// Finds outputs written in part: if samples 60 to 63 of 64 still hold the marker, it names sample
// 60 and counts 4 of 64. A sleep request excuses the gap here, whereas untouchedOutput only
// mentions it.
std::optional<std::string> AudioRig::unwrittenSample() const {
    if (record_.sleepRequested || record_.frames == 0) return std::nullopt;
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
        const float* block = outputs_[o].block;
        const int32_t n = record_.frames;
        int32_t unwritten = 0;
        int32_t first = -1;
        for (int32_t i = 0; i < n; ++i)
            if (hasBits(block[i], kOutputMarker)) {
                if (first < 0) first = i;
                ++unwritten;
            }
        // A wholly untouched output is audio-output-untouched's to report.
        if (unwritten > 0 && unwritten < n)
            return pinName(*pins_.audioOutputs[o]) + ", sample " + std::to_string(first) + " of " + record_.where +
                   ": expected a computed sample, found the host's tagged NaN " + hexBits(fromBits(kOutputMarker)) +
                   " (" + std::to_string(unwritten) + " of " + std::to_string(n) +
                   " samples unwritten, and no sleep was requested)";
    }
    return std::nullopt;
}

std::optional<std::string> AudioRig::nonFiniteOutput(bool subnormalsToo) const {
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
        const float* block = outputs_[o].block;
        for (int32_t i = 0; i < record_.frames; ++i) {
            const float v = block[i];
            // The marker is itself a NaN; without this line each unwritten sample would be
            // reported as a NaN the object computed.
            if (hasBits(v, kOutputMarker)) continue;
            const int kind = std::fpclassify(v);
            if (kind == FP_NAN || kind == FP_INFINITE || (subnormalsToo && kind == FP_SUBNORMAL))
                return pinName(*pins_.audioOutputs[o]) + ", sample " + std::to_string(i) + " of " + record_.where +
                       ": expected a finite" + (subnormalsToo ? ", normal or zero" : "") + " sample for finite input, found " +
                       describeFloat(v) + (kind == FP_SUBNORMAL ? ", a subnormal" : "");
        }
    }
    return std::nullopt;
}

std::optional<std::string> AudioRig::changedPastEnd() const {
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
        const Guarded& buffer = outputs_[o];
        const float* end = buffer.block + record_.frames;
        // With the flag, stores may reach up to three samples past the block,
        // never past the first 16-byte boundary at or after its end.
        std::size_t allowed = 0;
        if (simd_) {
            const auto address = reinterpret_cast<uintptr_t>(end);
            // Counts the samples up to the next 16-byte boundary. An aligned block of 17 frames
            // ends 4 bytes past a boundary, giving 12 / 4 = 3; one of 16 frames ends on a
            // boundary, and the outer modulo turns 16 into 0.
            allowed = std::min<std::size_t>(3, ((16 - address % 16) % 16) / 4);
        }
        const std::string name = pinName(*pins_.audioOutputs[o]);
        // The flag grants nothing in front of the block, so the guard there must be intact either
        // way. Indices come out negative, -1 being the sample just before the block.
        for (const float* p = buffer.begin; p < buffer.block; ++p)
            if (!hasBits(*p, kOutputMarker))
                return name + ": sample " + std::to_string(p - buffer.block) + " (before the buffer) of " +
                       record_.where + " was written: found " + describeFloat(*p);
        for (const float* p = end + allowed; p < buffer.end; ++p)
            if (!hasBits(*p, kOutputMarker)) {
                const auto past = p - end;
                return name + ": sample " + std::to_string(p - buffer.block) + ", " + std::to_string(past + 1) +
                       " past the block's end, of " + record_.where + " was written (found " + describeFloat(*p) +
                       "); " +
                       (simd_ ? "simdOverwritesBufferEnd allows " + std::to_string(allowed) +
                                    " here (at most three, never past the first 16-byte boundary at or after the end)"
                              : std::string("the document does not declare simdOverwritesBufferEnd, so none may be"));
            }
    }
    return std::nullopt;
}

// Must run before the inputs are filled or shifted again, or the rig's own writes would be taken
// for the object's.
std::optional<std::string> AudioRig::changedInput() const {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        const Guarded& buffer = inputs_[i];
        const std::size_t count = static_cast<std::size_t>(buffer.end - buffer.begin);
        for (std::size_t k = 0; k < count; ++k) {
            // A bytewise comparison, so an unchanged NaN counts as equal while a change from 0.0
            // to -0.0 is noticed.
            if (std::memcmp(&buffer.begin[k], &buffer.copy[k], sizeof(float)) == 0) continue;
            // The span starts kGuard samples ahead of the block: k = 64 is sample 0, and k = 63 is
            // sample -1 in the front guard.
            const auto index = static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(kGuard);
            return pinName(*pins_.audioInputs[i]) + ", sample " + std::to_string(index) + " of " + record_.where +
                   ": the input changed from " + describeFloat(buffer.copy[k]) + " to " + describeFloat(buffer.begin[k]);
        }
    }
    return std::nullopt;
}

// Looks through the calls logged for the block and returns at the first that breaks a rule; kinds
// without a case pass unremarked.
std::optional<std::string> AudioRig::badHostCall() const {
    const auto isPin = [](const std::vector<const PinInfo*>& pins, int32_t index) {
        return std::any_of(pins.begin(), pins.end(), [&](const PinInfo* p) { return p->pinIndex == index; });
    };
    // A block of 64 frames allows offsets 0 to 63. For 0 frames the maximum keeps offset 0 valid,
    // where the plain subtraction would give -1 and reject every offset.
    const int32_t lastOffset = std::max(record_.frames - 1, 0);
    for (const HostCall& call : host_->calls()) {
        const std::string offset = "offset " + std::to_string(call.offset);
        switch (call.kind) {
        case HostCall::Kind::ReportPinStreaming:
            if (!isPin(pins_.audioOutputs, call.pinIndex))
                return "reportPinStreaming in " + record_.where + " names pin " + std::to_string(call.pinIndex) +
                       ", which is not an audio output of the document";
            if (call.offset < 0 || call.offset > lastOffset)
                return "reportPinStreaming for pin " + std::to_string(call.pinIndex) + " in " + record_.where +
                       " gives " + offset + ", outside the block (0 to " + std::to_string(lastOffset) + ")";
            break;
        case HostCall::Kind::ReportPinValue:
            if (!isPin(pins_.controlOutputs, call.pinIndex))
                return "reportPinValue in " + record_.where + " names pin " + std::to_string(call.pinIndex) +
                       ", which is not a control output of the document";
            if (call.offset < 0 || call.offset > lastOffset)
                return "reportPinValue for pin " + std::to_string(call.pinIndex) + " in " + record_.where + " gives " +
                       offset + ", outside the block (0 to " + std::to_string(lastOffset) + ")";
            break;
        case HostCall::Kind::Unassigned:
            return "in " + record_.where + " the object called a host operation that no module may call (a "
                   "host-defined position of IAudioHostServices or IAudioHostLatency)";
        case HostCall::Kind::ReportLatency:
            if (call.samples < 0)
                return "reportLatency in " + record_.where + " reports " + std::to_string(call.samples) + " samples";
            break;
        default: break;
        }
    }
    return std::nullopt;
}

bool AudioRig::outputStreaming(std::size_t audioOutput) const noexcept {
    // The argument is a position among the audio outputs, while the host is asked by the
    // document's pin index; the two can differ.
    return host_->pin(pins_.audioOutputs[audioOutput]->pinIndex).streaming;
}

}  // namespace ovmhost::validate::detail
