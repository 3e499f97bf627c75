# The scene's start-up objects, sky and clouds over a recording fake of the renderer calls, with
# the real mesh builder underneath.
if(TARGET qv_present)
  set(start_dir ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene)
  add_library(qv_scene_fx_fake OBJECT ${start_dir}/fakes/fx_fake.cpp)
  target_include_directories(qv_scene_fx_fake PUBLIC ${start_dir} ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(qv_scene_fx_fake PRIVATE ${JX_WARNINGS})
  target_link_libraries(qv_scene_fx_fake PUBLIC qv_present)
  foreach(t startup_test sprites_test sky_clouds_test water_tint_test effects_test marks_test)
    if(EXISTS ${start_dir}/${t}.cpp)
      jx_add_gtest(scene ${start_dir}/${t}.cpp LIBS qv_scene_fx_fake qv_present ${JX_SUPPORT_LIB})
    endif()
  endforeach()
endif()

# qv-look --scene drawn by the tool as a process and checked by region; checks share two drawn
# runs (the planning view's weather and the scenic view), which a process draws once.
if(TARGET qv-look)
  jx_add_gtest(scene ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene/look_scene_test.cpp ONE_PROCESS
    LIBS ${JX_SUPPORT_LIB}
    ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 "JX_QV_LOOK=$<TARGET_FILE:qv-look>" "JX_LOOK_ROOT=${CMAKE_BINARY_DIR}")
  add_dependencies(scene_look_scene_test qv-look)
endif()
