// The two sinc filter plug-ins: a Hann-windowed sinc FIR, lowpass and
// highpass, redesigned whenever "Pitch kHz" or "Taps" changes.
#pragma once

#include <cstdint>
#include <vector>

#include "tapwell/fir_convolution.h"
#include "ulma_audio/mp_base2.h"

namespace tapwell {

// "Orvo Sinc Lowpass Filter". Pins, in index order: 0 "Signal" (audio in),
// 1 "Pitch kHz" (float, the cutoff in kilohertz), 2 "Taps" (int, the kernel
// length asked for), 3 "Output" (audio out). The output is the input delayed
// by N / 2 samples and filtered; the filter reports that delay to the host
// and lets the host put it to sleep once the output has fallen silent.
class SincFilterLpHp : public ulma::MpBase2 {
public:
    SincFilterLpHp();
    ~SincFilterLpHp() override;

    // [audio thread, between sub-blocks] After a group of pin events. A new
    // value of Taps or Pitch kHz redesigns the kernel and clears the history;
    // every call declares the output streaming and chooses convolveBlock
    // while the input streams, convolveBlockWithTail (with a fresh tail of
    // N + B samples) while it does not. A design that cannot finish (memory
    // runs out, or a host call throws) leaves the undesigned filter, which
    // writes silence.
    void onPinsChanged() override;

    // false here, true for the highpass: the only difference between the two.
    virtual bool isHighpass() const;

    // The sub-processes: filter `sampleFrames` samples from blockPosition on.
    // Any length is filtered, also one longer than the block size reported at
    // the design (in pieces, with the same bits). Before the first design the
    // output is silence. Without both buffers attached nothing is touched.
    void convolveBlock(int32_t sampleFrames);
    // convolveBlock, then counts down the tail after the input stopped: the
    // output is declared not streaming where the tail runs out. The count
    // stops at 0, so it stays in range however long the plug-in keeps running,
    // and an output declared streaming again after that is declared silent at
    // the start of the next sub-block.
    void convolveBlockWithTail(int32_t sampleFrames);

    // Design bounds. Taps beyond kMaxTaps (2^20, where memory sets the limit)
    // are clamped to it before the length rule (N = smallest multiple of 4
    // that is at least max(Taps, 1)). The latency reported is always N / 2 of
    // the kernel in use: 0 when the filter fell back to silence.
    static constexpr int32_t kMaxTaps = FirHistory::kMaxTaps;
    static int32_t kernelLength(int32_t taps) noexcept;

protected:
    ulma::AudioInPin signal;
    ulma::MpFloatInPin pitchKHz;
    ulma::MpIntInPin taps;
    ulma::AudioOutPin output;

    std::vector<float> kernel;  // N taps; empty until the first design
    FirHistory history;         // the last N inputs (or the next N outputs' partial sums); empty until the first design
    int32_t tailRemaining = 0;  // samples until the output is declared not streaming

private:
    // The Hann window of the last design, which depends on N alone: an
    // automated cutoff redesigns with the same N every few dozen frames, and
    // making the window again, one cosine per tap, would be half of the cost
    // of each redesign.
    std::vector<double> window_;

    void design();
    // Back to the undesigned filter, which writes silence and delays nothing.
    void fallBackToSilence() noexcept;
};

// "Orvo Sinc Highpass Filter": the lowpass kernel minus a unit impulse at the
// centre tap, so the output is the lowpass output minus the input delayed by
// N / 2 samples.
class SincFilterHp final : public SincFilterLpHp {
public:
    bool isHighpass() const override;
};

}  // namespace tapwell
