jx_add_bench(font_worst_bench LIBS jx_font jx_test_support GTest::gtest)
