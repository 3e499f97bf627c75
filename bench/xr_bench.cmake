if(TARGET jx_xr AND TARGET jx_fake_openxr_runtime)
  jx_add_bench(xr_bench LIBS jx_xr)
  add_dependencies(xr_bench jx_fake_openxr_runtime)
  target_compile_definitions(xr_bench PRIVATE
    JX_FAKE_XR_MANIFEST="${CMAKE_BINARY_DIR}/tests/xr/fake_openxr_runtime.json"
    JX_FAKE_XR_RUNTIME="$<TARGET_FILE:jx_fake_openxr_runtime>")
  target_link_libraries(xr_bench PRIVATE dl)
endif()
