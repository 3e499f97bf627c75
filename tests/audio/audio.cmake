# The audio engine's tests: the fakes (an in-memory asset system, a QOA encoder for fixtures
# and the engine on a fake sound device) are shared by every program here but one. The fake
# asset system is linked as objects, so its calls stand in for jx_assets' in those programs.
if(TARGET jx_audio)
  add_library(audio_test_device STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_device.cpp)
  target_compile_options(audio_test_device PRIVATE ${JX_WARNINGS})
  target_include_directories(audio_test_device PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(audio_test_device PUBLIC jx_core)

  add_library(audio_test_fakes OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/fake_assets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qoa_encode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_fixture.cpp)
  target_compile_options(audio_test_fakes PRIVATE ${JX_WARNINGS})
  target_include_directories(audio_test_fakes PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(audio_test_fakes PUBLIC audio_test_device jx_audio jx_core GTest::gtest)

  file(GLOB JX_AUDIO_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  list(FILTER JX_AUDIO_TESTS EXCLUDE REGEX "/cooked_clip_test\\.cpp$")
  foreach(s ${JX_AUDIO_TESTS})
    jx_add_gtest(audio ${s} LIBS audio_test_fakes jx_audio ${JX_SUPPORT_LIB})
  endforeach()

  # A clip cooked by jx-cook, on the real asset system (the GPU layer's calls from the stub).
  jx_add_gtest(audio ${CMAKE_CURRENT_LIST_DIR}/cooked_clip_test.cpp
    LIBS jx_audio jx_assets audio_test_device ${JX_SUPPORT_LIB}
    ENV "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook")
  add_dependencies(audio_cooked_clip_test jx-cook)
endif()

# The whole engine on SDL's disk driver, measured with sox; and with no driver at all.
if(TARGET jx_audio)
  add_executable(audio_play_tone ${CMAKE_CURRENT_LIST_DIR}/play_tone.cpp)
  target_compile_options(audio_play_tone PRIVATE ${JX_WARNINGS})
  target_link_libraries(audio_play_tone PRIVATE audio_test_fakes jx_audio jx_core)
  add_test(NAME audio.disk.play_tone_and_stop
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/play_tone_check.sh $<TARGET_FILE:audio_play_tone>
            ${CMAKE_CURRENT_BINARY_DIR}/audio_play_tone.raw)
  set_tests_properties(audio.disk.play_tone_and_stop PROPERTIES TIMEOUT 120 ENVIRONMENT "${JX_TEST_ENV}")
endif()
