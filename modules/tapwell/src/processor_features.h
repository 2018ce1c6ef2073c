// What the processor and the operating system let the kernels run: the one
// place that asks. ulma/compiler.h reads CPUID and, for the wider units, also
// XCR0 (xgetbv): AVX only where the system saves the YMM state, AVX-512F only
// where it also saves the opmask and all of the ZMM state.
#pragma once

#include "ulma/compiler.h"

namespace tapwell::processor {

struct VectorUnits {
    bool avx = false;      // 256-bit
    bool avx512f = false;  // 512-bit
};

inline VectorUnits detectVectorUnits() noexcept {
    VectorUnits units;
    units.avx = ulma::cpu::runsAvx();
    units.avx512f = units.avx && ulma::cpu::runsAvx512f();
    return units;
}

}  // namespace tapwell::processor
