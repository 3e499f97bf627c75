# Renderer core tests; the GPU ones run on lavapipe with the validation layer.
if(TARGET jx_render)
  foreach(name camera_test shader_blob_test feature_registry_test record_services_test lighting_block_test
      pass_pipeline_test material_test)
    jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/${name}.cpp
      LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
  endforeach()
  # Synchronization validation counts every view in the bindless table as read by a draw that
  # indexes it, the target being drawn into included: the draw runs with the core checks.
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/standard_draw_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
endif()
if(TARGET jx-cook)
  add_test(NAME render.ShaderBlobs.two_builds_give_identical_bytes
    COMMAND ${CMAKE_COMMAND} -DCOOK=$<TARGET_FILE:jx-cook> -DGLSLC=${JX_GLSLC}
      -DSPIRV_VAL=${JX_SPIRV_VAL} -DSHADERS=${CMAKE_SOURCE_DIR}/shaders
      -DWORK=${CMAKE_BINARY_DIR}/render-reproducible
      -DBUILT=${CMAKE_BINARY_DIR}/src/engine/rendering/renderer_embedded.cpp
      -P ${CMAKE_CURRENT_SOURCE_DIR}/render/scripts/reproducible.cmake)
  add_test(NAME render.ShaderBlobs.an_undeclared_binding_stops_the_build
    COMMAND ${CMAKE_COMMAND} -DCOOK=$<TARGET_FILE:jx-cook> -DGLSLC=${JX_GLSLC}
      -DSPIRV_VAL=${JX_SPIRV_VAL} -DSHADERS=${CMAKE_SOURCE_DIR}/shaders
      -DWORK=${CMAKE_BINARY_DIR}/render-undeclared
      -P ${CMAKE_CURRENT_SOURCE_DIR}/render/scripts/refuses_undeclared.cmake)
endif()
# Textures from texture assets: the asset system with the stand-in for its two GPU calls.
if(TARGET jx_render AND TARGET asset_gpu_stub)
  jx_add_gtest(render ${CMAKE_CURRENT_SOURCE_DIR}/render/material_texture_asset_test.cpp
    LIBS jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
  # As an object: the stub must resolve calls from the asset library linked after it.
  target_sources(render_material_texture_asset_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/asset/gpu_stub.cpp)
endif()
