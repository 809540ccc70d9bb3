# cpack post-build script for the Debian packages. cpack's DEB generator adds
# postinst and postrm scripts that run ldconfig to every package with a
# library under /usr/lib, and lintian rejects them; the ldconfig trigger in
# libzozazoru0 does that work. Each such package is unpacked, the two
# scripts are removed and the package is built again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(dir ${deb}.d)
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND dpkg-deb -R ${deb} ${dir} COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS ${dir}/DEBIAN/triggers)
    file(REMOVE_RECURSE ${dir})
    continue()
  endif()
  foreach(script postinst postrm)
    if(EXISTS ${dir}/DEBIAN/${script})
      file(READ ${dir}/DEBIAN/${script} body)
      string(REGEX REPLACE "#[^\n]*\n|set -e\n|if \\[[^\n]*\n|\tldconfig\n|fi\n|\n" "" rest "${body}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${deb}: ${script} does more than run ldconfig:\n${body}")
      endif()
      file(REMOVE ${dir}/DEBIAN/${script})
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${dir} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${dir})
endforeach()
