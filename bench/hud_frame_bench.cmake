# The HUD frame over the tests' session (fakes for the scene, the audio director and the window).
if(TARGET qv_hud_test_support)
  jx_add_bench(hud_frame_bench LIBS qv_hud_test_support)
endif()
