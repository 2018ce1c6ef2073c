# Every compiler-specific spelling lives in ulma/compiler.h: no other source
# of the framework, the modules, the examples or the new-module template
# names a GCC, Clang or Microsoft extension or asks which compiler it is.
#   cmake -DSOURCE_DIR=<checkout> -P check_compiler_spellings.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed "framework/core/abi/ulma/compiler.h")
set(spellings
  "__attribute__" "__declspec" "__builtin_" "__asm" "asm(" "asm volatile" "__volatile__"
  "#pragma GCC" "#pragma clang" "#pragma warning" "#pragma intrinsic" "_Pragma"
  "__GNUC__" "__clang__" "_MSC_VER" "__cpuid" "_xgetbv" "_ReadWriteBarrier" "__forceinline" "__restrict"
  "<cpuid.h>" "<intrin.h>" ".incbin")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/framework/*.h" "${SOURCE_DIR}/framework/*.cpp"
  "${SOURCE_DIR}/modules/*.h" "${SOURCE_DIR}/modules/*.cpp"
  "${SOURCE_DIR}/examples/*.h" "${SOURCE_DIR}/examples/*.cpp"
  "${SOURCE_DIR}/scripts/template/*.h" "${SOURCE_DIR}/scripts/template/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}")
endif()
set(found)
foreach(source IN LISTS sources)
  if(source IN_LIST allowed)
    continue()
  endif()
  # One list element per line: the characters that a CMake list treats
  # specially become others that no spelling contains.
  file(READ "${SOURCE_DIR}/${source}" text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    foreach(spelling IN LISTS spellings)
      string(FIND "${line}" "${spelling}" at)
      if(at GREATER_EQUAL 0)
        list(APPEND found "${source}:${number}: ${spelling}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "compiler-specific spellings outside ulma/compiler.h:\n  ${listed}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources spell nothing compiler-specific")
