# The material rows' callbacks live in the renderer: their test links it (no device needed).
if(TARGET jx_render)
  jx_add_gtest(asset ${CMAKE_CURRENT_SOURCE_DIR}/asset/material/material_deps_test.cpp
    LIBS jx_render ${JX_SUPPORT_LIB})
endif()
# The game's cooked content, damaged, through the real load path: needs the cook's output.
if(TARGET jx_render AND TARGET jx_cooked)
  jx_add_gtest(asset ${CMAKE_CURRENT_SOURCE_DIR}/asset/material/cooked_damage_test.cpp
    LIBS jx_render jx_font_runtime jx_assets ${JX_SUPPORT_LIB})
  add_dependencies(material_cooked_damage_test jx_cooked)
endif()
