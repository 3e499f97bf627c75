jx_add_bench(ecs_bench LIBS jx_procgen jx_ecs)
