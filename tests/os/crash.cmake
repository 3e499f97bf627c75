# Crash capture: a helper program that crashes on demand, a stripped library whose functions
# have no symbols, and the checks that run the helper and read what it left behind.
add_executable(os_crash_helper ${CMAKE_CURRENT_SOURCE_DIR}/os/crash_helper.cpp)
target_compile_options(os_crash_helper PRIVATE ${JX_WARNINGS})
target_link_libraries(os_crash_helper PRIVATE jx_core)
set_target_properties(os_crash_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

add_library(os_crash_nosym SHARED ${CMAKE_CURRENT_SOURCE_DIR}/os/crash_nosym.cpp)
target_compile_options(os_crash_nosym PRIVATE ${JX_WARNINGS} -fvisibility=hidden)
set_target_properties(os_crash_nosym PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_custom_command(TARGET os_crash_nosym POST_BUILD
  COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:os_crash_nosym>)
add_dependencies(os_crash_helper os_crash_nosym)

jx_add_gtest(os ${CMAKE_CURRENT_SOURCE_DIR}/os/crash_check.cpp LIBS jx_core ${JX_SUPPORT_LIB}
  TIMEOUT 60
  ENV "JX_CRASH_HELPER=${CMAKE_CURRENT_BINARY_DIR}/os_crash_helper"
      "JX_CRASH_NOSYM=${CMAKE_CURRENT_BINARY_DIR}/libos_crash_nosym.so")
add_dependencies(os_crash_check os_crash_helper)
add_dependencies(os_crash_test os_crash_nosym)
