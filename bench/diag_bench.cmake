jx_add_bench(diag_bench LIBS jx_diag)
