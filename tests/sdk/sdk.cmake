# The SDK as an outsider takes it in, run by the sdk.* tests:
#   cmake -DSTEP=<step> [-D...] -P sdk.cmake
# Steps:
#   install         cmake --install of the build into PREFIX; every part in place,
#                   the man page (MAN_PAGE, when built) and the bash completion
#                   among them
#   build           the examples configured and built under SCRATCH/<WAY>, WAY
#                   installed (each example alone, finding PREFIX), subdirectory
#                   or fetchcontent (examples/CMakeLists.txt on this checkout)
#   gain            the gain example halves a file at -6.02 dB; its document is
#                   embedded byte for byte
#   text_view       `ovmhost render` of the text view has dark pixels
#   minimal_host    the minimal host's impulse response peaks at the latency the
#                   lowpass reports, 86 at its defaults
#   template        scripts/new-module.sh KIND, built against PREFIX, and its
#                   ctest (ovmhost info) passes
#   pkg_config      pkg-config's flags for "ulma" compile the minimal host
#   call            a module call that must stop the configure (CASE), with the
#                   message it must give
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nanswered ${result}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Configures (fresh) and builds one project, as an author would.
function(configure_and_build source binary)
  file(REMOVE_RECURSE "${binary}")
  run("${CMAKE_COMMAND}" -S "${source}" -B "${binary}" -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
      "-DCMAKE_CXX_COMPILER=${CXX}" ${ARGN})
  run("${CMAKE_COMMAND}" --build "${binary}" --parallel 2)
endfunction()

# Where each way puts what it built.
function(example_paths way)
  set(base "${SCRATCH}/${way}")
  if(way STREQUAL "installed")
    set(gain "${base}/gain/ovm/Gain.ovm" PARENT_SCOPE)
    set(text_view "${base}/text_view/ovm/TextView.ovm" PARENT_SCOPE)
    set(minimal_host "${base}/minimal_host/minimal_host" PARENT_SCOPE)
  else()
    set(gain "${base}/ovm/Gain.ovm" PARENT_SCOPE)
    set(text_view "${base}/ovm/TextView.ovm" PARENT_SCOPE)
    set(minimal_host "${base}/minimal_host/minimal_host" PARENT_SCOPE)
  endif()
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE "${PREFIX}")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}")
  foreach(part
      "${INCLUDEDIR}/ulma/abi.h" "${INCLUDEDIR}/ulma/audio_plugin.h" "${INCLUDEDIR}/ulma/graphics.h"
      "${LIBDIR}/cmake/Ulma/UlmaConfig.cmake" "${LIBDIR}/cmake/Ulma/UlmaConfigVersion.cmake"
      "${LIBDIR}/cmake/Ulma/UlmaModule.cmake" "${LIBDIR}/cmake/Ulma/UlmaTargets.cmake"
      "${LIBDIR}/cmake/Ulma/toolchains/x86_64-w64-mingw32.cmake" "${LIBDIR}/cmake/Ulma/toolchains/wine-run.sh"
      "${DATADIR}/ulma/framework/core/module.def"
      "${DATADIR}/ulma/framework/core/module.map" "${DATADIR}/ulma/framework/core/src/module_entry.cpp"
      "${DATADIR}/ulma/framework/core/include/ulma_core/registration.h"
      "${DATADIR}/ulma/framework/audio/src/mp_base2.cpp" "${DATADIR}/ulma/framework/audio/include/ulma_audio/mp_base2.h"
      "${DATADIR}/ulma/framework/gui/src/color.cpp" "${DATADIR}/ulma/framework/gui/include/ulma_gui/mp_gui_gfx_base.h"
      "${DATADIR}/pkgconfig/ulma.pc" "${BINDIR}/ovmhost" "${BINDIR}/ovmhost-draw"
      "${DATADIR}/bash-completion/completions/ovmhost")
    if(NOT EXISTS "${PREFIX}/${part}")
      message(FATAL_ERROR "cmake --install left out ${part}")
    endif()
  endforeach()
  if(MAN_PAGE)
    file(READ "${MAN_PAGE}" built)
    if(NOT EXISTS "${PREFIX}/${MANDIR}/man1/ovmhost.1")
      message(FATAL_ERROR "cmake --install left out ${MANDIR}/man1/ovmhost.1")
    endif()
    file(READ "${PREFIX}/${MANDIR}/man1/ovmhost.1" installed)
    if(NOT installed STREQUAL built)
      message(FATAL_ERROR "the installed ovmhost.1 is not the one built at ${MAN_PAGE}")
    endif()
  endif()

elseif(STEP STREQUAL "build")
  if(WAY STREQUAL "installed")
    foreach(example gain text_view minimal_host)
      configure_and_build("${SOURCE_DIR}/examples/${example}" "${SCRATCH}/installed/${example}"
        "-DCMAKE_PREFIX_PATH=${PREFIX}")
    endforeach()
  elseif(WAY STREQUAL "subdirectory")
    configure_and_build("${SOURCE_DIR}/examples" "${SCRATCH}/subdirectory")
  elseif(WAY STREQUAL "fetchcontent")
    configure_and_build("${SOURCE_DIR}/examples" "${SCRATCH}/fetchcontent"
      -DULMA_EXAMPLES_FETCH=ON "-DFETCHCONTENT_SOURCE_DIR_ULMA=${SOURCE_DIR}" -DFETCHCONTENT_FULLY_DISCONNECTED=ON)
  else()
    message(FATAL_ERROR "WAY is installed, subdirectory or fetchcontent, not \"${WAY}\"")
  endif()

elseif(STEP STREQUAL "gain")
  example_paths(${WAY})
  set(work "${SCRATCH}/${WAY}-gain")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  run("${OBJCOPY}" "--dump-section=.ULMXML.1.1033=${work}/Gain.xml" "${gain}" "${work}/copy.ovm")
  run("${CMAKE_COMMAND}" -E compare_files "${work}/Gain.xml" "${SOURCE_DIR}/examples/gain/Gain.xml")
  run("${CHECK}" sine "${work}/in.wav")
  run("${OVMHOST}" process "${gain}" --plugin "Ulma Example Gain" --set "Gain dB=-6.02" "${work}/in.wav" "${work}/out.wav")
  run("${CHECK}" halved "${work}/in.wav" "${work}/out.wav")
  message(STATUS "${run_output}")

elseif(STEP STREQUAL "text_view")
  example_paths(${WAY})
  set(work "${SCRATCH}/${WAY}-text_view")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  file(WRITE "${work}/text.txt" "Text from the host, drawn by the view")
  run("${OVMHOST}" render "${text_view}" --plugin "Ulma Example Text View" --cables "${work}/text.txt"
      --size 400x100 -o "${work}/text_view.png")
  run("${CHECK}" dark "${work}/text_view.png" 200)
  message(STATUS "${run_output}")

elseif(STEP STREQUAL "minimal_host")
  example_paths(${WAY})
  run("${minimal_host}" "${TAPWELL}")
  message(STATUS "${run_output}")
  if(NOT run_output MATCHES "peaks at frame ([0-9]+) .*reported latency ([0-9]+) frames")
    message(FATAL_ERROR "the minimal host printed no peak and latency")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL 86 OR NOT CMAKE_MATCH_2 EQUAL 86)
    message(FATAL_ERROR "peak at ${CMAKE_MATCH_1} and latency ${CMAKE_MATCH_2}; both must be 86")
  endif()

elseif(STEP STREQUAL "template")
  set(project "${SCRATCH}/template-${KIND}")
  file(REMOVE_RECURSE "${project}")
  run("${SOURCE_DIR}/scripts/new-module.sh" "Fresh${KIND}" "${KIND}" "${project}")
  configure_and_build("${project}" "${project}/build" "-DCMAKE_PREFIX_PATH=${PREFIX}")
  run("${CTEST}" --test-dir "${project}/build" --output-on-failure)
  if(NOT run_output MATCHES "100% tests passed")
    message(FATAL_ERROR "the new module's ctest ran no test:\n${run_output}")
  endif()

elseif(STEP STREQUAL "pkg_config")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${PREFIX}/${DATADIR}/pkgconfig"
                          "${PKG_CONFIG}" --cflags ulma
                  RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags ulma answered ${result}: ${err}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("${CXX}" -std=c++17 -fsyntax-only -Wall -Wextra -Werror ${flags} "${SOURCE_DIR}/examples/minimal_host/minimal_host.cpp")

elseif(STEP STREQUAL "call")
  set(project "${SCRATCH}/call-${CASE}")
  file(REMOVE_RECURSE "${project}")
  set(languages CXX)
  set(document "DOCUMENT m.xml")
  set(sources "SOURCES m.cpp")
  set(extra "")
  if(CASE STREQUAL "WithoutADocument")
    set(document "")
    set(expect "DOCUMENT <xml> is missing")
  elseif(CASE STREQUAL "OnAMissingDocumentFile")
    set(document "DOCUMENT elsewhere.xml")
    set(expect "the document .*/elsewhere.xml is not a file")
  elseif(CASE STREQUAL "WithoutSources")
    set(sources "")
    set(expect "SOURCES is missing")
  elseif(CASE STREQUAL "OnAnUnknownArgument")
    set(sources "SOURCE m.cpp")
    set(expect "unknown arguments: SOURCE;m.cpp")
  elseif(CASE STREQUAL "WithoutCxx")
    set(languages C)
    set(expect "enable CXX")
  elseif(CASE STREQUAL "OnALibraryOfTwoModules")
    set(extra "add_library(shared_code STATIC m.cpp)\nulma_add_gui_module(first DOCUMENT m.xml SOURCES m.cpp LIBRARIES shared_code)\n")
    set(sources "SOURCES m.cpp LIBRARIES shared_code")
    set(expect "shared_code is built against the framework of first already")
  else()
    message(FATAL_ERROR "no CASE \"${CASE}\"")
  endif()
  set(call "ulma_add_audio_module(m ${document} ${sources})")
  file(WRITE "${project}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\nproject(call LANGUAGES ${languages})\n"
    "find_package(Ulma CONFIG REQUIRED)\n${extra}${call}\n")
  file(WRITE "${project}/m.xml" "<PluginList/>\n")
  file(WRITE "${project}/m.cpp" "\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build" -G "${GENERATOR}"
                          "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${err}")
  if(result EQUAL 0)
    message(FATAL_ERROR "the configure went through; it must stop with \"${expect}\"")
  endif()
  if(NOT said MATCHES "${expect}")
    message(FATAL_ERROR "the configure stopped, but without \"${expect}\":\n${err}")
  endif()

else()
  message(FATAL_ERROR "no STEP \"${STEP}\"")
endif()
