# The audio director on the engine's fake device and the in-memory asset system. The HUD calls
# back into the director, so the two libraries link as one group.
if(TARGET qv_audio AND TARGET audio_test_fakes)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/weather/audio)
  # The HUD's scene and window calls come from its fakes; the director is the real one.
  add_library(qv_audio_test_fixture OBJECT ${dir}/director_fixture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/weather/hud/fakes/present_fake.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/weather/hud/fakes/window_fake.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_window_fake.cpp)
  target_include_directories(qv_audio_test_fixture PUBLIC ${dir} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/weather/hud)
  target_compile_options(qv_audio_test_fixture PRIVATE ${JX_WARNINGS})
  target_link_libraries(qv_audio_test_fixture PUBLIC audio_test_fakes qv_audio GTest::gtest)
  jx_add_gtest(game ${dir}/director_test.cpp
    LIBS qv_audio_test_fixture audio_test_fakes "$<LINK_GROUP:RESCAN,qv_audio,qv_hud>" ${JX_SUPPORT_LIB})
  # The HUD session without its audio fake, for the slider rows.
  add_library(qv_audio_test_session OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/weather/hud/support/hud_session.cpp)
  target_include_directories(qv_audio_test_session PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/weather/hud ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(qv_audio_test_session PRIVATE ${JX_WARNINGS})
  target_link_libraries(qv_audio_test_session PUBLIC qv_frame qv_hud ${JX_SUPPORT_LIB})
  jx_add_gtest(game ${dir}/director_slider_test.cpp
    LIBS qv_audio_test_session qv_audio_test_fixture audio_test_fakes "$<LINK_GROUP:RESCAN,qv_audio,qv_hud>"
         ${JX_SUPPORT_LIB})
  add_test(NAME game.DirectorTest.scripted_run_writes_nothing
    COMMAND env ${JX_TEST_ENV} $<TARGET_FILE:audio_director_test>
            --gtest_filter=DirectorTest.a_scripted_run_never_writes_the_settings --no-save)
  jx_add_gtest(game ${dir}/director_shift_test.cpp
    LIBS qv_audio_test_fixture audio_test_fakes "$<LINK_GROUP:RESCAN,qv_audio,qv_hud>" ${JX_SUPPORT_LIB}
    ENV "JX_SOUND_DIR=${JX_GENERATED_DIR}/assets/weather/audio")
  add_dependencies(audio_director_shift_test qv_sounds)

  # The slider rows drawn by hud-shot (built with the tools; core checks, as for its own test).
  if(TARGET hud-shot)
    jx_add_gtest(game ${dir}/director_shot_test.cpp LIBS ${JX_SUPPORT_LIB}
      ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1 TIMEOUT 300)
    target_compile_definitions(audio_director_shot_test PRIVATE HUD_SHOT_EXE="$<TARGET_FILE:hud-shot>")
    add_dependencies(audio_director_shot_test hud-shot)
  endif()
endif()
