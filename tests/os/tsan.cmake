# The thread stress test built once more with ThreadSanitizer, as a CTest entry of its own
# (os.tsan.thread_stress). The core library is compiled again instrumented, so races inside
# the platform code are seen, not only races in the test. Sanitizer trees skip it: TSan cannot
# share a process with AddressSanitizer.
if(NOT JX_SANITIZE)
  set(JX_TSAN_FLAGS -fsanitize=thread -fno-sanitize-recover=all)

  # The same sources, definitions, include folders, options and libraries as jx_core, so
  # whatever the dependency files add to the core comes along.
  get_target_property(jx_tsan_sources jx_core SOURCES)
  set(jx_tsan_abs_sources)
  foreach(s ${jx_tsan_sources})
    if(NOT IS_ABSOLUTE ${s})
      set(s ${CMAKE_SOURCE_DIR}/${s})
    endif()
    list(APPEND jx_tsan_abs_sources ${s})
  endforeach()
  add_library(jx_core_tsan STATIC ${jx_tsan_abs_sources})
  foreach(prop COMPILE_DEFINITIONS INCLUDE_DIRECTORIES COMPILE_OPTIONS LINK_LIBRARIES)
    get_target_property(v jx_core ${prop})
    if(v)
      set_property(TARGET jx_core_tsan PROPERTY ${prop} ${v})
    endif()
    get_target_property(v jx_core INTERFACE_${prop})
    if(v)
      set_property(TARGET jx_core_tsan PROPERTY INTERFACE_${prop} ${v})
    endif()
  endforeach()
  target_compile_options(jx_core_tsan PRIVATE ${JX_TSAN_FLAGS})
  target_link_options(jx_core_tsan INTERFACE -fsanitize=thread)

  add_executable(os_thread_stress_tsan ${CMAKE_CURRENT_LIST_DIR}/thread_stress_test.cpp)
  target_compile_options(os_thread_stress_tsan PRIVATE ${JX_WARNINGS} ${JX_TSAN_FLAGS})
  target_link_libraries(os_thread_stress_tsan PRIVATE jx_core_tsan GTest::gtest GTest::gtest_main)
  add_test(NAME os.tsan.thread_stress COMMAND os_thread_stress_tsan)
  set_tests_properties(os.tsan.thread_stress PROPERTIES TIMEOUT 300
    ENVIRONMENT "${JX_TEST_ENV};TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endif()
