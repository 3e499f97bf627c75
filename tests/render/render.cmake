# Renderer core tests; the GPU ones run on lavapipe with the validation layer.
if(TARGET jx_render)
  foreach(name camera_test shader_blob_test feature_registry_test record_services_test lighting_block_test
      pass_pipeline_test material_test)
    jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/${name}.cpp
      LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
  endforeach()
  # Synchronization validation counts every view in the bindless table as read by a draw that
  # indexes it, the target being drawn into included: the draw runs with the core checks.
  # The keyword variants are cooked by jx-cook; a tree without the tools skips those cases.
  set(standard_draw_cook)
  if(TARGET jx-cook)
    set(standard_draw_cook "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook" ${JX_COOK_GLSLC_ENV} "JX_SPIRV_VAL=${JX_SPIRV_VAL}")
  endif()
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/standard_draw_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 ${standard_draw_cook})
  if(TARGET jx-cook)
    add_dependencies(render_standard_draw_test jx-cook)
  endif()
endif()
if(TARGET jx-cook)
  # The optimised tree compiles every module afresh, so the build's cached compiles are checked
  # against the compiler's own; the sanitizer tree checks the cook's part of the job, and takes
  # its compiles from the cache.
  set(reproducible_glslc ${JX_GLSLC})
  set(reproducible_env)
  if(JX_SANITIZE)
    set(reproducible_glslc ${JX_GLSLC_CACHED})
    set(reproducible_env ${JX_GLSLC_ENV})
  endif()
  add_test(NAME render.ShaderBlobs.two_builds_give_identical_bytes
    COMMAND ${reproducible_env} ${CMAKE_COMMAND} -DCOOK=$<TARGET_FILE:jx-cook> -DGLSLC=${reproducible_glslc}
      -DSPIRV_VAL=${JX_SPIRV_VAL} -DSHADERS=${CMAKE_SOURCE_DIR}/shaders
      -DWORK=${CMAKE_BINARY_DIR}/render-reproducible
      -DBUILT=${CMAKE_BINARY_DIR}/src/engine/rendering/renderer_embedded.cpp
      -P ${CMAKE_CURRENT_SOURCE_DIR}/render/scripts/reproducible.cmake)
  # The refusal is the cook's own check on the compiled module, so its compiles come from the
  # shader cache, which keys paths under the shaders' folder alike wherever the copy stands: only
  # the modules that read the edited file compile. The reproducibility run above compiles afresh.
  add_test(NAME render.ShaderBlobs.an_undeclared_binding_stops_the_build
    COMMAND ${JX_GLSLC_ENV} ${CMAKE_COMMAND} -DCOOK=$<TARGET_FILE:jx-cook> -DGLSLC=${JX_GLSLC_CACHED}
      -DSPIRV_VAL=${JX_SPIRV_VAL} -DSHADERS=${CMAKE_SOURCE_DIR}/shaders
      -DWORK=${CMAKE_BINARY_DIR}/render-undeclared
      -P ${CMAKE_CURRENT_SOURCE_DIR}/render/scripts/refuses_undeclared.cmake)
endif()

# Geometry pool, compressed submeshes and blendshapes, against the cook's encoder.
if(TARGET jx_render)
  include(${CMAKE_SOURCE_DIR}/tools/jx-cook/mesh_cook.cmake)
  foreach(name mesh_codec_test geometry_test blendshapes_test)
    jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/${name}.cpp
      LIBS jx_mesh_cook jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
  endforeach()
endif()

# A generated model cooked by jx-cook and loaded through the asset system.
if(TARGET jx-cook)
  include(${CMAKE_SOURCE_DIR}/tools/jx-cook/mesh_cook.cmake)
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/cooked_model_test.cpp
    LIBS jx_mesh_cook jx_assets ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook")
  add_dependencies(render_cooked_model_test jx-cook)
endif()

# Textures from texture assets, through the asset system.
if(TARGET jx_render)
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/material_texture_asset_test.cpp
    LIBS jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
endif()

# Uploads, instances, draw templates and the release hooks, with models cooked by jx-cook.
if(TARGET jx_render AND TARGET jx-cook)
  include(${CMAKE_SOURCE_DIR}/tools/jx-cook/mesh_cook.cmake)
  foreach(name model_upload_test instance_test prepare_test)
    jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/${name}.cpp
      LIBS jx_mesh_cook jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
      ENV ${JX_GPU_TEST_ENV} "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook")
    add_dependencies(render_${name} jx-cook)
  endforeach()
endif()

# Renderer creation, the final pass and the colour-grade table, on renderers made by renderer_init.
if(TARGET jx_render)
  foreach(name renderer_init_test final_pass_test grade_table_test)
    jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/${name}.cpp
      LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
    target_sources(render_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
  endforeach()
  target_sources(render_renderer_init_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/effects_fake.cpp)
  target_include_directories(render_grade_table_test PRIVATE ${CMAKE_SOURCE_DIR})
  # The drawn frames index the bindless table: core checks only, as for the standard draw.
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/final_frame_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
  target_sources(render_final_frame_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
  # The frame driver and the draw step (the picture tests index the bindless table: core checks).
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/frame_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
  target_sources(render_frame_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
endif()

# The quality controller and the rperf command with the statistics (the quality frames and the
# rperf effect frames draw the final pass, which indexes the bindless table: core checks).
if(TARGET jx_render)
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/quality_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/rperf_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
  # Sample-count switches draw frames too.
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/sample_count_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
  foreach(name quality_test rperf_test sample_count_test)
    target_sources(render_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
  endforeach()
endif()

# The first picture: render-demo run end to end, its PNG checked by region.
if(TARGET render-demo)
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/render_demo_test.cpp
    LIBS ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 "JX_RENDER_DEMO=$<TARGET_FILE:render-demo>")
  add_dependencies(render_render_demo_test render-demo)
endif()

# Materials from assets cooked by jx-cook (shaders compiled by glslc) in a temp folder.
if(TARGET jx_render AND TARGET jx-cook)
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/material_asset_test.cpp
    LIBS jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook" ${JX_COOK_GLSLC_ENV}
        "JX_SPIRV_VAL=${JX_SPIRV_VAL}")
  add_dependencies(render_material_asset_test jx-cook)
endif()

# Gizmos: queues, shapes and drawing on lavapipe; the primitives are cooked by jx-cook.
if(TARGET jx_render AND TARGET jx-cook)
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/gizmos_test.cpp
    LIBS jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook")
  add_dependencies(render_gizmos_test jx-cook)
endif()

# View passes and instance drawing through a test feature (the captures index the bindless
# table: core checks, as for the other frame tests).
if(TARGET jx_render)
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/view_pass_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
  target_sources(render_view_pass_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
endif()

# The frame's drain of queued cooked submeshes, against the cook's encoder.
if(TARGET jx_render)
  include(${CMAKE_SOURCE_DIR}/tools/jx-cook/mesh_cook.cmake)
  # The frame draws the final pass, which indexes the bindless table: core checks.
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/frame_drain_test.cpp
    LIBS jx_mesh_cook jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
  target_sources(render_frame_drain_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
endif()
