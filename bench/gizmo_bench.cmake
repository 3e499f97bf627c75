jx_add_bench(gizmo_bench LIBS jx_render)
