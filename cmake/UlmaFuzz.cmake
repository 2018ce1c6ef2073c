# ULMA_FUZZ: every library of the tree instrumented for libFuzzer's coverage
# and built under AddressSanitizer and UndefinedBehaviorSanitizer; the
# targets in fuzz/ link libFuzzer's driver. Needs clang (Debian's clang-14
# with libclang-rt-14-dev).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ULMA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
endif()
if(ULMA_SANITIZE)
  message(FATAL_ERROR "ULMA_FUZZ brings its own sanitizers; leave ULMA_SANITIZE empty")
endif()
set(ULMA_BUILD_TESTS OFF CACHE BOOL "Build the tests" FORCE)
set(ULMA_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
# The sanitizers' runtime is the one C++ runtime, as under ULMA_SANITIZE.
set(ULMA_STATIC_CXX_RUNTIME OFF)
