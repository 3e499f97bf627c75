# The cook's mesh encoder and procedural models, shared by jx-cook and the renderer's tests
# (which build in trees without the tools).
include_guard(GLOBAL)
add_library(jx_mesh_cook STATIC
  ${CMAKE_SOURCE_DIR}/tools/jx-cook/mesh_encode.cpp
  ${CMAKE_SOURCE_DIR}/tools/jx-cook/mesh_generate.cpp)
target_include_directories(jx_mesh_cook PUBLIC ${CMAKE_SOURCE_DIR}/tools/jx-cook ${CMAKE_SOURCE_DIR}/src)
target_compile_options(jx_mesh_cook PRIVATE ${JX_WARNINGS})
target_link_libraries(jx_mesh_cook PUBLIC jx_mesh_codec jx_core)

# The scene's generated models, over the mesh builder's CPU half; contraction off so both trees
# cook the same bytes.
add_library(jx_scene_models STATIC ${CMAKE_SOURCE_DIR}/tools/jx-cook/scene_models.cpp)
target_compile_options(jx_scene_models PRIVATE ${JX_WARNINGS} -ffp-contract=off)
target_link_libraries(jx_scene_models PUBLIC jx_mesh_cook jx_mesh_build)
