# The barrier, wide-scope and task-queue tests built once more with ThreadSanitizer against the
# instrumented core (made by tsan.cmake), as one CTest entry: lib.tsan.lanes. Death tests are
# left to the plain builds.
if(TARGET jx_core_tsan)
  add_executable(lib_lanes_tsan
    ${CMAKE_SOURCE_DIR}/tests/lib/barrier_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/lib/mcr_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/lanes.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/death.cpp)
  target_include_directories(lib_lanes_tsan PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(lib_lanes_tsan PRIVATE ${JX_WARNINGS} ${JX_TSAN_FLAGS})
  target_link_libraries(lib_lanes_tsan PRIVATE jx_core_tsan GTest::gtest GTest::gtest_main)
  add_test(NAME lib.tsan.lanes COMMAND lib_lanes_tsan --gtest_filter=-*_is_fatal)
  set_tests_properties(lib.tsan.lanes PROPERTIES TIMEOUT 300
    ENVIRONMENT "${JX_TEST_ENV};TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endif()
