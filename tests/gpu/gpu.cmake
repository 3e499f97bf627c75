# GPU layer tests: headless lavapipe with the validation layer (JX_GPU_TEST_ENV, cmake/gpu.cmake).
if(TARGET jx_gpu)
  foreach(name barrier_test buffer_test cache_test device_test draw_test frame_test memory_tracker_test pipeline_test shader_test staged_test state_check_test target_test texture_test xr_target_test)
    jx_add_gtest(gpu ${CMAKE_CURRENT_SOURCE_DIR}/gpu/${name}.cpp
      LIBS jx_gpu ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
  endforeach()
  jx_add_gtest(gpu ${CMAKE_CURRENT_SOURCE_DIR}/gpu/bindless_test.cpp
    LIBS jx_gpu ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} "JX_GPU_VALIDATION=1")
  # The window test runs on its own X server; without xvfb-run it skips (no display).
  find_program(JX_XVFB_RUN xvfb-run)
  find_library(JX_X11_LIB X11 REQUIRED)
  set(JX_GPU_WINDOW_ENV ${JX_GPU_TEST_ENV})
  if(JX_XVFB_RUN)
    list(APPEND JX_GPU_WINDOW_ENV ${JX_XVFB_RUN} -a -s "-screen 0 1024x768x24")
  endif()
  jx_add_gtest(gpu ${CMAKE_CURRENT_SOURCE_DIR}/gpu/window_test.cpp
    LIBS jx_gpu ${JX_SUPPORT_LIB} ${JX_X11_LIB} ENV ${JX_GPU_WINDOW_ENV})
  file(GLOB JX_GPU_TEST_SHADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gpu/shaders/*.glsl)
  foreach(t gpu_shader_test gpu_pipeline_test gpu_cache_test gpu_draw_test gpu_bindless_test gpu_state_check_test gpu_window_test gpu_xr_target_test)
    jx_add_shaders(${t} FILES ${JX_GPU_TEST_SHADERS})
  endforeach()
endif()
