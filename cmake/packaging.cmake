# Packages built by cpack from the install rules.
#
# Linux: three Debian packages, cut along the install components:
#   libzozazoru0     component runtime      the shared library
#   libzozazoru-dev  component development  header, .so link, CMake package, .pc
#   zbtrace          rules without a component (the tool's directory): the
#                    tool, its manual page, the sample configuration
# Build them from a tree configured with cmake/debian.cmake (prefix /usr).
#
# Windows: one ZIP holding everything, with README.txt, LICENSE.txt and the
# manual page as text at its top, each with CR LF line ends.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME zozazoru)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the zozazoru authors")
set(CPACK_PACKAGE_CONTACT "zozazoru developers <zozazoru@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

if(WIN32)
  # The text files of the ZIP, with CR LF line ends: a README of its own
  # (the repository's starts with scripts the ZIP does not hold), the
  # licence, the sample configuration and the manual page as plain text.
  set(_zb_doc ${PROJECT_BINARY_DIR}/doc)
  file(MAKE_DIRECTORY ${_zb_doc})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${_zb_doc}/README.lf.txt @ONLY)
  set(_zb_texts)
  function(_zb_crlf in out)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${in} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
    set(_zb_texts ${_zb_texts} ${out} PARENT_SCOPE)
  endfunction()
  _zb_crlf(${_zb_doc}/README.lf.txt ${_zb_doc}/README.txt)
  _zb_crlf(${PROJECT_SOURCE_DIR}/LICENSE ${_zb_doc}/LICENSE.txt)
  _zb_crlf(${PROJECT_SOURCE_DIR}/examples/vandrel.cfg ${_zb_doc}/vandrel.cfg)
  install(FILES ${_zb_doc}/README.txt ${_zb_doc}/LICENSE.txt DESTINATION .)
  install(FILES ${_zb_doc}/vandrel.cfg DESTINATION ${CMAKE_INSTALL_DATADIR}/zozazoru)
  # The collectors' configurations, as text files of the ZIP too.
  file(GLOB _zb_collectors ${PROJECT_SOURCE_DIR}/examples/collectors/*)
  foreach(_f IN LISTS _zb_collectors)
    get_filename_component(_n ${_f} NAME)
    _zb_crlf(${_f} ${_zb_doc}/collectors/${_n})
    install(FILES ${_zb_doc}/collectors/${_n} DESTINATION ${CMAKE_INSTALL_DATADIR}/zozazoru/collectors)
  endforeach()
  # The example host README.txt builds.
  _zb_crlf(${PROJECT_SOURCE_DIR}/examples/host.c ${_zb_doc}/host.c)
  install(FILES ${_zb_doc}/host.c DESTINATION ${CMAKE_INSTALL_DATADIR}/zozazoru)
  # The manual pages as plain text, for a machine without man: the tool's,
  # the configuration file's (written by the build) and the header's.
  find_program(ZB_GROFF groff)
  set(_zb_pages zbtrace ${PROJECT_SOURCE_DIR}/tools/zbtrace.1
                zbtrace.h ${PROJECT_SOURCE_DIR}/packaging/man/zbtrace.h.3)
  if(ZB_CFG_PAGE)
    list(APPEND _zb_pages zozazoru.cfg ${ZB_CFG_PAGE})
  else()
    message(WARNING "no emulator to run cfgpage: the ZIP holds no zozazoru.cfg.txt")
  endif()
  while(_zb_pages)
    list(POP_FRONT _zb_pages _zb_name _man)
    if(NOT ZB_GROFF)
      message(WARNING "groff (package groff-base) not found: the ZIP holds no ${_zb_name}.txt")
      continue()
    endif()
    add_custom_command(OUTPUT ${_zb_doc}/${_zb_name}.lf.txt
      COMMAND ${ZB_GROFF} -t -man -Tascii -P-cbou ${_man} > ${_zb_doc}/${_zb_name}.lf.txt
      DEPENDS ${_man}
      COMMENT "${_zb_name}.txt from the manual page")
    _zb_crlf(${_zb_doc}/${_zb_name}.lf.txt ${_zb_doc}/${_zb_name}.txt)
    install(FILES ${_zb_doc}/${_zb_name}.txt DESTINATION .)
  endwhile()
  add_custom_target(zbtrace_zip_texts ALL DEPENDS ${_zb_texts})
  if(TARGET zozazoru_cfg_page)
    add_dependencies(zbtrace_zip_texts zozazoru_cfg_page)
  endif()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  include(CPack)
  return()
endif()

# ---------------------------------------------------------------- Linux

# Where a source install keeps the licence; the Debian packages carry it in
# their copyright files instead, so this component is not packaged.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
install(FILES ${PROJECT_SOURCE_DIR}/examples/vandrel.cfg DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zbtrace/examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/collectors DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zbtrace/examples)

set(_zb_tool Unspecified)
set(_zb_packages runtime libzozazoru0 development libzozazoru-dev ${_zb_tool} zbtrace)

# Each package's copyright and (native) changelog, for cpack only: a source
# install does not get them.
set(_zb_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zb_debian}/changelog)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9nc ${_zb_debian}/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
while(_zb_packages)
  list(POP_FRONT _zb_packages _comp _pkg)
  install(FILES ${_zb_debian}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_pkg} COMPONENT ${_comp} EXCLUDE_FROM_ALL)
  string(TOUPPER ${_comp} _COMP)
  set(CPACK_DEBIAN_${_COMP}_PACKAGE_NAME ${_pkg})
endwhile()

set(CPACK_GENERATOR DEB)
# cpack puts a non-default CPACK_PACKAGE_DESCRIPTION_SUMMARY in front of every
# component's description; here the first line of each is its own synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development ${_zb_tool})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The library is searched for in the build tree when the tool links it; the
# dependency on libzozazoru0 then comes from the component graph below.
get_target_property(_zb_libdir zozazoru BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_zb_libdir})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(TOUPPER ${_zb_tool} _zb_TOOL)
set(CPACK_DEBIAN_${_zb_TOOL}_PACKAGE_SECTION utils)

# libzozazoru0: shlibs "libzozazoru 0 libzozazoru0 (>= VERSION)" and an
# ldconfig trigger. cpack also writes maintainer scripts that run ldconfig
# for any library under /usr/lib; deb-postbuild.cmake takes them out again.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The symbols file lists the exports of the .def, each since this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/common/zbtrace/src/windows/zozazoru/zozazoru.def _zb_exports
  REGEX "^[ \t]+zbtrace_[A-Za-z0-9_]+[ \t]*$")
set(_zb_symbols "libzozazoru.so.${PROJECT_VERSION_MAJOR} libzozazoru${PROJECT_VERSION_MAJOR} #MINVER#\n* Build-Depends-Package: libzozazoru-dev\n")
list(SORT _zb_exports)
foreach(_sym IN LISTS _zb_exports)
  string(STRIP "${_sym}" _sym)
  string(APPEND _zb_symbols " ${_sym}@Base ${PROJECT_VERSION}\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/symbols "${_zb_symbols}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_zb_debian}/triggers ${PROJECT_BINARY_DIR}/debian/symbols)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Manual pages gzipped, ELF files without .comment and .note, as dh_strip
# and dh_compress leave them.
set(CPACK_ZB_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_ZB_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX}) # checked there: the .debs want a /usr build
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-prebuild.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-postbuild.cmake)

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "zozazoru library"
  DESCRIPTION "tracing library for a network adapter management host
zozazoru is a small tracing library with a C interface, loaded in-process
by a host program. It reads a key=value configuration file into the host's
trace context, filters each message by level and writes it to the console,
a capture buffer and a trace file, which it rotates at a configured size.

This package holds the shared library.")
cpack_add_component(development DISPLAY_NAME "zozazoru development files" DEPENDS runtime
  DESCRIPTION "tracing library for a network adapter management host (development files)
zozazoru is a small tracing library with a C interface, loaded in-process
by a host program, which logs through it to the console and a rotated
trace file under the control of a key=value configuration file.

This package holds the header, the CMake package (find_package(zozazoru),
target zozazoru::zozazoru) and the pkg-config file needed to build hosts.")
# The tool depends on the library package only when it links the shared
# library.
set(_zb_tool_depends)
if(TARGET zbtrace)
  get_target_property(_zb_tool_links zbtrace LINK_LIBRARIES)
endif()
if(zozazoru IN_LIST _zb_tool_links OR zozazoru::zozazoru IN_LIST _zb_tool_links)
  set(_zb_tool_depends DEPENDS runtime)
endif()
cpack_add_component(${_zb_tool} DISPLAY_NAME "zbtrace" ${_zb_tool_depends}
  DESCRIPTION "check zozazoru configurations, log from scripts, read the trace
zbtrace loads a configuration file of the zozazoru tracing library exactly
as a host program does and prints the file used, every warning and all
settings. It also logs messages through the library, so that shell
scripts share a host's level filter, console, trace file and rotation.
zbtrace show reads the trace file and its archive as one stream: by
priority, time, text or call site, as text or JSON, and follows it
through rotations.

A sample configuration listing every key is included.")
