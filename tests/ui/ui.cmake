# The UI layer: the layout engine's programs link it alone; the UI system's link jx_ui with a
# fake of the host's window calls, and its buffer program runs on lavapipe.
file(GLOB JX_UI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_layout*_test.cpp)
foreach(s ${JX_UI_TESTS})
  jx_add_gtest(ui ${s} LIBS jx_ui_layout ${JX_SUPPORT_LIB})
endforeach()

if(TARGET jx_ui)
  foreach(name ui_system_test ui_declare_test ui_widgets_test ui_title_bar_test ui_render_test ui_text_test ui_text_passes_test ui_fonts_test ui_paint_test)
    jx_add_gtest(ui ${CMAKE_CURRENT_SOURCE_DIR}/ui/${name}.cpp LIBS jx_ui ${JX_SUPPORT_LIB})
    target_sources(ui_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_window_fake.cpp)
  endforeach()
  # The cooked fallback font the build makes, read by the font tests.
  target_compile_definitions(ui_ui_fonts_test PRIVATE JX_TEST_COOKED_DIR="${CMAKE_BINARY_DIR}/cooked")
  add_dependencies(ui_ui_fonts_test jx_cooked)
  foreach(name ui_buffers_test ui_font_pages_test ui_draw_gpu_test ui_text_gpu_test)
    jx_add_gtest(ui ${CMAKE_CURRENT_SOURCE_DIR}/ui/${name}.cpp
      LIBS jx_ui ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
    target_sources(ui_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_window_fake.cpp)
  endforeach()
  # The UI as the feature of renderers made by renderer_init (the host's registry faked). The
  # renderer's final pass indexes the bindless table: core checks, as for the renderer's frames.
  foreach(name ui_renderer_output_test ui_paint_gpu_test)
    jx_add_gtest(ui ${CMAKE_CURRENT_SOURCE_DIR}/ui/${name}.cpp
      LIBS jx_ui ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV} JX_GPU_VALIDATION=1)
    target_sources(ui_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_window_fake.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_engine_fake.cpp)
  endforeach()
  # Attaching to a renderer links the renderer's frame, which asks for the host's registry.
  target_sources(ui_ui_draw_gpu_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_engine_fake.cpp)
  jx_add_gtest(ui ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_draw_test.cpp LIBS jx_ui ${JX_SUPPORT_LIB})
  target_sources(ui_ui_draw_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui/ui_window_fake.cpp)
endif()
