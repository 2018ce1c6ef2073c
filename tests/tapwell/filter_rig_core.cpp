// The rig's filters as tapwell_core builds them: created by the creation
// functions the module registers.
#include "filter_rig.h"

#include <gtest/gtest.h>

#include "tapwell/sinc_filter.h"
#include "ulma_core/registration.h"

namespace tapwell_test {

ulma::IMpUnknown* createFilter(Filter filter) {
    return filter == Filter::lowpass ? ulma::createPluginObject<tapwell::SincFilterLpHp>()
                                     : ulma::createPluginObject<tapwell::SincFilterHp>();
}

// One sample more than the kernel length is run because the response lags by one: for n = 4, k[3]
// comes from response[1] and k[0] from response[4], while response[0] is not used.
std::vector<float> measuredKernel(const RigConfig& config, int32_t taps, float kHz) {
    const int32_t n = tapwell::SincFilterLpHp::kernelLength(taps);
    Rig rig(config);
    rig.design(taps, kHz);
    std::vector<float> impulse(static_cast<std::size_t>(n) + 1, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> response = rig.run(impulse);
    // A latency never reported becomes -1, which cannot equal n / 2, so it fails the check too.
    EXPECT_EQ(n / 2, rig.host.latency().value_or(-1));
    std::vector<float> k(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) k[static_cast<std::size_t>(i)] = response[static_cast<std::size_t>(n - i)];
    return k;
}

}  // namespace tapwell_test
