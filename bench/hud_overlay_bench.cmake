# What floats over the 3D view and the first shift's guide, over the tests' session fakes.
if(TARGET qv_hud_test_support)
  jx_add_bench(hud_overlay_bench LIBS qv_hud_test_support)
endif()
