jx_add_bench(font_msdf_bench LIBS jx_font)
