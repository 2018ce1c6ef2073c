# A module of one's own, built for Windows from the installed SDK with the
# same module call as on Linux: the examples' gain and text view, configured
# with the toolchain file the install carries, become DLLs like the shipped
# ones.
#   cmake -DBUILD_DIR=<this build> -DSOURCE_DIR=<checkout> -DSCRATCH=<folder> -DLIBDIR=<lib>
#         -DGENERATOR=<generator> -DMAKE_PROGRAM=<ninja> -DOBJDUMP=<objdump>
#         -DDOCUMENT_CHECK=<dll_document_check> -P third_party.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nanswered ${result}\n${out}${err}")
  endif()
endfunction()

set(prefix "${SCRATCH}/prefix")
file(REMOVE_RECURSE "${SCRATCH}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
set(toolchain "${prefix}/${LIBDIR}/cmake/Ulma/toolchains/x86_64-w64-mingw32.cmake")

foreach(example gain:Gain text_view:TextView)
  string(REPLACE ":" ";" parts "${example}")
  list(GET parts 0 folder)
  list(GET parts 1 name)
  set(binary "${SCRATCH}/${folder}")
  run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/${folder}" -B "${binary}" -G "${GENERATOR}"
      "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" --toolchain "${toolchain}" "-DCMAKE_PREFIX_PATH=${prefix}"
      -DCMAKE_BUILD_TYPE=Release)
  run("${CMAKE_COMMAND}" --build "${binary}" --parallel 2)
  set(dll "${binary}/ovm/${name}.ovm")
  foreach(part image imports exports)
    run("${CMAKE_COMMAND}" "-DMODULE=${dll}" "-DOBJDUMP=${OBJDUMP}" -DPART=${part}
        -P "${CMAKE_CURRENT_LIST_DIR}/check_dll.cmake")
  endforeach()
  run("${DOCUMENT_CHECK}" "${dll}" "${SOURCE_DIR}/examples/${folder}/${name}.xml" 1)
endforeach()
