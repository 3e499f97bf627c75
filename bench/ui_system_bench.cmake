# The UI system's frame costs without a device; the host's window calls come from the UI tests'
# fake window.
if(TARGET jx_ui)
  jx_add_bench(ui_system_bench LIBS jx_ui)
  target_sources(ui_system_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/ui/ui_window_fake.cpp)
endif()
