# HUD tests: the HUD over the game rules, a device-less UI system and the scene and audio fakes.
if(TARGET qv_hud AND TARGET qv_frame)
  set(hud_dir ${CMAKE_CURRENT_SOURCE_DIR}/weather/hud)
  add_library(qv_hud_test_support OBJECT
    ${hud_dir}/support/hud_session.cpp
    ${hud_dir}/support/shift_play.cpp
    ${hud_dir}/support/front_fixture.cpp
    ${hud_dir}/support/front_session.cpp
    ${hud_dir}/fakes/present_fake.cpp
    ${hud_dir}/fakes/audio_fake.cpp
    ${hud_dir}/fakes/window_fake.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_window_fake.cpp)
  target_include_directories(qv_hud_test_support PUBLIC ${hud_dir} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(qv_hud_test_support PRIVATE ${JX_WARNINGS})
  target_link_libraries(qv_hud_test_support PUBLIC qv_frame qv_hud ${JX_SUPPORT_LIB})
  file(GLOB hud_tests CONFIGURE_DEPENDS ${hud_dir}/*_test.cpp)
  foreach(s ${hud_tests})
    jx_add_gtest(hud ${s} LIBS qv_hud_test_support)
  endforeach()
endif()

# hud-shot's own list of what each guide step names, against the guide's table: no device.
if(TARGET qv_hud AND TARGET hud-shot)
  jx_add_gtest(hud ${CMAKE_CURRENT_SOURCE_DIR}/weather/hud/shot/hud_shot_steps_test.cpp LIBS qv_hud_test_support)
  target_sources(shot_hud_shot_steps_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/hud-shot/hud_shot_steps.cpp)
  target_include_directories(shot_hud_shot_steps_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/hud-shot)
endif()

# hud-shot run as a process on lavapipe (built with the tools). It draws through a renderer whose
# final pass indexes the bindless table: core checks, as for the renderer's frames.
if(TARGET hud-shot)
  jx_add_gtest(hud ${CMAKE_CURRENT_SOURCE_DIR}/weather/hud/shot/hud_shot_test.cpp
    LIBS ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 TIMEOUT 300)
  target_compile_definitions(shot_hud_shot_test PRIVATE HUD_SHOT_EXE="$<TARGET_FILE:hud-shot>")
  add_dependencies(shot_hud_shot_test hud-shot)
endif()
