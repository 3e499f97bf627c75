# The thread stress test built once more with ThreadSanitizer, as a CTest entry of its own
# (os.tsan.thread_stress). The core library is compiled again instrumented, so races inside
# the platform code are seen, not only races in the test. Sanitizer trees skip it: TSan cannot
# share a process with AddressSanitizer.
if(NOT JX_SANITIZE)
  set(JX_TSAN_FLAGS -fsanitize=thread -fno-sanitize-recover=all)

  add_library(jx_core_tsan STATIC ${JX_CORE_SOURCES})
  target_include_directories(jx_core_tsan PUBLIC ${CMAKE_SOURCE_DIR}/src)
  get_target_property(jx_core_tsan_defs jx_core COMPILE_DEFINITIONS)
  if(jx_core_tsan_defs)
    target_compile_definitions(jx_core_tsan PUBLIC ${jx_core_tsan_defs})
  endif()
  get_target_property(jx_core_tsan_incs jx_core INCLUDE_DIRECTORIES)
  if(jx_core_tsan_incs)
    target_include_directories(jx_core_tsan PUBLIC ${jx_core_tsan_incs})
  endif()
  get_target_property(jx_core_tsan_libs jx_core LINK_LIBRARIES)
  if(jx_core_tsan_libs)
    target_link_libraries(jx_core_tsan PUBLIC ${jx_core_tsan_libs})
  endif()
  target_compile_options(jx_core_tsan PRIVATE ${JX_WARNINGS} ${JX_TSAN_FLAGS})
  target_link_options(jx_core_tsan INTERFACE -fsanitize=thread)

  add_executable(os_thread_stress_tsan ${CMAKE_CURRENT_LIST_DIR}/thread_stress_test.cpp)
  target_compile_options(os_thread_stress_tsan PRIVATE ${JX_WARNINGS} ${JX_TSAN_FLAGS})
  target_link_libraries(os_thread_stress_tsan PRIVATE jx_core_tsan GTest::gtest GTest::gtest_main)
  add_test(NAME os.tsan.thread_stress COMMAND os_thread_stress_tsan)
  set_tests_properties(os.tsan.thread_stress PROPERTIES TIMEOUT 300
    ENVIRONMENT "${JX_TEST_ENV};TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endif()
