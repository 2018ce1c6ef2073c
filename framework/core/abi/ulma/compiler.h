// Every compiler-specific spelling the SDK uses, for GCC and Clang (mingw-w64's
// GCC among them) and for Microsoft's compiler, side by side. Everything
// else in the ABI headers, the framework and the modules is standard C++.
//
// A compiler that defines _MSC_VER takes the Microsoft spellings; so does
// Clang in its MSVC mode (--target=x86_64-pc-windows-msvc), which is how
// they are checked on Linux.
#pragma once

#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>  // __cpuidex, _xgetbv, _ReadWriteBarrier
#elif defined(__GNUC__)
#include <cpuid.h>  // __get_cpuid_max, __cpuid_count
#else
#error "ulma/compiler.h has spellings for GCC, Clang and Microsoft's compiler only"
#endif

// --- Calling convention and export -------------------------------------------

// Marks every interface operation and the entry point. x86-64 has a single
// calling convention per platform; 32-bit Windows needs __stdcall, which
// both compiler families spell the same.
#if defined(_WIN32) && !defined(_WIN64)
#define ULMA_CALL __stdcall
#else
#define ULMA_CALL
#endif

// The module's one exported function, with C linkage so its name stays
// undecorated. A DLL exports what is marked dllexport (both families spell
// it the same); an ELF module is built with hidden visibility
// (-fvisibility=hidden), and this gives the entry default visibility.
#if defined(_WIN32)
#define ULMA_EXPORT extern "C" __declspec(dllexport)
#elif defined(__GNUC__)
#define ULMA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// --- Optimisation --------------------------------------------------------------

// ULMA_OPTIMIZATION_BARRIER(value): the compiler carries nothing it knows
// about `value` (a pointer or integer variable) across this point, so loads
// through it are made again after it rather than reused. GCC and Clang forget
// the variable's contents alone. Microsoft's compiler has no statement for
// one variable and gets a compiler barrier: no memory access moves across it
// and none read before it is reused after it.
#if defined(_MSC_VER)
#define ULMA_OPTIMIZATION_BARRIER(value) ((void)(value), _ReadWriteBarrier())
#else
#define ULMA_OPTIMIZATION_BARRIER(value) __asm__("" : "+r"(value))
#endif

// ULMA_VECTOR_BARRIER(value), ULMA_VECTOR_BARRIER_PAIR(a, b): as above for
// vector variables, which stay in vector registers; a pair ties two values to
// one point, so a chain of pairs keeps independent computations in the order
// of the source. GCC and Clang only; Microsoft's compiler schedules them as
// it likes. The values, and so the bits, are the same either way.
#if defined(_MSC_VER)
#define ULMA_VECTOR_BARRIER(value) ((void)(value))
#define ULMA_VECTOR_BARRIER_PAIR(a, b) ((void)(a), (void)(b))
#else
#define ULMA_VECTOR_BARRIER(value) __asm__("" : "+v"(value))
#define ULMA_VECTOR_BARRIER_PAIR(a, b) __asm__("" : "+v"(a), "+v"(b))
#endif

// An inline function the compiler must inline, whatever its own estimate.
#if defined(_MSC_VER)
#define ULMA_ALWAYS_INLINE __forceinline
#else
#define ULMA_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

// A function the compiler must not inline: one whose callers stay lean when
// its work, and the registers it needs, stay out of them.
#if defined(_MSC_VER)
#define ULMA_NEVER_INLINE __declspec(noinline)
#else
#define ULMA_NEVER_INLINE __attribute__((noinline))
#endif

// ULMA_UNROLL(n) before a loop: unroll it n times (a hint; Microsoft's
// compiler has none and decides alone).
#define ULMA_PRAGMA_(text) _Pragma(#text)
#if defined(_MSC_VER)
#define ULMA_UNROLL(n)
#elif defined(__clang__)
#define ULMA_UNROLL(n) ULMA_PRAGMA_(unroll n)
#else
#define ULMA_UNROLL(n) ULMA_PRAGMA_(GCC unroll n)
#endif

// --- The compiler's name ---------------------------------------------------------

// What a factory's build information names: "<name> V<version>".
#if defined(__clang__)
#define ULMA_COMPILER_NAME "Clang Compiler"
#define ULMA_COMPILER_VERSION (__clang_major__ * 10000L + __clang_minor__ * 100L + __clang_patchlevel__)
#elif defined(__GNUC__)
#define ULMA_COMPILER_NAME "GNU Compiler"
#define ULMA_COMPILER_VERSION (__GNUC__ * 10000L + __GNUC_MINOR__ * 100L + __GNUC_PATCHLEVEL__)
#else
#define ULMA_COMPILER_NAME "MS Compiler"
#define ULMA_COMPILER_VERSION (_MSC_VER + 0L)
#endif

// --- Processor features --------------------------------------------------------

namespace ulma::cpu {

struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};

// The cpuid instruction for `leaf` and `subleaf`; zeros for a leaf beyond
// the processor's highest one.
inline CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf) noexcept {
    CpuidRegisters r{0, 0, 0, 0};
#if defined(_MSC_VER)
    int regs[4];
    __cpuidex(regs, 0, 0);
    if (static_cast<uint32_t>(regs[0]) < leaf) return r;
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]), static_cast<uint32_t>(regs[2]),
         static_cast<uint32_t>(regs[3])};
#else
    // An int in Clang's header, unsigned in GCC's.
    if (static_cast<uint32_t>(__get_cpuid_max(0, nullptr)) < leaf) return r;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    r = {a, b, c, d};
#endif
    return r;
}

// The register XCR0: which register states the operating system saves on a
// thread switch. Only valid where cpuid leaf 1 reports OSXSAVE.
inline uint64_t extendedControlRegister0() noexcept {
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    // Spelt as the instruction: GCC's _xgetbv needs -mxsave for the whole file.
    uint32_t low = 0, high = 0;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
    return (uint64_t{high} << 32) | low;
#endif
}

// The processor runs AVX and the operating system keeps the 256-bit
// registers (the SSE and AVX states in XCR0): code built for AVX may run.
inline bool runsAvx() noexcept {
    constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
    const CpuidRegisters one = cpuid(1, 0);
    if ((one.ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    constexpr uint64_t kSseAvxState = 0x6;
    return (extendedControlRegister0() & kSseAvxState) == kSseAvxState;
}

// As runsAvx, for AVX-512 Foundation: the processor has it and the operating
// system keeps the mask registers and all 512 bits of the 32 vector
// registers as well.
inline bool runsAvx512f() noexcept {
    if (!runsAvx()) return false;
    constexpr uint32_t kAvx512f = 1u << 16;
    if ((cpuid(7, 0).ebx & kAvx512f) == 0) return false;
    constexpr uint64_t kAvx512State = 0xE6;  // SSE, AVX, opmask, upper ZMM0-15, ZMM16-31
    return (extendedControlRegister0() & kAvx512State) == kAvx512State;
}

}  // namespace ulma::cpu
