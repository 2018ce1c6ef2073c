# cmake --install: the SDK as a package under one prefix.
#   include/ulma/                   the ABI headers (Ulma::abi, pkg-config "ulma")
#   share/ulma/framework/           the framework's sources and headers and the
#                                   export map; every module builds its own copy
#   lib/cmake/Ulma/                 find_package(Ulma CONFIG): the module calls,
#                                   Ulma::abi and, when built, Ulma::ovmhost;
#                                   toolchains/ for Windows modules
#   share/pkgconfig/ulma.pc         the ABI headers' include path, for hosts
#   bin/ovmhost, bin/ovmhost-draw   when built (ovmhost runs the drawing
#                                   commands in ovmhost-draw, beside it)
#   share/man/man1/ovmhost.1        with them: the man page, when help2man is there
#   share/bash-completion/completions/ovmhost
#                                   with them: the bash completion
include(CMakePackageConfigHelpers)

if(ULMA_BUILD_HOST)
  install(TARGETS ovmhost EXPORT UlmaTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(TARGETS ovmhost-draw RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  get_property(man_page GLOBAL PROPERTY OVMHOST_MAN_PAGE)
  if(man_page)
    install(FILES "${man_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  endif()
  install(FILES "${PROJECT_SOURCE_DIR}/host/cli/ovmhost.bash"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME ovmhost)
endif()

install(EXPORT UlmaTargets NAMESPACE Ulma:: DESTINATION "${ULMA_INSTALL_CMAKEDIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/UlmaConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/UlmaConfig.cmake"
  INSTALL_DESTINATION "${ULMA_INSTALL_CMAKEDIR}"
  PATH_VARS ULMA_INSTALL_FRAMEWORKDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/UlmaConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/UlmaConfig.cmake"
  "${PROJECT_BINARY_DIR}/UlmaConfigVersion.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/UlmaModule.cmake"
  DESTINATION "${ULMA_INSTALL_CMAKEDIR}")
install(DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/toolchains" DESTINATION "${ULMA_INSTALL_CMAKEDIR}" USE_SOURCE_PERMISSIONS)

# Relative to the file's own folder, so the prefix given to cmake --install
# is the one it names.
set(pkgconfig_dir "${CMAKE_INSTALL_DATADIR}/pkgconfig")
file(RELATIVE_PATH ULMA_PC_PREFIX "/${pkgconfig_dir}" "/")
string(REGEX REPLACE "/$" "" ULMA_PC_PREFIX "${ULMA_PC_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/ulma.pc.in" "${PROJECT_BINARY_DIR}/ulma.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/ulma.pc" DESTINATION "${pkgconfig_dir}")
