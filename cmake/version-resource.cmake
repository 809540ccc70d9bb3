# Windows version resources. zb_version_resource(TARGET RC_FILE) adds RC_FILE,
# which defines its file's description, original name and type and then
# includes the shared VERSIONINFO block (version.rc beside the DLL's sources),
# to TARGET. The numbers and texts come from zbversion.h, written here from
# the project version and the version text of the public header.
file(STRINGS ${PROJECT_SOURCE_DIR}/common/trace/zbtrace.h _zb_version_line REGEX "^#define ZBTRACE_VERSION ")
string(REGEX MATCH "\"[0-9.]+\"" _zb_version_text "${_zb_version_line}")
if(NOT _zb_version_text)
  message(FATAL_ERROR "no ZBTRACE_VERSION text in common/trace/zbtrace.h")
endif()
set(ZB_VERSION_TEXT ${_zb_version_text}) # with its quotes
set(ZB_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(ZB_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zbversion.h.in ${PROJECT_BINARY_DIR}/resource/zbversion.h @ONLY)

function(zb_version_resource target rc)
  set(_dir ${PROJECT_SOURCE_DIR}/common/zbtrace/src/windows/zozazoru)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY
    INCLUDE_DIRECTORIES ${PROJECT_BINARY_DIR}/resource ${_dir})
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY
    OBJECT_DEPENDS ${PROJECT_BINARY_DIR}/resource/zbversion.h ${_dir}/version.rc)
endfunction()
