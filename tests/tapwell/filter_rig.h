// Drives one sinc filter the way a host does: created through its creation
// function (createFilter below), bound to the host's audio object, given
// 64-byte aligned buffers (at a chosen offset), and run block by block
// through its IMpPlugin2 table with the events that fall into each block.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "ovmhost/audio_host.h"
#include "ulma/audio_plugin.h"

namespace tapwell_test {

enum class Filter { lowpass, highpass };
inline void PrintTo(Filter filter, std::ostream* out) { *out << (filter == Filter::lowpass ? "lowpass" : "highpass"); }

struct RigConfig {
    Filter filter = Filter::lowpass;
    float sampleRate = 44100.0f;
    int32_t blockSize = 64;       // what the host reports
    int32_t framesPerBlock = 0;   // what it passes to each processBlock; 0: blockSize (64 if that is 0)
    bool latency = true;          // whether the host has the latency interface
    std::size_t inputOffset = 0;  // floats past a 64-byte boundary
    std::size_t outputOffset = 0;
    ulma::IMpUnknown* (*create)() = nullptr;  // instead of the filter's own creation function
};

class Rig {
public:
    static constexpr int32_t kSignal = 0, kPitch = 1, kTaps = 2, kOutput = 3;

    explicit Rig(const RigConfig& config = {});
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Events at absolute sample times, each delivered in the block that holds
    // it, in the order given among equal times.
    void taps(int64_t at, int32_t value);
    void pitch(int64_t at, float kHz);
    void streaming(int64_t at, bool on);
    void cut(int64_t at);  // a kind no pin knows: only cuts the block
    void announce(int64_t at);  // the plug-in announces its outputs
    // Taps and Pitch kHz at 0, then the input streaming.
    void design(int32_t taps, float kHz);

    // Runs `input` on from where the last run stopped, in blocks of
    // framesPerBlock, and returns the output. Every block checks that the
    // input buffer is unchanged and that nothing is written behind the block
    // beyond the room the description asks for (three samples, not past the
    // next 16-byte boundary), and that every report lands inside the block.
    std::vector<float> run(const std::vector<float>& input);

    struct StreamingReport {
        int64_t at;
        bool streaming;
    };
    // What the host saw, in absolute samples.
    std::vector<StreamingReport> outputReports;
    std::vector<int64_t> sleepBlocks;  // start of every block in which sleep was asked

    ovmhost::AudioHost host;
    ulma::IMpPlugin2* plugin = nullptr;
    // Called with true right before and false right after each processBlock.
    void (*aroundProcess)(bool entering) = nullptr;

private:
    struct Timed {
        int64_t at;
        int32_t kind;
        int32_t pin;
        uint8_t bytes[4];
    };
    void add(int64_t at, int32_t kind, int32_t pin, const void* value);

    RigConfig config_;
    int32_t frames_;
    std::vector<Timed> events_;
    std::vector<float> inStore_, outStore_;
    float* in_ = nullptr;
    float* out_ = nullptr;
    int64_t processed_ = 0;
};

// A new filter with one reference, as its IMpPlugin2 table: what a Rig
// drives unless its config names another creation. Each test program
// defines it: filter_rig_core.cpp with tapwell_core's own creation
// functions, the Windows tests through a DLL's factory.
ulma::IMpUnknown* createFilter(Filter filter);

// The kernel of a freshly designed filter, read from its impulse response:
// out[m] = k[N - m] for an impulse at 0. Also checks the reported latency N / 2.
std::vector<float> measuredKernel(const RigConfig& config, int32_t taps, float kHz);

}  // namespace tapwell_test
