jx_add_bench(asset_tick_bench LIBS jx_assets jx_test_support GTest::gtest)
