# bench_startup_floor: the least a host can do that reads and writes with
# libsndfile and loads the module in a process of its own, in plain C, for
# compare_startup.sh to set beside ovmhost and sox.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLOOR_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_executable(bench_startup_floor ${CMAKE_CURRENT_LIST_DIR}/startup_floor.c)
target_link_libraries(bench_startup_floor PRIVATE PkgConfig::FLOOR_SNDFILE ${CMAKE_DL_LIBS})
