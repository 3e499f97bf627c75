# The real sound output end to end: the tone program plays one second of 440 Hz through SDL's
# disk driver into a raw file, which sox then measures.
add_executable(os_audio_tone ${CMAKE_CURRENT_LIST_DIR}/audio_tone.cpp)
target_compile_options(os_audio_tone PRIVATE ${JX_WARNINGS})
target_link_libraries(os_audio_tone PRIVATE jx_core)
add_test(NAME os.audio.disk_tone
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/audio_tone_check.sh $<TARGET_FILE:os_audio_tone>
          ${CMAKE_CURRENT_BINARY_DIR}/audio_tone.raw)
set_tests_properties(os.audio.disk_tone PROPERTIES TIMEOUT 120 ENVIRONMENT "${JX_TEST_ENV}")
