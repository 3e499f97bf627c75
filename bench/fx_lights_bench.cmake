jx_add_bench(fx_lights_bench LIBS jx_render GTest::gtest)
