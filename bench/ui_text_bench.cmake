# Text runs on a headless device; the host's window calls come from the UI tests' fake window.
if(TARGET jx_ui)
  jx_add_bench(ui_text_bench LIBS jx_ui jx_test_support)
  target_sources(ui_text_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/ui/ui_window_fake.cpp)
  target_include_directories(ui_text_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
