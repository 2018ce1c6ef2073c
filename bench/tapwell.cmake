# bench_convolution: the sinc filters' convolution against the per-tap loop,
# VOLK's dot product and the core's multiply-add peak, and the filter
# plug-in's processBlock against the bare convolution, in one run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VOLK REQUIRED IMPORTED_TARGET volk)

add_executable(bench_convolution
  ${CMAKE_CURRENT_LIST_DIR}/convolution_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convolution_literal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convolution_peak_128.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convolution_peak_256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convolution_peak_512.cpp)
# The baseline and the peak are built like the module: no contracted
# multiply-adds, so every figure counts separate multiplies and adds.
target_compile_options(bench_convolution PRIVATE -ffp-contract=off)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/convolution_peak_256.cpp
  PROPERTIES COMPILE_OPTIONS "-mavx;-mno-fma")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/convolution_peak_512.cpp
  PROPERTIES COMPILE_OPTIONS "-mavx512f;-mno-fma")
target_link_libraries(bench_convolution PRIVATE tapwell_core ovmhost_audio benchmark::benchmark PkgConfig::VOLK)
