# Leak detection in the sanitizer tree, in the environment every test runs with: a leak planted
# on purpose beside a thread-local block of a dlopen'ed library laid out as the one that once
# killed the exit leak check (see JX_LSAN_RUNTIME_OPTIONS). The check must name the planted
# block and must not die.
if(JX_SANITIZE MATCHES "address")
  add_library(os_lsan_probe_tls MODULE ${CMAKE_CURRENT_LIST_DIR}/lsan_probe_tls.cpp)
  target_compile_options(os_lsan_probe_tls PRIVATE ${JX_WARNINGS})
  add_executable(os_lsan_probe ${CMAKE_CURRENT_LIST_DIR}/lsan_probe.cpp)
  target_compile_options(os_lsan_probe PRIVATE ${JX_WARNINGS})
  target_link_libraries(os_lsan_probe PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(os_lsan_probe os_lsan_probe_tls)
  add_test(NAME os.lsan.planted_leak_is_found
    COMMAND env ${JX_TEST_ENV} $<TARGET_FILE:os_lsan_probe> $<TARGET_FILE:os_lsan_probe_tls>)
  set_tests_properties(os.lsan.planted_leak_is_found PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "Direct leak of 4321 byte"
    FAIL_REGULAR_EXPRESSION "LeakSanitizer has encountered a fatal error;lsan_probe: no thread-local block")
endif()
