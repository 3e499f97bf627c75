# Text runs on a headless device; the host's window calls come from the UI tests' fake window,
# the asset system's GPU calls from the asset tests' stub.
if(TARGET jx_ui)
  jx_add_bench(ui_text_bench LIBS jx_ui jx_test_support)
  target_sources(ui_text_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/ui/ui_window_fake.cpp
    ${CMAKE_SOURCE_DIR}/tests/asset/gpu_stub.cpp)
  target_include_directories(ui_text_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
