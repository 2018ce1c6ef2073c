// What the tapwell tests share: the plain form of the convolution as their
// reference, and the choice of vector path.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tapwell/fir_convolution.h"

namespace tapwell_test {

// out[t] = k[0] * x[t - N], then + k[i] * x[t - N + i] in tap order, every
// product and sum rounded to float (this file is built with
// -ffp-contract=off), input before the first sample silent. One loop, nothing
// clever.
inline std::vector<float> referenceConvolution(const std::vector<float>& k, const std::vector<float>& x) {
    const std::ptrdiff_t taps = static_cast<std::ptrdiff_t>(k.size());
    auto sample = [&](std::ptrdiff_t t) { return t < 0 ? 0.0f : x[static_cast<std::size_t>(t)]; };
    std::vector<float> out(x.size());
    for (std::ptrdiff_t t = 0; t < static_cast<std::ptrdiff_t>(x.size()); ++t) {
        float sum = k[0] * sample(t - taps);
        for (std::ptrdiff_t i = 1; i < taps; ++i) sum = sum + k[static_cast<std::size_t>(i)] * sample(t - taps + i);
        out[static_cast<std::size_t>(t)] = sum;
    }
    return out;
}

// Histories laid out while it lives take `path` (check skipUnlessRunnable
// first: a path the processor does not run is not forced).
class PathGuard {
public:
    explicit PathGuard(tapwell::ConvolutionPath path) { tapwell::forceConvolutionPath(path); }
    ~PathGuard() { tapwell::chooseConvolutionPathBySize(); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;
};

inline bool runnable(tapwell::ConvolutionPath path) { return tapwell::convolutionPathSupported(path); }

// Why a test of `path` is skipped on this processor.
inline const char* missingUnit(tapwell::ConvolutionPath path) {
    return path == tapwell::ConvolutionPath::vector512 ? "skipped: no AVX-512" : "skipped: no AVX";
}

// Every path, the ones this processor does not run included (their tests skip).
inline const std::vector<tapwell::ConvolutionPath>& allPaths() {
    static const std::vector<tapwell::ConvolutionPath> paths{
        tapwell::ConvolutionPath::vector128, tapwell::ConvolutionPath::vector256, tapwell::ConvolutionPath::vector512};
    return paths;
}

inline std::string pathName(tapwell::ConvolutionPath path) {
    switch (path) {
        case tapwell::ConvolutionPath::vector128: return "v128";
        case tapwell::ConvolutionPath::vector256: return "v256";
        case tapwell::ConvolutionPath::vector512: return "v512";
    }
    return "unknown";
}

}  // namespace tapwell_test

namespace tapwell {
// Test output names the path instead of dumping its bytes.
inline void PrintTo(ConvolutionPath path, std::ostream* out) { *out << tapwell_test::pathName(path); }
}  // namespace tapwell
