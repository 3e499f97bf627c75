jx_add_bench(fx_sky_bench LIBS jx_render)
