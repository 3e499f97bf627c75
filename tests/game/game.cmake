# The game's content as the build cooked it: the clip bank on the real asset system and the
# audio engine on the fake device, measured with sox.
if(TARGET jx_audio)
  jx_add_gtest(game ${CMAKE_CURRENT_LIST_DIR}/sound_bank_test.cpp
    LIBS jx_audio jx_assets audio_test_device ${JX_SUPPORT_LIB} TIMEOUT 600)
  add_dependencies(game_sound_bank_test jx_cooked)
endif()

# jx-cook's QOA loops and the generated-sources folder, on small fixtures of their own.
if(TARGET jx_audio)
  jx_add_gtest(game ${CMAKE_CURRENT_LIST_DIR}/cooked_loop_test.cpp
    LIBS jx_audio jx_assets ${JX_SUPPORT_LIB}
    ENV "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook")
  add_dependencies(game_cooked_loop_test jx-cook)
endif()

# The generator on five threads writes the very bytes the build's own run wrote.
add_test(NAME game.soundgen.a_second_run_writes_the_same_bytes
  COMMAND bash -c "rm -rf \"$1\" && \"$0\" --out \"$1\" && diff -r \"$1\" \"$2\""
          $<TARGET_FILE:qv-soundgen> ${CMAKE_BINARY_DIR}/test-output/soundgen-again
          ${JX_GENERATED_DIR}/assets/weather/audio)
set_tests_properties(game.soundgen.a_second_run_writes_the_same_bytes PROPERTIES TIMEOUT 120)
