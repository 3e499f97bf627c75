# The guide's share of a running frame over the tests' session fakes.
if(TARGET qv_hud_test_support)
  jx_add_bench(hud_coach_bench LIBS qv_hud_test_support)
endif()
