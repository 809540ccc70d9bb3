# Sharing tests: writer processes side by side on one trace file. The
# writers are a small C host of the shared library and the zbtrace tool,
# both beside the test binary.
add_executable(zb_shared_writer ${CMAKE_CURRENT_SOURCE_DIR}/shared/writer.c)
target_link_libraries(zb_shared_writer PRIVATE zozazoru)
target_sources(shared_file_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shared/child.cpp)
target_include_directories(shared_file_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shared)
add_executable(zb_shared_holder ${CMAKE_CURRENT_SOURCE_DIR}/shared/holder.c)
add_dependencies(shared_file_test zb_shared_writer zb_shared_holder zbtrace)
# A sanitizer build of the library needs the C++ runtime of its checks.
set_target_properties(zb_shared_writer PROPERTIES LINKER_LANGUAGE CXX)

# What the append lock costs per record on Windows (run by hand; see its
# comment).
if(WIN32)
  add_executable(zb_append_timing ${PROJECT_SOURCE_DIR}/bench/append_lock_timing.c)
  target_link_libraries(zb_append_timing PRIVATE zozazoru)
  set_target_properties(zb_append_timing PROPERTIES LINKER_LANGUAGE CXX)
endif()
