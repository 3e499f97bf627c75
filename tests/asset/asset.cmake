# The asset system's tests ("asset." prefix). The GPU layer's two calls come from a stub.
add_library(asset_gpu_stub STATIC ${CMAKE_CURRENT_SOURCE_DIR}/asset/gpu_stub.cpp)
target_compile_options(asset_gpu_stub PRIVATE ${JX_WARNINGS})
target_link_libraries(asset_gpu_stub PUBLIC jx_assets)

file(GLOB JX_ASSET_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/asset/*_test.cpp)
foreach(s ${JX_ASSET_TESTS})
  jx_add_gtest(asset ${s} LIBS jx_assets asset_gpu_stub ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook")
endforeach()
add_dependencies(asset_cook_test jx-cook)
