# The director's own frame work on the fake asset system with the output off (no mixing), the HUD
# fakes standing in for the scene and the window.
if(TARGET qv_audio_test_fixture)
  jx_add_bench(audio_director_bench LIBS qv_audio_test_fixture audio_test_fakes jx_test_support "$<LINK_GROUP:RESCAN,qv_audio,qv_hud>")
endif()
