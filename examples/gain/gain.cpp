// Gain: the smallest useful audio plug-in, written to be read. It scales its
// input by a gain given in decibels. Its pins, in the order Gain.xml lists
// them (a pin's index is its position in the document's <Audio> section, and
// the host addresses the pin by that index):
//
//   0 "Input"    audio in
//   1 "Gain dB"  float in, default 0
//   2 "Output"   audio out
//
// The base class, MpBase2, does the host-facing work: the interface tables,
// binding to the host, attaching buffers, and cutting each block at its
// events so that a value takes effect at the exact frame it was sent for.
// The plug-in only says what happens when pins change and how samples are
// computed.
#include <cmath>
#include <cstdint>

#include "ulma_audio/mp_base2.h"
#include "ulma_core/registration.h"

namespace {

class Gain final : public ulma::MpBase2 {
public:
    // The factory constructs the plug-in when the host asks for it. No host
    // is bound yet and no buffer is attached: register the pins, in document
    // order, and nothing else.
    Gain() {
        registerPin(input);
        registerPin(gainDb);
        registerPin(output);
    }

    // [audio thread, inside processBlock] Called once after the events of one
    // frame offset have been applied, when a control value or an input's
    // streaming state was among them; each pin's `updated` says whether it
    // changed. The host sends every control input's value and the audio
    // input's streaming state in the first block, so this runs before the
    // first sample is computed.
    void onPinsChanged() override {
        if (gainDb.updated) factor = std::pow(10.0f, gainDb.value / 20.0f);
        // A still input gives a still output. Saying so lets the host stop
        // calling the plug-in once the input has stopped.
        output.declareStreaming(input.streaming);
        chooseSubProcess(&Gain::scale);
    }

    // [audio thread, inside processBlock] The sub-process: computes `frames`
    // frames from blockPosition on. The buffers hold every frame of the
    // block; the input's samples are the host's, the output's are ours to
    // write.
    void scale(int32_t frames) {
        // A host that attached no buffers gets nothing rather than a crash.
        if (!input.buffer || !output.buffer) return;
        const float* in = input.buffer + blockPosition;
        float* out = output.buffer + blockPosition;
        for (int32_t i = 0; i < frames; ++i) out[i] = in[i] * factor;
    }

private:
    ulma::AudioInPin input;
    ulma::MpFloatInPin gainDb;
    ulma::AudioOutPin output;
    float factor = 1.0f;  // 10^(dB / 20), from "Gain dB"
};

}  // namespace

// At load, before the host can reach the factory: "Ulma Example Gain", the
// identifier Gain.xml gives, creates a Gain as the module's audio object.
ULMA_REGISTER_PLUGIN(Gain, u"Ulma Example Gain");
