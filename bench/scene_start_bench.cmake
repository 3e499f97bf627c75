# The scene's start-up bakes and per-frame weather over the tests' recording fake of the
# renderer, with the real mesh builder underneath.
if(TARGET qv_scene_fx_fake)
  jx_add_bench(scene_start_bench LIBS qv_scene_fx_fake qv_present jx_test_support)
endif()
