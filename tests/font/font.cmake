# Fonts: the shape and distance-field code, the OpenType reader against stb_truetype and
# crafted files, the glyph cells against stb_truetype's rasteriser, and the runtime fonts with
# their disk cache.
if(TARGET jx_font)
  foreach(t msdf_shape_test otf_reader_test sfnt_face_test msdf_glyph_test)
    jx_add_gtest(font ${CMAKE_CURRENT_SOURCE_DIR}/font/${t}.cpp LIBS jx_font ${JX_SUPPORT_LIB})
  endforeach()
endif()

if(TARGET jx_font_runtime)
  # The runtime's tests record the GPU's texture calls instead of making textures.
  add_library(jx_gpu_texture_record STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/support/gpu_record/gpu_texture_record.cpp)
  target_include_directories(jx_gpu_texture_record PUBLIC ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(jx_gpu_texture_record PRIVATE ${JX_WARNINGS})
  target_link_libraries(jx_gpu_texture_record PUBLIC jx_core)
  foreach(t font_runtime_test font_cache_test font_cook_test)
    jx_add_gtest(font ${CMAKE_CURRENT_SOURCE_DIR}/font/${t}.cpp
      LIBS jx_font_runtime jx_gpu_texture_record ${JX_SUPPORT_LIB})
  endforeach()
  # The font cook's own code, compiled into its test.
  target_sources(font_font_cook_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/jx-cook/cook_font.cpp)
  target_include_directories(font_font_cook_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/jx-cook)
endif()

# On a real device once the GPU layer defines its texture calls (lavapipe, validation on).
if(TARGET jx_font_runtime AND TARGET jx_gpu)
  file(GLOB JX_FONT_GPU_SOURCES ${CMAKE_SOURCE_DIR}/src/engine/gpu/*.cpp)
  set(JX_FONT_GPU_TEXTURES OFF)
  foreach(f ${JX_FONT_GPU_SOURCES})
    file(STRINGS ${f} JX_FONT_GPU_HIT REGEX "^GpuTexture gpu_make_texture\\(")
    if(JX_FONT_GPU_HIT)
      set(JX_FONT_GPU_TEXTURES ON)
    endif()
  endforeach()
  if(JX_FONT_GPU_TEXTURES)
    jx_add_gtest(font ${CMAKE_CURRENT_SOURCE_DIR}/font/font_runtime_gpu_test.cpp
      LIBS jx_font_runtime jx_gpu ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
  endif()
endif()
