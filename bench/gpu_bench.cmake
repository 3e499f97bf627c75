jx_add_bench(gpu_bench LIBS jx_gpu)
jx_add_shaders(gpu_bench FILES ${CMAKE_SOURCE_DIR}/tests/gpu/shaders/tri.vert.glsl
  ${CMAKE_SOURCE_DIR}/tests/gpu/shaders/storage.frag.glsl)
