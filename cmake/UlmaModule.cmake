# Building module files: each module carries its own build of the framework,
# compiled with hidden visibility and without contracted multiply-adds, and
# exports MP_GetFactory alone.

set(ULMA_CORE_DIR "${CMAKE_SOURCE_DIR}/framework/core")

# Flags for everything that goes into a module file.
function(ulma_module_code_flags target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Bit-exact results: every product and sum is rounded on its own.
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()

# ulma_core_library(NAME): a private build of framework/core for one module
# (or one test module), so no two module files share registry or factory.
function(ulma_core_library name)
  add_library(${name} STATIC "${ULMA_CORE_DIR}/src/mp_factory.cpp")
  ulma_module_code_flags(${name})
  target_link_libraries(${name} PUBLIC ulma_abi)
  target_include_directories(${name} PUBLIC "${ULMA_CORE_DIR}/include")
  target_compile_definitions(${name} PRIVATE "ULMA_BUILD_CONFIGURATION=\"$<IF:$<CONFIG:>,Release,$<CONFIG>>\"")
endfunction()

# ulma_framework_library(NAME CORE <core library> INCLUDE <dir> SOURCES <files>):
# one module's private build of a plug-in framework (audio or GUI), linked to
# that module's own build of framework/core.
function(ulma_framework_library name)
  cmake_parse_arguments(F "" "CORE;INCLUDE" "SOURCES" ${ARGN})
  if(NOT F_CORE)
    message(FATAL_ERROR "ulma_framework_library(${name}): CORE <core library> is required")
  endif()
  add_library(${name} STATIC ${F_SOURCES})
  ulma_module_code_flags(${name})
  target_include_directories(${name} PUBLIC "${F_INCLUDE}")
  target_link_libraries(${name} PUBLIC ${F_CORE})
endfunction()

# ulma_add_module(TARGET NAME <file name without .ovm> DOCUMENT <xml>
#                 SOURCES <entry files> LIBRARIES <static libraries>)
# Produces ${ULMA_MODULE_DIR}/<NAME>.ovm with the document embedded as the
# ELF section .ULMXML.1.1033 (resource type ULMXML, identifier 1, language
# 1033), byte for byte. DOCUMENT may be omitted for a test fixture that must
# lack the section.
function(ulma_add_module target)
  cmake_parse_arguments(M "" "NAME;DOCUMENT" "SOURCES;LIBRARIES" ${ARGN})
  set(sources ${M_SOURCES} "${ULMA_CORE_DIR}/src/module_entry.cpp")
  if(M_DOCUMENT)
    get_filename_component(document "${M_DOCUMENT}" ABSOLUTE)
    set(embed "${CMAKE_CURRENT_BINARY_DIR}/${target}_document.S")
    file(WRITE "${embed}.in"
      ".section .ULMXML.1.1033,\"a\",@progbits\n"
      ".incbin \"${document}\"\n"
      ".section .note.GNU-stack,\"\",@progbits\n")
    configure_file("${embed}.in" "${embed}" COPYONLY)
    set_source_files_properties("${embed}" PROPERTIES OBJECT_DEPENDS "${document}")
    list(APPEND sources "${embed}")
  endif()
  add_library(${target} MODULE ${sources})
  ulma_module_code_flags(${target})
  target_link_libraries(${target} PRIVATE ${M_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".ovm"
    OUTPUT_NAME "${M_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${ULMA_MODULE_DIR}"
    LINK_DEPENDS "${ULMA_CORE_DIR}/module.map")
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${ULMA_CORE_DIR}/module.map"
    "-Wl,-z,defs"
    "-Wl,--as-needed")
endfunction()
