# The scene's CPU queries and the perf window over the tests' recording fake of the engine calls.
if(TARGET qv_scene_fakes)
  jx_add_bench(scene_bench LIBS qv_scene_fakes qv_present_core jx_render jx_test_support)
endif()
