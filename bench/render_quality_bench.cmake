# The quality controller's step and watch evaluation on scripted samples.
if(TARGET jx_render)
  jx_add_bench(render_quality_bench LIBS jx_render)
  target_sources(render_quality_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/render/render_host_fake.cpp)
endif()
