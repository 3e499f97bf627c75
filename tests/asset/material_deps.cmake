# The material rows' callbacks live in the renderer: their test links it (no device needed).
if(TARGET jx_render)
  jx_add_gtest(asset ${CMAKE_CURRENT_SOURCE_DIR}/asset/material/material_deps_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB})
endif()
