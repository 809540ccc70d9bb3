# zbtrace show: the reader's parser called directly and the tool run as a
# child, beside the tool in bin/.
if(TARGET zbtrace)
  add_executable(show_test ${CMAKE_CURRENT_SOURCE_DIR}/tool/show_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tool/root_safe_test.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/tool/show_os_test.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/test_util.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/shared/child.cpp)
  target_link_libraries(show_test PRIVATE zbshow zozazoru_static GTest::gtest_main)
  target_include_directories(show_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/shared)
  add_dependencies(show_test zbtrace)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME show_test COMMAND show_test)
  else()
    gtest_discover_tests(show_test DISCOVERY_TIMEOUT 60)
  endif()
endif()
