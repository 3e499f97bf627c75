jx_add_bench(material_bench LIBS jx_render GTest::gtest)
