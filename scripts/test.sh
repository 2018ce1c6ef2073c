#!/usr/bin/env bash
# Sets everything up and runs every test, in four rounds:
#   build/       the Release build (scripts/setup.sh), every test, the sdk.*
#                ones among them: the build installed into a scratch prefix,
#                the examples and the template built outside the tree and run
#   build-asan/  every test again, the whole tree built under AddressSanitizer
#                and UndefinedBehaviorSanitizer (no benchmarks)
#   build-tsan/  the file pipeline's tests (process.* and patch.*) under
#                ThreadSanitizer, only the targets they need
#   build-windows/  the Windows build (the windows preset): the module DLLs
#                cross-built with mingw-w64, their tests under wine in a
#                throw-away prefix in that tree, and the test host built in
#                the Microsoft C++ ABI
# and last runs each fuzz target for a bounded time (scripts/fuzz.sh,
# build-fuzz/).
# Any sanitizer report fails its test. The other trees sit beside the build
# folder ($ULMA_BUILD_DIR-asan, -tsan, -windows and -fuzz when it is set).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ULMA_BUILD_DIR:-$here/build}
jobs=$(nproc)
"$here/scripts/setup.sh" "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 --parallel "$jobs"

# -O1 and line tables only: two thirds of the compile time of -O2 -g, and
# every report still names the file and line.
configure_sanitized() {
  cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DULMA_BUILD_BENCH=OFF "-DULMA_SANITIZE=$2"
}

# A report aborts the program, so that a tool run by a test cannot hide one
# behind the exit status its error case expects. The suppressions name only
# system libraries (see tests/sanitizers/*.supp). Options already in the
# environment come last and win.
suppressions=$here/tests/sanitizers
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="abort_on_error=1:halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# An interrupted job ends with _exit from its signal handler, by design,
# while a reader thread that has finished is not joined yet: no leak.
export TSAN_OPTIONS="abort_on_error=1:halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0:suppressions=$suppressions/tsan.supp:print_suppressions=0${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
ulimit -c 0  # aborts leave no core files

asan_dir=$build_dir-asan
configure_sanitized "$asan_dir" address,undefined
cmake --build "$asan_dir" --parallel "$jobs"
ctest --test-dir "$asan_dir" --output-on-failure --timeout 300 --parallel "$jobs"

tsan_dir=$build_dir-tsan
configure_sanitized "$tsan_dir" thread
cmake --build "$tsan_dir" --parallel "$jobs" \
  --target process_command_tests process_engine_tests process_file_job_tests patch_tests sanitizer_canary_host
ctest --test-dir "$tsan_dir" --output-on-failure --timeout 300 --parallel "$jobs" -R '^(process|patch|sanitizers)\.'

windows_dir=$build_dir-windows
cmake -S "$here" -B "$windows_dir" -G Ninja --toolchain "$here/cmake/toolchains/x86_64-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release
cmake --build "$windows_dir" --parallel "$jobs"
ctest --test-dir "$windows_dir" --output-on-failure --timeout 300 --parallel "$jobs"

# The libFuzzer targets in build-fuzz/ (clang, ASan, UBSan), each for a
# bounded time with a fixed seed from its corpus in fuzz/corpus/.
"$here/scripts/fuzz.sh" "${ULMA_FUZZ_SECONDS:-10}"
