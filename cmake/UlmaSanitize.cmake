# ULMA_SANITIZE: sanitizers the whole tree is built under, every library,
# module file, test and tool alike, so instrumented code never calls into
# uninstrumented project code. "address,undefined" or "thread" (the two
# cannot share a process); empty for none.
set(ULMA_SANITIZE "" CACHE STRING "Sanitizers for the whole tree: address, undefined, address,undefined or thread")

set(ULMA_SANITIZE_ADDRESS OFF)
set(ULMA_SANITIZE_UNDEFINED OFF)
set(ULMA_SANITIZE_THREAD OFF)
set(ULMA_SANITIZER_RUNTIMES)
if(ULMA_SANITIZE)
  string(REPLACE "," ";" sanitizers "${ULMA_SANITIZE}")
  foreach(sanitizer IN LISTS sanitizers)
    if(sanitizer STREQUAL "address")
      set(ULMA_SANITIZE_ADDRESS ON)
      list(APPEND ULMA_SANITIZER_RUNTIMES libasan)
    elseif(sanitizer STREQUAL "undefined")
      set(ULMA_SANITIZE_UNDEFINED ON)
      list(APPEND ULMA_SANITIZER_RUNTIMES libubsan)
    elseif(sanitizer STREQUAL "thread")
      set(ULMA_SANITIZE_THREAD ON)
      list(APPEND ULMA_SANITIZER_RUNTIMES libtsan)
    else()
      message(FATAL_ERROR "ULMA_SANITIZE: unknown sanitizer '${sanitizer}' (address, undefined or thread)")
    endif()
  endforeach()
  if(ULMA_SANITIZE_THREAD AND ULMA_SANITIZE_ADDRESS)
    message(FATAL_ERROR "ULMA_SANITIZE: thread and address cannot be combined")
  endif()

  set(sanitize "${ULMA_SANITIZE}")
  if(ULMA_SANITIZE_UNDEFINED)
    # g++ leaves this one out of "undefined"; a sample or control value too
    # large for the integer it is converted to is undefined all the same.
    string(APPEND sanitize ",float-cast-overflow")
  endif()
  set(flags "-fsanitize=${sanitize}" -fno-omit-frame-pointer)
  if(ULMA_SANITIZE_UNDEFINED)
    # Undefined behaviour stops the program, so a test cannot pass over it.
    list(APPEND flags -fno-sanitize-recover=undefined,float-cast-overflow)
  endif()
  # The instrumentation makes g++ warn of uninitialised values in the
  # standard headers (std::function inside std::regex) that are not there;
  # the plain build keeps the warning.
  list(APPEND flags -Wno-maybe-uninitialized)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${flags}>")
  # g++ links the runtimes dynamically into executables and module files
  # alike, so one copy serves the host and every module it loads, and a
  # module's references to the runtime satisfy -z defs.
  add_link_options("-fsanitize=${sanitize}")
  # For the same reason no program or module carries a C++ runtime of its
  # own, whose allocations the sanitizer would not see.
  set(ULMA_STATIC_CXX_RUNTIME OFF)
endif()
