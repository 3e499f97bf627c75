jx_add_bench(procgen_bench LIBS jx_procgen)
target_link_options(procgen_bench PRIVATE "-Wl,--wrap=_Z23renderer_upload_submeshP13RendererStatePK11SubMeshDesc")
