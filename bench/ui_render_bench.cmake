# The UI's deferred walk, content hashes and hash diff without a device.
if(TARGET jx_ui)
  jx_add_bench(ui_render_bench LIBS jx_ui)
  target_sources(ui_render_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/ui/ui_window_fake.cpp)
endif()
