jx_add_bench(render_final_bench LIBS jx_render)
