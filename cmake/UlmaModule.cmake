# Building module files: one call per module.
#
#   ulma_add_audio_module(<target> DOCUMENT <xml> SOURCES <files>...
#                         [NAME <file name>] [LIBRARIES <libraries>...])
#   ulma_add_gui_module(<target> DOCUMENT <xml> SOURCES <files>...
#                       [NAME <file name>] [LIBRARIES <libraries>...])
#
# builds <NAME>.ovm (NAME defaults to <target>) into ULMA_MODULE_DIR, or
# ${CMAKE_BINARY_DIR}/ovm when that is not set. The file carries:
#   - the module's own build of the framework it needs (framework/core with
#     framework/audio or framework/gui), so no two module files share a
#     registry, a factory or any other state. The call creates it as the
#     static library <target>_framework;
#   - the sources named by SOURCES. The plug-ins register in these files
#     (ULMA_REGISTER_PLUGIN), not in a static library, where the linker
#     could drop the registration;
#   - DOCUMENT, embedded byte for byte: on Linux as the ELF section
#     .ULMXML.1.1033, on Windows as the resource of type ULMXML, identifier
#     1, language 1033, compiled by windres. Only CXX needs to be enabled.
# Everything in it is compiled with hidden visibility, position-independent
# and without contracted multiply-adds (every product and sum is rounded on
# its own). The file exports MP_GetFactory alone and carries its own GCC
# and C++ runtime (-static-libgcc -static-libstdc++), hidden in it: it
# neither depends on the host's C++ library and its version nor makes a
# host that has none load one, but it asks for the build machine's C
# library (glibc 2.36 on Debian 12). On Linux it links with -z defs, so an
# unresolved symbol fails the build instead of the host's load.
# ULMA_STATIC_CXX_RUNTIME set to OFF before a call links the shared C++
# library instead: for a module that must load on older systems, and under
# a sanitizer (the tree's ULMA_SANITIZE and ULMA_FUZZ set it), whose
# runtime takes the C++ library's allocations over, so that host and
# modules must share one C++ library. On Windows (mingw-w64's GCC; a cross build takes
# cmake/toolchains/x86_64-w64-mingw32.cmake) it is a DLL named <NAME>.ovm
# that always carries the runtimes, so it imports from KERNEL32 and the C
# runtime alone, is stripped, and has no time stamp: the same sources give
# the same bytes.
#
# LIBRARIES are linked into the module. A static or object library of the
# module's own code built in this project and defined before the call (thin
# module, fat library: the plug-ins live in a library the tests link too) is
# built against <target>_framework and with the flags above; such a library
# belongs to one module.
#
# Each module the calls build is validated by a CTest test, validate.<NAME>:
# `ovmhost validate` at the quick strictness ULMA_VALIDATE_STRICTNESS
# (default 2) with a fixed seed. The ovmhost is ULMA_OVMHOST when set, else
# this tree's own, else the installed SDK's (Ulma::ovmhost, when the project
# has found it by the end of the folder that makes the call); without one
# there is no test. ULMA_VALIDATE_MODULES set to OFF before a call leaves
# its module unvalidated, as for a fixture that is broken on purpose.

include_guard(GLOBAL)

if(NOT DEFINED ULMA_STATIC_CXX_RUNTIME)
  set(ULMA_STATIC_CXX_RUNTIME ON)
endif()

# Where the framework's sources are: this checkout's framework/, or the
# folder an installed package names before including this file.
if(DEFINED _ulma_framework_dir)
  set(_ulma_dir "${_ulma_framework_dir}")
else()
  set(_ulma_dir "${CMAKE_CURRENT_LIST_DIR}/../framework")
endif()
get_filename_component(_ulma_dir "${_ulma_dir}" ABSOLUTE)
set_property(GLOBAL PROPERTY ULMA_FRAMEWORK_DIR "${_ulma_dir}")
unset(_ulma_dir)

# The sources of each framework, relative to its folder.
set_property(GLOBAL PROPERTY ULMA_FRAMEWORK_SOURCES_core
  src/mp_factory.cpp)
set_property(GLOBAL PROPERTY ULMA_FRAMEWORK_SOURCES_audio
  src/mp_plugin_base.cpp
  src/mp_pins.cpp
  src/mp_base2.cpp)
set_property(GLOBAL PROPERTY ULMA_FRAMEWORK_SOURCES_gui
  src/color.cpp
  src/drawing_client.cpp
  src/gui_pin.cpp
  src/mp_blob.cpp
  src/mp_gui_base2.cpp
  src/mp_gui_gfx_base.cpp)

function(ulma_add_audio_module target)
  _ulma_add_module(${target} audio ulma_add_audio_module ${ARGN})
endfunction()

function(ulma_add_gui_module target)
  _ulma_add_module(${target} gui ulma_add_gui_module ${ARGN})
endfunction()

# --- Internal: the SDK's own tests and fixtures use these; modules get all
# --- of it from the two calls above.

# ulma_module_code_flags(<target>): the flags of everything that goes into a
# module file.
function(ulma_module_code_flags target)
  _ulma_check_toolchain()
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Bit-exact results: every product and sum is rounded on its own.
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  if(WIN32)
    # GCC cannot align the Windows x64 stack beyond 16 bytes, yet may put
    # 256- and 512-bit spills and over-aligned locals there with aligned
    # moves, which fault (GCC bug 54412). The assembler writes every aligned
    # vector move as the unaligned one: as fast on aligned data, same bits.
    target_compile_options(${target} PRIVATE -Wa,-muse-unaligned-vector-move)
  endif()
endfunction()

# Windows modules are built by mingw-w64's GCC, whose resource compiler
# (windres) carries the document; other Windows compilers are not set up.
function(_ulma_check_toolchain)
  if(WIN32 AND NOT MINGW)
    message(FATAL_ERROR "The Ulma module calls build Windows modules with mingw-w64's GCC "
      "(cmake/toolchains/x86_64-w64-mingw32.cmake); ${CMAKE_CXX_COMPILER_ID} is not set up for them")
  endif()
endfunction()

# ulma_framework_build(<name> KIND core|audio|gui): a private build of
# framework/core, with the audio or the GUI framework on top, as the static
# library <name>. Tests that need a framework of their own use it.
function(ulma_framework_build name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "KIND" "")
  if(F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ulma_framework_build(${name}): unknown arguments: ${F_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT F_KIND MATCHES "^(core|audio|gui)$")
    message(FATAL_ERROR "ulma_framework_build(${name}): KIND is \"${F_KIND}\"; it must be core, audio or gui")
  endif()
  get_property(framework GLOBAL PROPERTY ULMA_FRAMEWORK_DIR)
  set(parts core)
  if(NOT F_KIND STREQUAL "core")
    list(APPEND parts ${F_KIND})
  endif()
  set(sources)
  set(includes)
  foreach(part IN LISTS parts)
    get_property(relative GLOBAL PROPERTY ULMA_FRAMEWORK_SOURCES_${part})
    foreach(source IN LISTS relative)
      list(APPEND sources "${framework}/${part}/${source}")
    endforeach()
    list(APPEND includes "${framework}/${part}/include")
  endforeach()
  add_library(${name} STATIC ${sources})
  ulma_module_code_flags(${name})
  target_include_directories(${name} PUBLIC ${includes})
  target_link_libraries(${name} PUBLIC Ulma::abi)
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_compile_definitions(${name} PRIVATE "ULMA_BUILD_CONFIGURATION=\"$<IF:$<CONFIG:>,Release,$<CONFIG>>\"")
endfunction()

# ulma_embed_document(<target> <document>): embeds <document> (an absolute
# path) into <target> byte for byte: on Linux as the section .ULMXML.1.1033
# through a generated C++ source, so no assembler language need be enabled;
# on Windows as the resource ULMXML 1 in language 1033, compiled by windres
# into an object of its own, so no resource language need be enabled either.
function(ulma_embed_document target document)
  if(document MATCHES "[\"\\\n]")
    message(FATAL_ERROR "${target}: the document's path \"${document}\" holds a quote, a backslash or a "
      "line break, which the assembler's .incbin and windres cannot take; move the document")
  endif()
  if(WIN32)
    _ulma_embed_resource(${target} "${document}")
    return()
  endif()
  set(embed "${CMAKE_CURRENT_BINARY_DIR}/${target}_document.cpp")
  # Written through configure_file so an unchanged text leaves the file (and
  # its object) alone.
  file(WRITE "${embed}.in"
    "// Generated for ${target}: its description document, embedded byte for byte.\n"
    "asm(\".pushsection .ULMXML.1.1033,\\\"a\\\",@progbits\\n\"\n"
    "    \".incbin \\\"${document}\\\"\\n\"\n"
    "    \".popsection\\n\");\n")
  configure_file("${embed}.in" "${embed}" COPYONLY)
  # The assembler reads the document; the compiler does not see it as a
  # dependency on its own.
  set_source_files_properties("${embed}" PROPERTIES OBJECT_DEPENDS "${document}")
  target_sources(${target} PRIVATE "${embed}")
endfunction()

# The Windows half of ulma_embed_document. A user-defined resource names its
# file, whose bytes it holds as they are: no conversion, no terminating zero.
function(_ulma_embed_resource target document)
  if(CMAKE_RC_COMPILER)
    set(windres "${CMAKE_RC_COMPILER}")
  else()
    get_filename_component(compiler "${CMAKE_CXX_COMPILER}" NAME)
    string(REGEX REPLACE "g\\+\\+(-.*)?$" "windres" windres_name "${compiler}")
    find_program(ULMA_WINDRES NAMES "${windres_name}" windres)
    if(NOT ULMA_WINDRES)
      message(FATAL_ERROR "${target}: no windres found to compile the document into a resource; "
        "set CMAKE_RC_COMPILER (binutils-mingw-w64-x86-64 has x86_64-w64-mingw32-windres)")
    endif()
    set(windres "${ULMA_WINDRES}")
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_document.rc")
  set(object "${CMAKE_CURRENT_BINARY_DIR}/${target}_document.res.o")
  # 1033 is English (United States): primary language 9, sublanguage 1.
  file(WRITE "${script}.in"
    "// Generated for ${target}: its description document, the resource ULMXML 1\n"
    "// in language 1033, byte for byte.\n"
    "LANGUAGE 9, 1\n"
    "1 ULMXML \"${document}\"\n")
  configure_file("${script}.in" "${script}" COPYONLY)
  add_custom_command(OUTPUT "${object}"
    COMMAND "${windres}" --input-format=rc --output-format=coff -i "${script}" -o "${object}"
    DEPENDS "${script}" "${document}"
    COMMENT "Compiling the document of ${target} into its resource"
    VERBATIM)
  target_sources(${target} PRIVATE "${object}")
endfunction()

# ulma_module_file(<target> NAME <file name> [DOCUMENT <xml>]
#                  SOURCES <files>... LIBRARIES <libraries>...)
# The module file's own rules without a framework of its own: the entry
# point, the export map, the output name and folder, and the document when
# there is one. Only for test fixtures that must be broken (no document).
function(ulma_module_file target)
  cmake_parse_arguments(PARSE_ARGV 1 M "" "NAME;DOCUMENT" "SOURCES;LIBRARIES")
  get_property(framework GLOBAL PROPERTY ULMA_FRAMEWORK_DIR)
  add_library(${target} MODULE ${M_SOURCES} "${framework}/core/src/module_entry.cpp")
  if(M_DOCUMENT)
    ulma_embed_document(${target} "${M_DOCUMENT}")
  endif()
  ulma_module_code_flags(${target})
  target_link_libraries(${target} PRIVATE ${M_LIBRARIES})
  if(DEFINED ULMA_MODULE_DIR)
    set(output_dir "${ULMA_MODULE_DIR}")
  else()
    set(output_dir "${CMAKE_BINARY_DIR}/ovm")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".ovm"
    OUTPUT_NAME "${M_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${output_dir}")
  if(WIN32)
    # The export list names MP_GetFactory undecorated; the runtimes go into
    # the DLL, so it needs none of mingw-w64's DLLs beside it.
    set(exports "${framework}/core/module.def")
    target_sources(${target} PRIVATE "${exports}")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS "${exports}")
    target_link_options(${target} PRIVATE
      -static-libgcc
      -static-libstdc++
      -Wl,--no-insert-timestamp
      -s)
  else()
    set(map "${framework}/core/module.map")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS "${map}")
    target_link_options(${target} PRIVATE
      "-Wl,--version-script=${map}"
      "-Wl,-z,defs"
      "-Wl,--as-needed")
    if(ULMA_STATIC_CXX_RUNTIME)
      target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++)
    endif()
  endif()
endfunction()

# The two public calls' common body; `call` names the call in messages.
function(_ulma_add_module target kind call)
  cmake_parse_arguments(PARSE_ARGV 3 M "" "NAME;DOCUMENT" "SOURCES;LIBRARIES")
  set(prefix "${call}(${target})")
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${prefix}: unknown arguments: ${M_UNPARSED_ARGUMENTS}\n"
      "It takes DOCUMENT <xml> SOURCES <files>... [NAME <file name>] [LIBRARIES <libraries>...].")
  endif()
  if(M_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${prefix}: ${M_KEYWORDS_MISSING_VALUES} given without a value")
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "CXX" IN_LIST languages)
    message(FATAL_ERROR "${prefix}: the framework is C++; enable CXX in the project() call")
  endif()
  if(TARGET ${target})
    message(FATAL_ERROR "${prefix}: a target named ${target} exists already")
  endif()
  if(TARGET ${target}_framework)
    message(FATAL_ERROR "${prefix}: the call creates ${target}_framework, but a target of that name exists already")
  endif()
  if(NOT M_DOCUMENT)
    message(FATAL_ERROR "${prefix}: DOCUMENT <xml> is missing; a module file without its description document "
      "is invisible to every host")
  endif()
  get_filename_component(document "${M_DOCUMENT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${document}" OR IS_DIRECTORY "${document}")
    message(FATAL_ERROR "${prefix}: the document ${document} is not a file")
  endif()
  if(NOT M_SOURCES)
    message(FATAL_ERROR "${prefix}: SOURCES is missing; name at least the file that registers the plug-ins")
  endif()
  if(NOT M_NAME)
    set(M_NAME "${target}")
  endif()
  if(M_NAME MATCHES "[/\\]")
    message(FATAL_ERROR "${prefix}: NAME \"${M_NAME}\" is a file name, not a path; set ULMA_MODULE_DIR for the folder")
  endif()

  set(framework ${target}_framework)
  ulma_framework_build(${framework} KIND ${kind})
  foreach(library IN LISTS M_LIBRARIES)
    if(NOT TARGET ${library})
      continue()
    endif()
    get_target_property(type ${library} TYPE)
    get_target_property(imported ${library} IMPORTED)
    get_target_property(aliased ${library} ALIASED_TARGET)
    if(imported OR aliased OR NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      continue()
    endif()
    get_target_property(owner ${library} ULMA_MODULE)
    if(owner)
      message(FATAL_ERROR "${prefix}: ${library} is built against the framework of ${owner} already; "
        "a library of module code belongs to one module")
    endif()
    set_target_properties(${library} PROPERTIES ULMA_MODULE ${target})
    ulma_module_code_flags(${library})
    target_link_libraries(${library} PUBLIC ${framework})
  endforeach()
  ulma_module_file(${target} NAME "${M_NAME}" DOCUMENT "${document}"
    SOURCES ${M_SOURCES}
    LIBRARIES ${framework} ${M_LIBRARIES})
  _ulma_validate_module(${target} "${M_NAME}")
endfunction()

# The validate.<NAME> test of a module call (see the top of this file).
function(_ulma_validate_module target name)
  if(DEFINED ULMA_VALIDATE_MODULES AND NOT ULMA_VALIDATE_MODULES)
    return()
  endif()
  set(strictness 2)
  if(ULMA_VALIDATE_STRICTNESS)
    set(strictness "${ULMA_VALIDATE_STRICTNESS}")
  endif()
  if(ULMA_OVMHOST)
    _ulma_add_validate_test(${target} "${name}" "${strictness}" "${ULMA_OVMHOST}")
  elseif(ULMA_BUILD_HOST AND PROJECT_NAME STREQUAL "Ulma")
    # This tree's ovmhost, defined later in the configuration; the test goes
    # to the tree's top folder, where testing is enabled, once it is read.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [==[${PROJECT_SOURCE_DIR}]==] CALL _ulma_add_validate_test [==[${target}]==] [==[${name}]==] [==[${strictness}]==] [==[$<TARGET_FILE:ovmhost>]==])")
  else()
    # A deferred call evaluates its arguments when it runs: pass the values.
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL _ulma_validate_with_installed [==[${target}]==] [==[${name}]==] [==[${strictness}]==])")
  endif()
endfunction()

function(_ulma_validate_with_installed target name strictness)
  if(TARGET Ulma::ovmhost)
    _ulma_add_validate_test(${target} "${name}" "${strictness}" "$<TARGET_FILE:Ulma::ovmhost>")
  endif()
endfunction()

function(_ulma_add_validate_test target name strictness ovmhost)
  add_test(NAME validate.${name}
    COMMAND "${ovmhost}" validate "$<TARGET_FILE:${target}>" --strictness ${strictness} --seed 1)
endfunction()
