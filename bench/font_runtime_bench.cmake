# The texture calls are answered by the tests' recording stand-in: the figures are CPU work.
if(TARGET jx_font_runtime AND TARGET jx_gpu_texture_record)
  jx_add_bench(font_runtime_bench LIBS jx_font_runtime jx_gpu_texture_record)
endif()
