# Scene land, town, builders and map cells. The recording program compiles the scene's files
# against doubles of the mesh builder and the renderer; the others link the real libraries.
if(TARGET qv_present)
  set(scene2_dir ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene)
  set(scene2_src ${CMAKE_SOURCE_DIR}/src/weather/present)
  jx_add_gtest(scene ${scene2_dir}/land_test.cpp LIBS qv_present ${JX_SUPPORT_LIB})
  jx_add_gtest(scene ${scene2_dir}/geometry_test.cpp LIBS qv_present ${JX_SUPPORT_LIB})
  add_library(qv_scene_recording OBJECT
    ${scene2_dir}/fakes/town_doubles.cpp
    ${scene2_src}/qv_present_land.cpp
    ${scene2_src}/qv_present_town.cpp
    ${scene2_src}/qv_present_builders.cpp
    ${scene2_src}/qv_present_cells.cpp)
  target_include_directories(qv_scene_recording PUBLIC ${CMAKE_SOURCE_DIR}/src ${scene2_dir})
  target_compile_options(qv_scene_recording PRIVATE ${JX_WARNINGS})
  target_link_libraries(qv_scene_recording PUBLIC qv_rules jx_core GTest::gtest)
  foreach(t town_test builders_test cells_test)
    jx_add_gtest(scene ${scene2_dir}/${t}.cpp LIBS qv_scene_recording ${JX_SUPPORT_LIB})
  endforeach()
endif()

# The town on a renderer on lavapipe.
if(TARGET qv_present AND TARGET jx_render)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/town_gpu_test.cpp
    LIBS qv_present jx_render ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
endif()
