# The zbtrace tool, run as a child process by tool_test. The test program
# sits beside the tool and the library in bin/, and finds its fixtures (and
# the tool's manual page) in bin/tool-fixtures.
if(TARGET zbtrace)
  foreach(_cfg clean.cfg warnings.cfg unopenable.cfg hiding.cfg)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/tool/${_cfg}
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tool-fixtures/${_cfg} COPYONLY)
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/tools/zbtrace.1 ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tool-fixtures/zbtrace.1 COPYONLY)

  add_executable(tool_test ${CMAKE_CURRENT_SOURCE_DIR}/tool/tool_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/test_util.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/shared/child.cpp)
  target_link_libraries(tool_test PRIVATE zozazoru_static GTest::gtest_main)
  target_include_directories(tool_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/shared)
  add_dependencies(tool_test zbtrace)
  if(TARGET zozazoru_cfg_page)
    add_dependencies(tool_test zozazoru_cfg_page)
  endif()

  # Names as Windows takes them, judged on every platform.
  zb_add_test(winnames_test ${CMAKE_CURRENT_SOURCE_DIR}/tool/winnames_test.cpp)
  target_link_libraries(winnames_test PRIVATE zbwinnames)

  # A malloc that fails from a given size, preloaded into the tool to run
  # it out of memory (Linux).
  if(NOT WIN32)
    add_library(zbt_fail_malloc SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tool/fail_malloc.c)
    set_target_properties(zbt_fail_malloc PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    add_dependencies(tool_test zbt_fail_malloc)
  endif()

  # Generated hostile files through Python's strict UTF-8 decoder and JSON
  # parser.
  find_program(ZB_PYTHON3 python3)
  if(ZB_PYTHON3 AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME tool_json_strict COMMAND ${ZB_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tool/json_strict.py $<TARGET_FILE:zbtrace>)
  endif()

  # The README's zbtrace command lines, run, and the options it names, found
  # in each command's --help; its Windows examples run in the Windows build.
  if(ZB_PYTHON3)
    set(_zb_readme_run ${ZB_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tool/readme_commands.py
        --readme ${PROJECT_SOURCE_DIR}/README.md --tool $<TARGET_FILE:zbtrace>)
    if(CMAKE_CROSSCOMPILING)
      add_test(NAME readme_commands COMMAND ${_zb_readme_run} --emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    else()
      add_test(NAME readme_commands COMMAND ${_zb_readme_run})
    endif()
  endif()

  if(CMAKE_CROSSCOMPILING)
    # One Wine start for the whole program: the tool processes it starts
    # run inside that Wine session and cost some 50 ms each.
    add_test(NAME tool_test COMMAND tool_test)
  else()
    gtest_discover_tests(tool_test DISCOVERY_TIMEOUT 60)
  endif()
endif()
