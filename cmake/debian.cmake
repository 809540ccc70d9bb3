# Initial cache for the build the Debian packages are made from:
#   cmake -C cmake/debian.cmake -S . -B build/deb -G Ninja
#   cmake --build build/deb && (cd build/deb && cpack -G DEB)
# Installed under /usr (so the library goes to lib/<multiarch triplet>), no
# RPATH, Debian's compiler and linker flags (hardening), no tests.
set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(CMAKE_SKIP_INSTALL_RPATH ON CACHE BOOL "")
set(ZOZAZORU_TESTS OFF CACHE BOOL "")
set(ZOZAZORU_WERROR ON CACHE BOOL "")

# dpkg-buildflags with every hardening feature; CPPFLAGS go in front of the
# compiler flags.
function(_zb_buildflags var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          dpkg-buildflags --get ${var} OUTPUT_VARIABLE out
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${var} failed (package dpkg-dev)")
  endif()
  set(_zb_${var} "${out}" PARENT_SCOPE)
endfunction()
foreach(v CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  _zb_buildflags(${v})
endforeach()
# RelWithDebInfo adds -O2 -g -DNDEBUG; dpkg's -g -O2 stay in front of it.
set(CMAKE_C_FLAGS "${_zb_CPPFLAGS} ${_zb_CFLAGS}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${_zb_CPPFLAGS} ${_zb_CXXFLAGS}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "${_zb_LDFLAGS}" CACHE STRING "")
set(CMAKE_SHARED_LINKER_FLAGS "${_zb_LDFLAGS}" CACHE STRING "")
