jx_add_bench(fx_post_bench LIBS jx_render GTest::gtest)
