// minimal_host MODULE: loads a module file, creates "Orvo Sinc Lowpass
// Filter" bound to a host object of its own, sends an impulse through it and
// prints where the response peaks and the latency the filter reported.
// Written from the ABI headers alone.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ulma/audio_host.h"
#include "ulma/audio_plugin.h"
#include "ulma/factory.h"
#include "ulma/identifiers.h"

namespace {

constexpr int32_t kBlockSize = 256;
constexpr float kSampleRate = 44100.0f;
// The lowpass's pins, as Tapwell's document lists them: a pin's index is its
// position in the <Audio> section.
constexpr int32_t kSignal = 0, kPitchKHz = 1, kTaps = 2, kOutput = 3;

// The host object: the services every audio plug-in asks for, and the
// optional latency report. It outlives the plug-in, so its count only counts.
class Host final : public ulma::IAudioHostServices, public ulma::IAudioHostLatency {
public:
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) override {
        *out = nullptr;
        if (*iid == ulma::kIidAudioHostServices || *iid == ulma::kIidMpUnknown)
            *out = static_cast<ulma::IAudioHostServices*>(this);
        else if (*iid == ulma::kIidAudioHostLatency)
            *out = static_cast<ulma::IAudioHostLatency*>(this);
        else
            return ulma::MP_RESULT_UNSUPPORTED;
        addRef();
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() override { return ++references; }
    int32_t ULMA_CALL release() override { return --references; }

    int32_t ULMA_CALL reportPinValue(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t ULMA_CALL reportPinStreaming(int32_t, int32_t, bool) override { return 0; }
    int32_t ULMA_CALL requestSleep() override { return 0; }
    int32_t ULMA_CALL hostServicesReserved6() override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL queryBlockSize(int32_t* frames) override { return *frames = kBlockSize, 0; }
    int32_t ULMA_CALL querySampleRate(float* rate) override { return *rate = kSampleRate, 0; }
    int32_t ULMA_CALL hostLatencyReserved3() override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL hostLatencyReserved4() override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL reportLatency(int32_t samples) override { return latency = samples, 0; }

    int32_t references = 1;
    int32_t latency = -1;
};

// An event at the block's start. A value of up to 8 bytes travels inline.
ulma::BlockEvent event(int32_t kind, int32_t pin, const void* value = nullptr, int32_t size = 0) {
    ulma::BlockEvent e{};
    e.kind = kind;
    e.pinIndex = pin;
    e.size = size;
    if (value) std::memcpy(e.inlineData, value, static_cast<std::size_t>(size));
    return e;
}

int fail(const char* what) {
    std::fprintf(stderr, "minimal_host: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: minimal_host MODULE\n"), 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return fail(dlerror());
    auto getFactory = reinterpret_cast<ulma::MpGetFactoryFunction>(dlsym(library, ulma::kGetFactorySymbol));
    void* unknown = nullptr;
    void* found = nullptr;
    if (!getFactory || getFactory(&unknown) != ulma::MP_RESULT_OK ||
        static_cast<ulma::IMpUnknown*>(unknown)->queryInterface(&ulma::kIidMpFactory2, &found) != ulma::MP_RESULT_OK)
        return fail("no factory");
    auto* factory = static_cast<ulma::IMpFactory2*>(found);

    // Created and bound at once; the one reference is ours.
    Host host;
    ulma::IMpUnknown* created = nullptr;
    if (factory->createPluginWithHost(u"Orvo Sinc Lowpass Filter", ulma::PLUGIN_SUBTYPE_AUDIO,
                                      static_cast<ulma::IAudioHostServices*>(&host), &created) != ulma::MP_RESULT_OK ||
        !created || created->queryInterface(&ulma::kIidMpPlugin2, &found) != ulma::MP_RESULT_OK)
        return fail("the lowpass was not created and bound");
    created->release();
    auto* plugin = static_cast<ulma::IMpPlugin2*>(found);

    // Every frame of the block, and the 3 samples behind it that the
    // document's simdOverwritesBufferEnd lets the filter store into.
    alignas(16) float in[kBlockSize + 4] = {1.0f};
    alignas(16) float out[kBlockSize + 4] = {};
    plugin->attachBuffer(kSignal, in);
    plugin->attachBuffer(kOutput, out);

    // The first block's duties: every control input's default, and the
    // audio input streaming. Without them the filter computes nothing.
    const float pitchKHz = 1.0f;
    const int32_t taps = 171;
    ulma::BlockEvent events[] = {event(ulma::EVENT_PIN_VALUE, kPitchKHz, &pitchKHz, 4),
                                 event(ulma::EVENT_PIN_VALUE, kTaps, &taps, 4),
                                 event(ulma::EVENT_STREAMING_ON, kSignal)};
    events[0].next = &events[1];
    events[1].next = &events[2];
    plugin->processBlock(kBlockSize, events);

    int32_t peak = 0;
    for (int32_t i = 1; i < kBlockSize; ++i)
        if (out[i] > out[peak]) peak = i;
    std::printf("impulse response peaks at frame %d (%.6f); reported latency %d frames\n", peak,
                static_cast<double>(out[peak]), host.latency);

    plugin->release();
    factory->release();
    static_cast<ulma::IMpUnknown*>(unknown)->release();
    dlclose(library);
    return 0;
}
