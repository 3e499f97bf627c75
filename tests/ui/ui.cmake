# The UI layer: each program links the layout engine (and, later, the UI system).
file(GLOB JX_UI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*_test.cpp)
foreach(s ${JX_UI_TESTS})
  jx_add_gtest(ui ${s} LIBS jx_ui_layout ${JX_SUPPORT_LIB})
endforeach()
