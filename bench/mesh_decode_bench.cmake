include(${CMAKE_SOURCE_DIR}/tools/jx-cook/mesh_cook.cmake)
jx_add_bench(mesh_decode_bench LIBS jx_mesh_cook jx_render)
