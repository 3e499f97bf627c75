# Render effects: the cascade maths and the static cache without a device; the common frame and
# the shadow feature against a renderer on lavapipe.
if(TARGET jx_render)
  jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/shadow_cascades_test.cpp LIBS jx_render ${JX_SUPPORT_LIB})
  # The stored LTC tables against the fit that made them (the fit comes with the tools).
  if(TARGET jx_ltc_fit)
    jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/ltc_test.cpp LIBS jx_render jx_ltc_fit ${JX_SUPPORT_LIB})
  endif()
  jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/fx_effect_maths_test.cpp LIBS jx_render ${JX_SUPPORT_LIB})
  foreach(name fx_common_test shadows_test fx_init_test lights_test decals_test exposure_test lens_effects_test)
    jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/${name}.cpp
      LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
    # Creation's pieces reach the engine host; the renderer tests' fake stands in.
    target_sources(fx_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
  endforeach()
  # The bloom, fog, sky and temporal tests draw whole frames, which index the bindless table: core checks,
  # as for the renderer's own frame tests.
  foreach(name bloom_test fog_test sky_test temporal_test ssr_test gtao_test water_test atmosphere_test clouds_test)
    jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/${name}.cpp
      LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
    target_sources(fx_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
  endforeach()
  # The sky's asset test loads the cook's procedural environment.
  target_sources(fx_sky_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/jx-cook/sky_env_generate.cpp)
  target_include_directories(fx_sky_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/jx-cook)
endif()

# Reflection probes: sizes, picking, faces and the block without a device; the captures draw
# frames on lavapipe (core checks, as for the other frame tests).
if(TARGET jx_render)
  jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/reflection_probes_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
  target_sources(fx_reflection_probes_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
endif()

# The effect scenes of render-demo end to end, their pictures checked by region.
if(TARGET render-demo AND TARGET jx_render)
  jx_add_gtest(fx ${CMAKE_CURRENT_SOURCE_DIR}/fx/effect_pictures_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 "JX_RENDER_DEMO=$<TARGET_FILE:render-demo>")
  add_dependencies(fx_effect_pictures_test render-demo)
endif()
