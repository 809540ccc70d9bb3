# Packages built by cpack from the install rules: a Debian package on Linux,
# a ZIP on Windows. Both carry the library, its header, the CMake and
# pkg-config files, the zbtrace tool and the sample configuration.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/examples/vandrel.cfg DESTINATION ${CMAKE_INSTALL_DATADIR}/zozazoru)

set(CPACK_PACKAGE_NAME zozazoru)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zozazoru developers")
set(CPACK_PACKAGE_CONTACT "zozazoru developers <zozazoru@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_THREADS 0)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  # The pkg-config file names the configured prefix, so the package
  # installs there too.
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
