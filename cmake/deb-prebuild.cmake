# cpack pre-build script for the Debian packages, run on the staged install
# trees: manual pages are gzipped (gzip -9n: no name, no time stamp), and
# the .comment and .note sections go from ELF files, which cpack has
# already stripped.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_ZB_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages come from a tree configured for /usr (multiarch library directory, "
    "no RPATH): cmake -C cmake/debian.cmake -S . -B build/deb; this one is for ${CPACK_ZB_INSTALL_PREFIX}")
endif()
file(GLOB_RECURSE _zb_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(f IN LISTS _zb_files)
  if(IS_SYMLINK ${f})
    continue()
  endif()
  if(f MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$")
    execute_process(COMMAND gzip -9nf ${f} COMMAND_ERROR_IS_FATAL ANY)
    continue()
  endif()
  file(READ ${f} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46" AND CPACK_ZB_OBJCOPY)
    execute_process(COMMAND ${CPACK_ZB_OBJCOPY} --remove-section=.comment --remove-section=.note ${f}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
