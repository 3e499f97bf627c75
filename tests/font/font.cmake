# Fonts: the shape and distance-field code, the OpenType reader against stb_truetype and
# crafted files, and the glyph cells against stb_truetype's rasteriser.
if(TARGET jx_font)
  foreach(t msdf_shape_test otf_reader_test sfnt_face_test msdf_glyph_test)
    jx_add_gtest(font ${CMAKE_CURRENT_SOURCE_DIR}/font/${t}.cpp LIBS jx_font ${JX_SUPPORT_LIB})
  endforeach()
endif()
