# The floating notes' placing in a frame flooded with clicks, over the tests' session fakes.
if(TARGET qv_hud_test_support)
  jx_add_bench(hud_note_bench LIBS qv_hud_test_support)
endif()
