jx_add_bench(asset_bench LIBS jx_assets jx_test_support GTest::gtest)
