jx_add_bench(asset_tick_bench LIBS jx_assets asset_gpu_stub jx_test_support GTest::gtest)
