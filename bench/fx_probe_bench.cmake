jx_add_bench(fx_probe_bench LIBS jx_render)
target_sources(fx_probe_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/render/render_host_fake.cpp)
