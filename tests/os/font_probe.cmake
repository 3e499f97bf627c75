# The font probe: prints the face the system fonts give for a family, a weight and a code point.
# The font tests run it and compare its answer with fc-match.
add_executable(os_font_probe ${CMAKE_CURRENT_LIST_DIR}/font_probe.cpp)
target_compile_options(os_font_probe PRIVATE ${JX_WARNINGS})
target_link_libraries(os_font_probe PRIVATE jx_core)
if(TARGET os_font_test)
  target_compile_definitions(os_font_test PRIVATE JX_FONT_PROBE="$<TARGET_FILE:os_font_probe>")
  add_dependencies(os_font_test os_font_probe)
endif()
