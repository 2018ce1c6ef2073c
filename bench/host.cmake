# bench_host: `ovmhost process`'s whole path (libsndfile reading and
# writing, the engine, the plug-in through its tables) against the filter's
# convolution alone, a bare processBlock loop on memory buffers, at the same
# block size, in one run; and the graph engine's cost per block at 1, 32 and
# 256 frames against the plug-in alone. compare_sox.sh times the ovmhost binary against sox.
add_executable(bench_host ${CMAKE_CURRENT_LIST_DIR}/host_process_bench.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# libsndfile itself for the input the benchmark writes; the host library
# loads its own use of it when first needed.
target_link_libraries(bench_host PRIVATE ovmhost_process PkgConfig::BENCH_SNDFILE benchmark::benchmark)
target_compile_definitions(bench_host PRIVATE "ULMA_TAPWELL_MODULE=\"$<TARGET_FILE:tapwell_module>\"")
add_dependencies(bench_host tapwell_module)
