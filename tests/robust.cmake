# Robustness tests: the child process the Windows rotation test starts
# while the trace file is open. It is built beside the test binaries.
if(WIN32)
  add_executable(zb_robust_child ${CMAKE_CURRENT_SOURCE_DIR}/robust_child.cpp)
  add_dependencies(rotation_stress_test zb_robust_child)
endif()
