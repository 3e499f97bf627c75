# The county's staged builds and the cell props' per-frame steps over the tests' recording fake
# of the renderer, with the real mesh builder and land underneath.
if(TARGET qv_scene_fx_fake)
  jx_add_bench(scene_build_bench LIBS qv_scene_fx_fake qv_present jx_test_support)
endif()
