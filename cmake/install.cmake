# Install rules: header, library, CMake package, pkg-config file. Two
# components: runtime (the shared library) and development (everything a
# host is built with); the Debian packages are cut along them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zozazoru EXPORT zozazoruTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT zozazoruTargets NAMESPACE zozazoru::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zozazoru COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zozazoruConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zozazoruConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zozazoru)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zozazoruConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zozazoruConfig.cmake ${PROJECT_BINARY_DIR}/zozazoruConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zozazoru COMPONENT development)

# The .pc file names its prefix relative to its own directory,
# LIBDIR/pkgconfig: one ".." per level, so a moved tree stays right.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR must be relative to the prefix: ${CMAKE_INSTALL_LIBDIR}")
endif()
string(REGEX REPLACE "[^/]+" ".." ZB_PC_PREFIX_FROM_PCDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zozazoru.pc.in ${PROJECT_BINARY_DIR}/zozazoru.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zozazoru.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/common/zbtrace/src/windows/zozazoru/zozazoru.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  if(TARGET zozazoru_msvc_implib)
    install(FILES ${ZB_MSVC_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
endif()

# The header's manual page, zbtrace.h(3), for those who build hosts.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/zbtrace.h.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
    COMPONENT development)
endif()
