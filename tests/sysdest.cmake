# The system-log destinations. Linux: against sockets the test binds, and
# against real daemons (journald in a mount namespace of its own, rsyslog in
# the foreground), which the daemon tests start and skip loudly without.
if(NOT WIN32)
  zb_add_test(sysdest_test ${CMAKE_CURRENT_SOURCE_DIR}/sysdest/sysdest_test.cpp)
endif()
# A record waits at most 10 ms for a daemon to read; on a loaded machine a
# daemon can fall that far behind, so the daemon tests run alone.
if(NOT WIN32)
  add_executable(sysdaemon_test ${CMAKE_CURRENT_SOURCE_DIR}/sysdest/daemon_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/test_util.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/shared/child.cpp)
  target_link_libraries(sysdaemon_test PRIVATE zozazoru_static GTest::gtest_main)
  target_include_directories(sysdaemon_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/shared)
  gtest_discover_tests(sysdaemon_test DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE)
  if(TARGET zbtrace)
    add_dependencies(sysdaemon_test zbtrace)
  endif()
endif()
if(TARGET zbtrace)
  zb_add_test(sysdest_check_test ${CMAKE_CURRENT_SOURCE_DIR}/sysdest/check_test.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/shared/child.cpp)
  target_include_directories(sysdest_check_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shared)
  add_dependencies(sysdest_check_test zbtrace)
endif()
if(TARGET zbtrace)
  zb_add_test(sysdest_eventlog_source_test ${CMAKE_CURRENT_SOURCE_DIR}/sysdest/eventlog_source_test.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/shared/child.cpp)
  target_include_directories(sysdest_eventlog_source_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shared)
  add_dependencies(sysdest_eventlog_source_test zbtrace)
endif()
if(WIN32 AND TARGET zbtrace)
  zb_add_test(sysdest_eventlog_test ${CMAKE_CURRENT_SOURCE_DIR}/sysdest/eventlog_test.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/shared/child.cpp)
  target_include_directories(sysdest_eventlog_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shared)
  add_dependencies(sysdest_eventlog_test zbtrace zozazoru_msg)
endif()
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET zbtrace)
  add_test(NAME EventLog.TypesUnderWine
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/sysdest/eventlog_types.sh $<TARGET_FILE:zbtrace>
                   ${CMAKE_CURRENT_BINARY_DIR}/eventlog_types)
  add_test(NAME EventLog.RegistryUnderWine
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/sysdest/eventlog_registry.sh $<TARGET_FILE:zbtrace>
                   ${CMAKE_CURRENT_BINARY_DIR}/eventlog_registry)
endif()
