# The scene's start-up objects, sky and clouds over a recording fake of the renderer calls, with
# the real mesh builder underneath.
if(TARGET qv_present)
  set(start_dir ${CMAKE_CURRENT_SOURCE_DIR}/weather/scene)
  add_library(qv_scene_fx_fake OBJECT ${start_dir}/fakes/fx_fake.cpp)
  target_include_directories(qv_scene_fx_fake PUBLIC ${start_dir} ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(qv_scene_fx_fake PRIVATE ${JX_WARNINGS})
  target_link_libraries(qv_scene_fx_fake PUBLIC qv_present)
  foreach(t startup_test sprites_test sky_clouds_test)
    if(EXISTS ${start_dir}/${t}.cpp)
      jx_add_gtest(scene ${start_dir}/${t}.cpp LIBS qv_scene_fx_fake qv_present ${JX_SUPPORT_LIB})
    endif()
  endforeach()
endif()
