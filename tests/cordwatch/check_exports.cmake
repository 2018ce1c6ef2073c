# A module file exports MP_GetFactory alone and needs nothing beyond the C
# runtime: it carries its own C++ one. Run with -DMODULE=<file> -DNM=<nm>
# -DREADELF=<readelf>; a tree built under ULMA_SANITIZE adds
# -DSANITIZER_RUNTIMES=libasan|libubsan, the runtimes its modules link
# besides, with the C++ runtime they then share with the host.
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND exported "${name}")
endforeach()
if(NOT exported STREQUAL "MP_GetFactory")
  message(FATAL_ERROR "${MODULE} exports [${exported}], expected only MP_GetFactory")
endif()

execute_process(COMMAND "${READELF}" -d "${MODULE}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} failed on ${MODULE}")
endif()
set(runtime "libc|libm|ld-linux-x86-64")
if(SANITIZER_RUNTIMES)
  string(APPEND runtime "|libstdc\\+\\+|libgcc_s|${SANITIZER_RUNTIMES}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" library "${entry}")
  if(NOT library MATCHES "^(${runtime})\\.so\\.[0-9]+$")
    message(FATAL_ERROR "${MODULE} needs ${library}, beyond the C runtime")
  endif()
endforeach()
