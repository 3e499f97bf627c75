# Scene presentation tests: the scene's CPU code over a recording fake of the engine calls.
if(TARGET qv_present_core)
  set(scene_dir ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene)
  add_library(qv_scene_fakes OBJECT ${scene_dir}/fakes/scene_fake.cpp ${scene_dir}/fakes/scene_steps_fake.cpp)
  target_include_directories(qv_scene_fakes PUBLIC ${scene_dir})
  target_compile_options(qv_scene_fakes PRIVATE ${JX_WARNINGS})
  target_link_libraries(qv_scene_fakes PUBLIC qv_present_core)
  file(GLOB scene_tests CONFIGURE_DEPENDS ${scene_dir}/scene_*_test.cpp)
  list(FILTER scene_tests EXCLUDE REGEX "/scene_materials_test\\.cpp$")
  foreach(s ${scene_tests})
    jx_add_gtest(scene ${s} LIBS qv_scene_fakes qv_present_core jx_render ${JX_SUPPORT_LIB})
  endforeach()
endif()

# Scene content: the cooked scene materials loaded from the tree's cooked/ folder on lavapipe.
if(TARGET jx_render AND TARGET jx_cooked)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/scene_materials_test.cpp
    LIBS jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} "JX_COOKED_DIR=${CMAKE_BINARY_DIR}/cooked")
  add_dependencies(scene_scene_materials_test jx_cooked)
endif()

# qv-look's material sheet, drawn by the tool as a process and checked by region.
if(TARGET qv-look)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/look_sheet_test.cpp
    LIBS ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 "JX_QV_LOOK=$<TARGET_FILE:qv-look>" "JX_LOOK_ROOT=${CMAKE_BINARY_DIR}")
  add_dependencies(scene_look_sheet_test qv-look)
endif()

# The county's shading on the game's own renderer with the cooked scene materials: the sun's
# shadow on the county's materials and the flood's water, drawn small on lavapipe.
if(TARGET qv_present AND TARGET jx_cooked)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/shading_gpu_test.cpp
    LIBS "$<LINK_GROUP:RESCAN,qv_present,qv_present_core>" jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 "JX_COOKED_DIR=${CMAKE_BINARY_DIR}/cooked")
  target_sources(scene_shading_gpu_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
  add_dependencies(scene_shading_gpu_test jx_cooked)
endif()

# A scene material crafted as another type, through the game's load and start-up on lavapipe.
if(TARGET qv_present AND TARGET jx_cooked)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/crafted_material_gpu_test.cpp
    LIBS "$<LINK_GROUP:RESCAN,qv_present,qv_present_core>" jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} "JX_COOKED_DIR=${CMAKE_BINARY_DIR}/cooked")
  target_sources(scene_crafted_material_gpu_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
  add_dependencies(scene_crafted_material_gpu_test jx_cooked)
endif()

# Scene models crafted to take more room than they may, through the game's load, upload,
# placement and town build on lavapipe.
if(TARGET qv_present AND TARGET jx_cooked)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/crafted_models_gpu_test.cpp
    LIBS "$<LINK_GROUP:RESCAN,qv_present,qv_present_core>" jx_render ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 "JX_COOKED_DIR=${CMAKE_BINARY_DIR}/cooked")
  target_sources(scene_crafted_models_gpu_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/render/render_host_fake.cpp)
  add_dependencies(scene_crafted_models_gpu_test jx_cooked)
endif()
