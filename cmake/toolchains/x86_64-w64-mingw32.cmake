# Windows x64 from Linux with Debian's mingw-w64 (GCC, the win32 thread
# model): the modules become PE32+ DLLs. Programs built here run under wine
# (wine-run.sh beside this file), so CTest runs the Windows tests too.
#
#   cmake --preset windows        or
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
# An installed SDK carries this file in lib/cmake/Ulma/toolchains, for a
# module of one's own:
#   cmake -S my_module -B build --toolchain <prefix>/lib/cmake/Ulma/toolchains/x86_64-w64-mingw32.cmake \
#         -DCMAKE_PREFIX_PATH=<prefix>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ULMA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ULMA_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ULMA_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${ULMA_MINGW_TRIPLET}-windres)

# Headers and libraries from the cross environment only; programs from the
# build machine; packages from either, so that an installed SDK is found
# wherever CMAKE_PREFIX_PATH puts it.
set(CMAKE_FIND_ROOT_PATH /usr/${ULMA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
