jx_add_bench(fx_temporal_bench LIBS jx_render)
