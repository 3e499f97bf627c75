jx_add_bench(procgen_bench LIBS jx_procgen)
