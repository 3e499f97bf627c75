# The draw step's recording on lavapipe; the host's calls come from the renderer tests' fake.
if(TARGET jx_render)
  jx_add_bench(render_frame_bench LIBS jx_render)
  target_sources(render_frame_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/render/render_host_fake.cpp)
endif()
