# The host the elevated-configuration tests run as root and, through
# setpriv, as an unprivileged user; the tool is run the same way.
if(NOT WIN32)
  add_executable(zb_elevated_child ${CMAKE_CURRENT_SOURCE_DIR}/elevated_child.cpp)
  target_link_libraries(zb_elevated_child PRIVATE zozazoru_static)
  add_dependencies(elevated_test zb_elevated_child zbtrace)
  target_compile_definitions(elevated_test PRIVATE ZBT_ELEVATED_CHILD="$<TARGET_FILE:zb_elevated_child>"
                                                   ZBT_TOOL="$<TARGET_FILE:zbtrace>")
endif()
