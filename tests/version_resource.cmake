# The version resources of zozazoru.dll and zbtrace.exe, read back through
# the Windows version API under Wine.
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/version-resource.cmake) # ZB_VERSION_DOTS, ZB_VERSION_TEXT
  add_executable(version_resource ${CMAKE_CURRENT_SOURCE_DIR}/version_resource.c)
  target_link_libraries(version_resource PRIVATE version)
  set_target_properties(version_resource PROPERTIES C_STANDARD 11)

  string(REGEX MATCH "[0-9.]+" _zb_text "${ZB_VERSION_TEXT}")
  set(_zb_common
    fixed.file=${ZB_VERSION_DOTS} fixed.product=${ZB_VERSION_DOTS}
    FileVersion=${ZB_VERSION_DOTS} ProductVersion=${_zb_text}
    ProductName=zozazoru "LegalCopyright=Copyright (c) 2026 the zozazoru authors (MIT licence)")
  add_test(NAME version_resource_dll
    COMMAND version_resource $<TARGET_FILE_NAME:zozazoru> ${_zb_common}
      OriginalFilename=zozazoru.dll "FileDescription=zozazoru tracing library"
    WORKING_DIRECTORY $<TARGET_FILE_DIR:zozazoru>)
  if(TARGET zbtrace)
    add_test(NAME version_resource_tool
      COMMAND version_resource $<TARGET_FILE_NAME:zbtrace> ${_zb_common}
        OriginalFilename=zbtrace.exe CompanyName
      WORKING_DIRECTORY $<TARGET_FILE_DIR:zbtrace>)
  endif()
endif()
