// The core's peak of separate (not fused) multiplies and adds, per vector
// width: independent chains of multiplies and of adds, as many as the
// registers hold, enough of each to cover their latency.
#pragma once

#include <cstdint>

namespace tapwell_bench {

// Each runs `rounds` rounds and returns the multiply-adds done, counted per
// float lane (one multiply and one add each).
double multiplyAddPeak128(int64_t rounds);
// Needs AVX.
double multiplyAddPeak256(int64_t rounds);
// Needs AVX-512F.
double multiplyAddPeak512(int64_t rounds);

}  // namespace tapwell_bench
