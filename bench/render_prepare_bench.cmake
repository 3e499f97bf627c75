jx_add_bench(render_prepare_bench LIBS jx_render GTest::gtest)
