# The generated scene models: their geometry and bytes on the CPU, and the cooked models loaded,
# uploaded and instantiated on lavapipe.
if(TARGET jx_scene_models)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/models_test.cpp LIBS jx_scene_models ${JX_SUPPORT_LIB})
endif()
if(TARGET jx_render AND TARGET jx_cooked)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/models_gpu_test.cpp
    LIBS jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} "JX_COOKED_DIR=${CMAKE_BINARY_DIR}/cooked")
  add_dependencies(scene_models_gpu_test jx_cooked)
endif()

# qv-look's model sheet end to end, drawn by the tool as a process and checked by region.
if(TARGET qv-look)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/look_models_test.cpp
    LIBS ${JX_SUPPORT_LIB} TIMEOUT 300
    ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 "JX_QV_LOOK=$<TARGET_FILE:qv-look>" "JX_LOOK_ROOT=${CMAKE_BINARY_DIR}")
  add_dependencies(scene_look_models_test qv-look)
endif()

# Cell props and the staged builds over the recording renderer of the scene's start-up tests,
# with the real mesh builder and land underneath.
if(TARGET qv_present)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/crops_test.cpp LIBS qv_scene_fx_fake qv_present ${JX_SUPPORT_LIB})
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/stages_test.cpp LIBS qv_scene_fx_fake qv_present ${JX_SUPPORT_LIB}
    TIMEOUT 300)
endif()
