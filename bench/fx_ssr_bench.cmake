jx_add_bench(fx_ssr_bench LIBS jx_render GTest::gtest)
