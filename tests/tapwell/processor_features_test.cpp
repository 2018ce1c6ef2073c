// The kernels' choice of vector unit reads CPUID and XCR0 through
// ulma/compiler.h; on GCC it must agree with GCC's own checks, which test
// the same bits (and the operating system's saved state) in libgcc.
#include <gtest/gtest.h>

#include "processor_features.h"
#include "tapwell/fir_convolution.h"

namespace {

TEST(ProcessorFeatures, AgreeWithGccsOwnChecks) {
    __builtin_cpu_init();
    const tapwell::processor::VectorUnits units = tapwell::processor::detectVectorUnits();
    EXPECT_EQ(units.avx, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(units.avx512f, __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx512f"));
}

TEST(ProcessorFeatures, SseStateIsAlwaysKeptWhereAvxRuns) {
    if (!tapwell::processor::detectVectorUnits().avx) GTEST_SKIP() << "this processor has no AVX";
    EXPECT_EQ(ulma::cpu::extendedControlRegister0() & 0x3, 0x3u) << "x87 and SSE state in XCR0";
    EXPECT_GE(ulma::cpu::cpuid(0, 0).eax, 1u) << "the highest standard leaf";
}

}  // namespace
