# The game's content as the build cooked it: the clip bank on the real asset system and the
# audio engine on the fake device, measured with sox.
if(TARGET jx_audio)
  jx_add_gtest(game ${CMAKE_CURRENT_LIST_DIR}/sound_bank_test.cpp
    LIBS jx_audio jx_assets asset_gpu_stub audio_test_device ${JX_SUPPORT_LIB} TIMEOUT 600)
  add_dependencies(game_sound_bank_test jx_cooked)
endif()

# jx-cook's QOA loops and the generated-sources folder, on small fixtures of their own.
if(TARGET jx_audio)
  jx_add_gtest(game ${CMAKE_CURRENT_LIST_DIR}/cooked_loop_test.cpp
    LIBS jx_audio jx_assets asset_gpu_stub ${JX_SUPPORT_LIB}
    ENV "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook")
  add_dependencies(game_cooked_loop_test jx-cook)
endif()
