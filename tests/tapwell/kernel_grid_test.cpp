// Over the whole grid of designs, the lowpass's impulse response is the
// reference's bit for bit: the kernel the plug-in designs is the one the
// reference computes with this build's sin and cos. Built for Linux against
// tapwell_core and for Windows against the DLL, so a count of the taps that
// differ between the two references is a count of what differs between the
// two builds of the module.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "filter_rig.h"
#include "kernel_grid.h"
#include "sinc_reference.h"

namespace tapwell_test {
namespace {

TEST(KernelGrid, EveryLowpassImpulseResponseIsTheReferenceBitForBit) {
    int designs = 0;
    for (const GridDesign& d : kernelGrid()) {
        RigConfig config;
        config.sampleRate = d.rate;
        config.blockSize = 256;
        Rig rig(config);
        rig.design(d.taps, d.kHz);
        const int32_t n = process_test::kernelLength(d.taps);
        std::vector<float> impulse(static_cast<std::size_t>(n) + 1, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<float> response = rig.run(impulse);
        const std::vector<float> expected = process_test::convolveRaw(
            process_test::sincKernel({d.taps, d.kHz, d.rate, false}), impulse, static_cast<int64_t>(impulse.size()));
        std::size_t differing = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (std::bit_cast<uint32_t>(expected[i]) != std::bit_cast<uint32_t>(response[i])) ++differing;
        EXPECT_EQ(differing, 0u) << d.kHz << " kHz, " << d.taps << " taps, " << d.rate << " Hz";
        ++designs;
    }
    EXPECT_EQ(designs, 405);
}

}  // namespace
}  // namespace tapwell_test
