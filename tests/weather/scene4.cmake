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

# qv-look's model sheet end to end: every cell drawn and reported, the validation layer quiet.
if(TARGET qv-look)
  add_test(NAME scene.QvLook.models_sheet_draws_all_twenty_cells
    COMMAND env ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 $<TARGET_FILE:qv-look> --models --out ${CMAKE_CURRENT_BINARY_DIR}/qv_look_models.png
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(scene.QvLook.models_sheet_draws_all_twenty_cells PROPERTIES TIMEOUT 300
    PASS_REGULAR_EXPRESSION "cell 16 harbour_house box .* cell 20 house_a damaged .*qv-look: models 1280x720")
endif()

# Cell props over the recording renderer of the scene's start-up tests.
if(TARGET qv_present)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/crops_test.cpp LIBS qv_scene_fx_fake qv_present ${JX_SUPPORT_LIB})
endif()
if(TARGET qv_present)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/stages_test.cpp LIBS qv_scene_fx_fake qv_present ${JX_SUPPORT_LIB}
    TIMEOUT 300)
endif()
