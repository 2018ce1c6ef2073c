// The designs over which the kernel's taps are compared between builds:
// every cutoff with every tap count at every sample rate. The kernel calls
// the platform's sin and cos, so a build against another C runtime (the
// Windows DLL's mingw-w64 runtime against glibc) may round some taps
// differently.
#pragma once

#include <cstdint>
#include <vector>

namespace tapwell_test {

struct GridDesign {
    float kHz;
    int32_t taps;
    float rate;
};

// 9 cutoffs, 9 tap counts (either storage layout, odd and even, the
// document's range and beyond it), 5 rates: 405 designs, 280 980 taps.
inline std::vector<GridDesign> kernelGrid() {
    const float cutoffs[] = {0.02f, 0.1f, 0.5f, 1.0f, 2.5f, 5.0f, 10.0f, 15.0f, 20.0f};
    const int32_t taps[] = {7, 31, 64, 101, 171, 255, 512, 1000, 4096};
    const float rates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    std::vector<GridDesign> grid;
    for (const float rate : rates)
        for (const int32_t t : taps)
            for (const float kHz : cutoffs) grid.push_back({kHz, t, rate});
    return grid;
}

}  // namespace tapwell_test
