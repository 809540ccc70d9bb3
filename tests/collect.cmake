# Collector tests: the host whose records scripts/test.d/collectors.sh
# follows with real log collectors. Linux only; it sits in bin/.
if(NOT WIN32)
  add_executable(zb_collect_writer ${CMAKE_CURRENT_SOURCE_DIR}/collect/writer.c)
  target_link_libraries(zb_collect_writer PRIVATE zozazoru_static)
  # A sanitizer build of the library needs the C++ runtime of its checks.
  set_target_properties(zb_collect_writer PROPERTIES LINKER_LANGUAGE CXX)
endif()
