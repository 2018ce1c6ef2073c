// @NAME@: passes its input through. Pins, in the order @NAME@.xml lists them:
//   0 "Input"   audio in
//   1 "Output"  audio out
// A new pin goes into the document and into the constructor, at the same
// place in both.
#include <cstdint>

#include "ulma_audio/mp_base2.h"
#include "ulma_core/registration.h"

namespace {

class @NAME@ final : public ulma::MpBase2 {
public:
    // Constructed by the factory; no host, no buffers yet.
    @NAME@() {
        registerPin(input);
        registerPin(output);
    }

    // [audio thread, inside processBlock] Pin values or streaming changed;
    // the first block brings every control value and the input's state.
    void onPinsChanged() override {
        output.declareStreaming(input.streaming);
        chooseSubProcess(&@NAME@::process);
    }

    // [audio thread, inside processBlock] Computes `frames` frames from
    // blockPosition on.
    void process(int32_t frames) {
        if (!input.buffer || !output.buffer) return;
        for (int32_t i = blockPosition; i < blockPosition + frames; ++i) output.buffer[i] = input.buffer[i];
    }

private:
    ulma::AudioInPin input;
    ulma::AudioOutPin output;
};

}  // namespace

ULMA_REGISTER_PLUGIN(@NAME@, u"@NAME@");
