jx_add_bench(scene_land_bench LIBS qv_present)
