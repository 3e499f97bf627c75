jx_add_bench(fx_shadow_bench LIBS jx_render GTest::gtest)
