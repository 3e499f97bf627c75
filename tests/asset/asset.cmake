# The asset system's tests ("asset." prefix).

file(GLOB JX_ASSET_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/asset/*_test.cpp)
foreach(s ${JX_ASSET_TESTS})
  jx_add_gtest(asset ${s} LIBS jx_assets ${JX_ZSTD_LIB} ${JX_SUPPORT_LIB}
    ENV "JX_COOK_TOOL=${JX_COOK_TOOL_DIR}/jx-cook")
endforeach()
add_dependencies(asset_cook_test jx-cook)
