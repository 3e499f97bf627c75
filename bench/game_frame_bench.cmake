# The game hooks' own frame work; the HUD's scene and window calls come from its tests' fakes.
if(TARGET qv_app AND TARGET jx_host AND TARGET qv_audio_test_fixture)
  jx_add_bench(game_frame_bench LIBS qv_app "$<LINK_GROUP:RESCAN,qv_audio,qv_hud>" jx_host)
  target_sources(game_frame_bench PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/weather/hud/fakes/present_fake.cpp
    ${CMAKE_SOURCE_DIR}/tests/weather/hud/fakes/window_fake.cpp
    ${CMAKE_SOURCE_DIR}/tests/ui/ui_window_fake.cpp)
  target_include_directories(game_frame_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/weather/hud)
endif()
