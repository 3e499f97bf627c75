jx_add_bench(render_feature_bench LIBS jx_render GTest::gtest)
