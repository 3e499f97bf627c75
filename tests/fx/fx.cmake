# Render effects: the cascade maths and the static cache without a device; the common frame and
# the shadow feature against a renderer on lavapipe.
if(TARGET jx_render)
  jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/shadow_cascades_test.cpp LIBS jx_render ${JX_SUPPORT_LIB})
  # The stored LTC tables against the fit that made them (the fit comes with the tools).
  if(TARGET jx_ltc_fit)
    jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/ltc_test.cpp LIBS jx_render jx_ltc_fit ${JX_SUPPORT_LIB})
  endif()
  foreach(name fx_common_test shadows_test fx_init_test lights_test decals_test lens_effects_test)
    jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/${name}.cpp
      LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
    # Creation's pieces reach the engine host; the renderer tests' fake stands in.
    target_sources(fx_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
  endforeach()
endif()
