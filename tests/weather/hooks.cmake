# The game's hooks: switches, requests, the modal capture, the frame's order, the town sync,
# the shutdown and the type table.
if(TARGET qv_app AND TARGET qv_audio_test_fixture)
  jx_add_gtest(game ${CMAKE_CURRENT_SOURCE_DIR}/weather/app/app_test.cpp
    LIBS qv_app qv_audio_test_fixture audio_test_fakes "$<LINK_GROUP:RESCAN,qv_audio,qv_hud>" ${JX_SUPPORT_LIB})
  add_test(NAME game.AppStop.a_scripted_run_saves_no_settings
    COMMAND env ${JX_TEST_ENV} $<TARGET_FILE:app_app_test> --gtest_filter=AppStop.* --no-save)
endif()
