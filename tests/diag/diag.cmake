# Diagnostics services: one program per module group, a crash-helper child for the capture
# checks. Without the app's build values in the tree, a stand-in provides them.
if(NOT TARGET jx_build_info)
  add_library(jx_build_info STATIC ${CMAKE_CURRENT_SOURCE_DIR}/diag/stub/build_info_stub.cpp)
  target_include_directories(jx_build_info PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/diag/stub ${CMAKE_SOURCE_DIR}/src)
endif()

add_executable(diag_crash_helper ${CMAKE_CURRENT_SOURCE_DIR}/diag/crash_helper.cpp)
target_compile_options(diag_crash_helper PRIVATE ${JX_WARNINGS})
target_link_libraries(diag_crash_helper PRIVATE jx_diag)
set_target_properties(diag_crash_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

foreach(t store header progress telemetry crash_upload report_upload)
  jx_add_gtest(diag ${CMAKE_CURRENT_SOURCE_DIR}/diag/${t}_test.cpp LIBS jx_diag ${JX_SUPPORT_LIB})
endforeach()
jx_add_gtest(diag ${CMAKE_CURRENT_SOURCE_DIR}/diag/capture_test.cpp LIBS jx_diag ${JX_SUPPORT_LIB}
  ENV "JX_DIAG_CRASH_HELPER=${CMAKE_CURRENT_BINARY_DIR}/diag_crash_helper")
add_dependencies(diag_capture_test diag_crash_helper)
