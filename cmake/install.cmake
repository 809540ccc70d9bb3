# Install rules: header, library, CMake package, pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zozazoru EXPORT zozazoruTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zozazoruTargets NAMESPACE zozazoru::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zozazoru)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zozazoruConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zozazoruConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zozazoru)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zozazoruConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zozazoruConfig.cmake ${PROJECT_BINARY_DIR}/zozazoruConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zozazoru)

configure_file(${PROJECT_SOURCE_DIR}/cmake/zozazoru.pc.in ${PROJECT_BINARY_DIR}/zozazoru.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zozazoru.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/common/zbtrace/src/windows/zozazoru/zozazoru.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
