jx_add_bench(gpu_bench LIBS jx_gpu)
