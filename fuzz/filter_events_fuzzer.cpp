// The sinc filters through their module's entry and interface tables, with
// event lists, pin values and block sizes from the fuzzer. Every output is
// finite and nothing is stored outside the block; where the inputs keep to
// the contract (events in order inside the block, Taps and Pitch kHz as
// four-byte values, blocks no longer than the reported size, the input
// streaming throughout) the output equals the reference filter bit for bit.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ovmhost/audio_host.h"
#include "ovmhost/block_event_list.h"
#include "sinc_reference.h"
#include "ulma/audio_plugin.h"
#include "ulma/factory.h"
#include "ulma/identifiers.h"

extern "C" int32_t MP_GetFactory(void** factory);

namespace {

constexpr int32_t kSignal = 0, kPitch = 1, kTaps = 2, kOutput = 3;
// As a float this is a NaN, so it cannot pass for a finite sample. It has to be recognised by its
// bits, since a NaN does not equal itself.
constexpr uint32_t kMarker = 0x7FC0DEADu;
// Counted in samples: 16 of them are 64 bytes, so stepping over the guard keeps the 16-byte
// alignment of the buffer.
constexpr int32_t kGuard = 16;

// The abort makes libFuzzer stop and keep the input that led here.
[[noreturn]] void fault(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "filter_events_fuzzer: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

bool isMarker(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits == kMarker;
}

float marker() {
    float v;
    std::memcpy(&v, &kMarker, 4);
    return v;
}

ulma::IMpFactory2* factory() {
    // Made on the first call and reused for every later input in the process.
    static ulma::IMpFactory2* instance = [] {
        void* unknown = nullptr;
        if (MP_GetFactory(&unknown) != 0 || !unknown) fault("MP_GetFactory failed");
        void* factory2 = nullptr;
        static_cast<ulma::IMpUnknown*>(unknown)->queryInterface(&ulma::kIidMpFactory2, &factory2);
        return static_cast<ulma::IMpFactory2*>(factory2);
    }();
    return instance;
}

// The filter as the contract describes it: a redesign at every value event
// for Taps or Pitch kHz forgets the input before it.
struct Model {
    process_test::SincDesign design;
    std::vector<float> kernel;
    std::vector<float> stream;  // input since the last design
    void redesign() {
        kernel = process_test::sincKernel(design);
        stream.clear();
    }
    // With a kernel of three, the first call gives 0 because no earlier input exists, the second
    // gives k[2] x[0], and the fourth gives k[0] x[0] + k[1] x[1] + k[2] x[2], with x[3] stored
    // but not yet heard.
    float next(float input) {
        stream.push_back(input);
        const auto t = static_cast<int64_t>(stream.size()) - 1;
        const auto n = static_cast<int64_t>(kernel.size());
        const auto at = [&](int64_t i) { return i >= 0 && i < t ? stream[static_cast<std::size_t>(i)] : 0.0f; };
        // out[t] = k[0] x[t-N], then + k[i] x[t-N+i]: the input at t itself never counts.
        float sum = kernel[0] * at(t - n);
        // One addition per step, from the oldest sample to the newest. Float sums depend on their
        // order, and the result is compared bit for bit.
        for (int64_t i = 1; i < n; ++i) sum = sum + kernel[static_cast<std::size_t>(i)] * at(t - n + i);
        return sum;
    }
};

// A generated event, kept apart from the host's list so that it can be sorted first and replayed
// through the model afterwards.
struct Event {
    int32_t offset;
    int32_t kind;
    int32_t pin;
    int32_t size;
    uint8_t bytes[16];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Fixed for the whole input. In contract mode the output is compared with the model; otherwise
    // only stray stores, a changed input and non-finite samples count as faults.
    const bool contract = in.ConsumeBool();
    const bool highpass = in.ConsumeBool();
    static const float kRates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 768000.0f, 44099.5f};
    float rate = kRates[in.ConsumeIntegralInRange<int>(0, 7)];
    if (!contract && in.ConsumeBool()) rate = in.ConsumeFloatingPoint<float>();
    const int32_t blockSize = in.ConsumeIntegralInRange<int32_t>(contract ? 1 : 0, 512);

    ovmhost::AudioHostConfig config;
    config.sampleRate = rate;
    config.blockSize = blockSize;
    config.callLogCapacity = 0;
    ovmhost::AudioHost host(config);
    ulma::IMpUnknown* raw = nullptr;
    const char16_t* id = highpass ? u"Orvo Sinc Highpass Filter" : u"Orvo Sinc Lowpass Filter";
    if (factory()->createPluginWithHost(id, 0, host.unknown(), &raw) != 0 || !raw) fault("creation failed");
    // The query brings a reference of its own, so the one from creation is given back at once and
    // `plugin` alone keeps the filter alive until the end.
    void* table = nullptr;
    raw->queryInterface(&ulma::kIidMpPlugin2, &table);
    raw->release();
    auto* plugin = static_cast<ulma::IMpPlugin2*>(table);

    // Holds the longest run asked for below: a block size of 512 gives 1032 samples against at
    // most 1028 frames. Even with a shift of 3, marked samples remain after the capacity.
    const int32_t capacity = std::max(blockSize, 1) * 2 + 8;
    std::vector<float> input(static_cast<std::size_t>(capacity + 2 * kGuard));
    std::vector<float> output(input.size());
    // The output starts on a 16-byte boundary plus 0 to 3 samples.
    const int shift = in.ConsumeIntegralInRange<int>(0, 3);
    float* inBlock = input.data() + kGuard;
    float* outBlock = output.data() + kGuard + shift;
    if (plugin->attachBuffer(kSignal, inBlock) != 0 || plugin->attachBuffer(kOutput, outBlock) != 0)
        fault("attachBuffer refused a pin");

    Model model;
    model.design.highpass = highpass;
    model.design.sampleRate = rate;
    model.design.taps = contract ? in.ConsumeIntegralInRange<int32_t>(1, 256) : in.ConsumeIntegralInRange<int32_t>(-100, 2048);
    model.design.pitchKhz = contract ? in.ConsumeFloatingPointInRange<float>(0.0f, 30.0f) : in.ConsumeFloatingPoint<float>();
    model.redesign();

    // The first block carries these values and no generated events. The model is already designed
    // with the same values, so its replay has nothing to dispatch for that block.
    ovmhost::BlockEventList events;
    events.pinValue(0, kTaps, model.design.taps);
    events.pinValue(0, kPitch, model.design.pitchKhz);
    events.streaming(0, kSignal, true);
    bool first = true;
    uint32_t noise = in.ConsumeIntegral<uint32_t>();
    for (int block = 0; block < 24 && in.remaining_bytes() > 0; ++block) {
        int32_t frames = in.ConsumeIntegralInRange<int32_t>(0, blockSize);
        // Negative and overlong counts reach processBlock as they are; the harness's own loops and
        // checks take a negative count as 0.
        if (!contract && in.ConsumeBool()) frames = in.ConsumeIntegralInRange<int32_t>(-4, std::min(2 * blockSize + 4, capacity));
        std::vector<Event> list;
        const int count = first ? 0 : in.ConsumeIntegralInRange<int>(0, 4);
        for (int e = 0; e < count; ++e) {
            Event event{};
            // An offset equal to the frame count is allowed. In a block with frames the replay
            // below never applies such an event; in an empty block it does.
            event.offset = in.ConsumeIntegralInRange<int32_t>(0, std::max(frames, 0));
            event.size = 4;
            if (contract) {
                event.kind = ulma::EVENT_PIN_VALUE;
                event.pin = in.ConsumeBool() ? kTaps : kPitch;
                if (event.pin == kTaps) {
                    const int32_t taps = in.ConsumeIntegralInRange<int32_t>(1, 256);
                    std::memcpy(event.bytes, &taps, 4);
                } else {
                    const float pitch = in.ConsumeFloatingPointInRange<float>(0.0f, 30.0f);
                    std::memcpy(event.bytes, &pitch, 4);
                }
            } else {
                event.kind = in.ConsumeIntegralInRange<int32_t>(98, 106);
                event.pin = in.ConsumeIntegralInRange<int32_t>(-2, 5);
                event.size = in.ConsumeIntegralInRange<int32_t>(0, 16);
                if (in.ConsumeBool()) event.offset = in.ConsumeIntegral<int32_t>();
                for (uint8_t& byte : event.bytes) byte = in.ConsumeIntegral<uint8_t>();
                // Keep the kernel short enough to fuzz quickly.
                if (event.kind == ulma::EVENT_PIN_VALUE && event.pin == kTaps) {
                    int32_t taps;
                    std::memcpy(&taps, event.bytes, 4);
                    taps = std::clamp(taps, -100, 2048);
                    std::memcpy(event.bytes, &taps, 4);
                }
            }
            list.push_back(event);
        }
        // Stable, so that among values for one pin at one offset the last one generated stays
        // last, for the filter and the replay alike.
        if (contract) std::stable_sort(list.begin(), list.end(), [](const Event& a, const Event& b) { return a.offset < b.offset; });
        for (const Event& e : list) {
            if (e.kind == ulma::EVENT_PIN_VALUE) {
                // The list is not changed after this point and outlives both processBlock and
                // clear(), so a pointer into e.bytes stays valid while the event is in use.
                if (e.size > 8) events.pinValuePointed(e.offset, e.pin, e.bytes, e.size);
                else events.pinValue(e.offset, e.pin, e.bytes, e.size);
            } else {
                events.event(e.offset, e.kind, e.pin);
            }
        }

        // Marked afresh for each block, so that samples from the last one cannot hide a missing or
        // stray store. An input mark read from outside the block into a sum would turn the output
        // into NaN.
        std::fill(input.begin(), input.end(), marker());
        std::fill(output.begin(), output.end(), marker());
        for (int32_t i = 0; i < std::max(frames, 0); ++i) {
            noise = noise * 1664525u + 1013904223u;
            // The shift leaves a signed 24-bit number, which a float holds exactly, and the factor
            // is 1 / 2^23: noise 0x40000000 gives 0.5, 0x80000000 gives -1, and 1 is never
            // reached.
            inBlock[i] = static_cast<float>(static_cast<int32_t>(noise) >> 8) * (1.0f / 8388608.0f);
        }
        const std::vector<float> inputBefore = input;
        host.beginBlock();
        plugin->processBlock(frames, events.head());
        events.clear();
        first = false;

        const int32_t n = std::max(frames, 0);
        // Compared as bytes, because the marks are NaNs and would differ from themselves as
        // floats.
        if (std::memcmp(inputBefore.data(), input.data(), input.size() * sizeof(float)) != 0) fault("the input changed");
        for (float* p = output.data(); p < outBlock; ++p)
            if (!isMarker(*p)) fault("a store before the block", p - outBlock);
        // simdOverwritesBufferEnd: at most three, never past the first 16-byte boundary.
        const auto end = reinterpret_cast<uintptr_t>(outBlock + n);
        // An end 4 bytes past a boundary allows three samples, 12 bytes past allows one. An end on
        // a boundary allows none, as the outer remainder turns 16 into 0.
        const int32_t allowed = std::min<int32_t>(3, static_cast<int32_t>(((16 - end % 16) % 16) / 4));
        for (float* p = outBlock + n + allowed; p < output.data() + output.size(); ++p)
            if (!isMarker(*p)) fault("a store past the block's end", p - outBlock, n);
        if (host.sleepRequestedInBlock() && !contract) continue;
        for (int32_t i = 0; i < n; ++i) {
            const float y = outBlock[i];
            // Outside the contract a sample may be left unwritten. In contract mode the mark goes
            // on to the next test and fails it.
            if (!contract && isMarker(y)) continue;
            if (!std::isfinite(y)) fault("a non-finite output sample", i, n);
        }
        if (!contract) continue;
        // The model, as the block processor cuts the block: a sub-block up
        // to each group, which is dispatched unless that sub-block ended the
        // block; a block of no frames still dispatches its groups.
        std::size_t next = 0;
        int32_t position = 0;
        const auto runTo = [&](int32_t until) {
            for (; position < until; ++position) {
                const float expected = model.next(inBlock[position]);
                // Comparing bits also tells 0.0 from -0.0, which == would not.
                if (std::memcmp(&expected, &outBlock[position], 4) != 0)
                    fault("the output differs from the reference", position, block);
            }
        };
        // With 64 frames and events at 0, 20, 20 and 64, the event at 0 is applied before any
        // sample, samples 0 to 19 run, the two at 20 share one redesign, and samples 20 to 63 run.
        // The event at 64 is then dropped by the break.
        while (next < list.size()) {
            const int32_t at = list[next].offset;
            if (at > position) {
                runTo(at);
                if (position == n) break;
            }
            for (; next < list.size() && list[next].offset == at; ++next) {
                if (list[next].pin == kTaps) std::memcpy(&model.design.taps, list[next].bytes, 4);
                else std::memcpy(&model.design.pitchKhz, list[next].bytes, 4);
            }
            model.redesign();
        }
        runTo(n);
    }
    plugin->release();
    // Read only after the filter is released: a count of 1 means that no reference but the host's
    // own is left.
    if (host.referenceCount() != 1) fault("the filter kept references to its host", host.referenceCount());
    return 0;
}
