// What the processor and the operating system let the kernels run: the one
// place that asks. The compiler's built-ins read CPUID and, for the wider
// units, also XCR0 (xgetbv): AVX only where the system saves the YMM state,
// AVX-512F only where it also saves the opmask and all of the ZMM state (GCC
// checks both since version 8; checked in the libgcc of GCC 12).
#pragma once

namespace tapwell::processor {

struct VectorUnits {
    bool avx = false;      // 256-bit
    bool avx512f = false;  // 512-bit
};

inline VectorUnits detectVectorUnits() noexcept {
    __builtin_cpu_init();
    VectorUnits units;
    units.avx = __builtin_cpu_supports("avx");
    units.avx512f = units.avx && __builtin_cpu_supports("avx512f");
    return units;
}

}  // namespace tapwell::processor
