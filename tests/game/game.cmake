# The game's content as the build cooked it: the clip bank on the real asset system and the
# audio engine on the fake device, measured with sox.
if(TARGET jx_audio)
  jx_add_gtest(game ${CMAKE_CURRENT_LIST_DIR}/sound_bank_test.cpp
    LIBS jx_audio jx_assets asset_gpu_stub audio_test_device ${JX_SUPPORT_LIB} TIMEOUT 600)
  add_dependencies(game_sound_bank_test jx_cooked)
endif()
