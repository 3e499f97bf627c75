# XR layer tests against a fake OpenXR runtime of our own: one source, two libraries. The
# runtime is found by the system loader through a manifest the build writes; the stand-in
# replaces the loader itself for what the system loader will not do. GPU cases run in the
# GPU tests' environment (lavapipe, the validation layer).
if(TARGET jx_xr)
  foreach(variant runtime loader)
    add_library(jx_fake_openxr_${variant} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/xr/fake_runtime/fake_openxr.cpp)
    target_include_directories(jx_fake_openxr_${variant} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/xr)
    target_compile_options(jx_fake_openxr_${variant} PRIVATE ${JX_WARNINGS})
    target_link_libraries(jx_fake_openxr_${variant} PRIVATE Threads::Threads vulkan)
    set_target_properties(jx_fake_openxr_${variant} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  endforeach()
  target_compile_definitions(jx_fake_openxr_loader PRIVATE FAKE_XR_LOADER)

  set(JX_FAKE_XR_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/xr/fake_openxr_runtime.json)
  file(GENERATE OUTPUT ${JX_FAKE_XR_MANIFEST} CONTENT
"{
  \"file_format_version\": \"1.0.0\",
  \"runtime\": {
    \"name\": \"jx fake runtime\",
    \"library_path\": \"$<TARGET_FILE:jx_fake_openxr_runtime>\"
  }
}
")
  set(JX_XR_TEST_ENV ${JX_GPU_TEST_ENV} "XR_RUNTIME_JSON=${JX_FAKE_XR_MANIFEST}" "XR_LOADER_DEBUG=none"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/xr/lsan.supp:${JX_LSAN_RUNTIME_OPTIONS}")
  # Through the system loader the fake runs under the Khronos core validation layer where it is
  # installed; the fixture fails a test on the errors it reports.
  list(APPEND JX_XR_TEST_ENV ${JX_XR_LAYER_TEST_ENV})

  foreach(name boot_test graphics_test session_test frame_test input_test sim_test)
    jx_add_gtest(xr ${CMAKE_CURRENT_SOURCE_DIR}/xr/${name}.cpp
      LIBS jx_xr ${JX_SUPPORT_LIB} ENV ${JX_XR_TEST_ENV})
    target_sources(xr_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/xr/xr_fixture.cpp)
    target_include_directories(xr_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/xr)
    add_dependencies(xr_${name} jx_fake_openxr_runtime jx_fake_openxr_loader)
    target_compile_definitions(xr_${name} PRIVATE
      JX_FAKE_XR_RUNTIME="$<TARGET_FILE:jx_fake_openxr_runtime>"
      JX_FAKE_XR_LOADER="$<TARGET_FILE:jx_fake_openxr_loader>"
      JX_FAKE_XR_MANIFEST="${JX_FAKE_XR_MANIFEST}")
    target_sources(xr_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/xr/gpu_xr_stand_in.cpp)
  endforeach()

  # The simulator in a window runs on its own X server; without xvfb-run it skips.
  find_program(JX_XVFB_RUN xvfb-run)
  set(JX_XR_WINDOW_ENV ${JX_XR_TEST_ENV})
  if(JX_XVFB_RUN)
    list(APPEND JX_XR_WINDOW_ENV ${JX_XVFB_RUN} -a -s "-screen 0 1600x900x24")
  endif()
  jx_add_gtest(xr ${CMAKE_CURRENT_SOURCE_DIR}/xr/mirror_test.cpp LIBS jx_xr ${JX_SUPPORT_LIB} ENV ${JX_XR_WINDOW_ENV})
  target_sources(xr_mirror_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/xr/xr_fixture.cpp)
  target_include_directories(xr_mirror_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/xr)
  target_compile_definitions(xr_mirror_test PRIVATE
    JX_FAKE_XR_RUNTIME="$<TARGET_FILE:jx_fake_openxr_runtime>"
    JX_FAKE_XR_LOADER="$<TARGET_FILE:jx_fake_openxr_loader>")
  file(GLOB JX_XR_TEST_SHADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/xr/shaders/*.glsl)
  jx_add_shaders(xr_mirror_test FILES ${JX_XR_TEST_SHADERS})
endif()
