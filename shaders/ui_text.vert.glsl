#version 460
// Glyphs for the fill, outline and narrow-shadow passes.
#include "ui_text_vertex.glsl"
