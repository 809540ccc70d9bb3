# Archive generations: the tests run the sharing tests' writer and holder
# beside the test binary.
target_sources(generations_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shared/child.cpp)
target_include_directories(generations_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shared
                                                    ${PROJECT_SOURCE_DIR}/common/state)
add_dependencies(generations_test zb_shared_writer zb_shared_holder zbtrace)
