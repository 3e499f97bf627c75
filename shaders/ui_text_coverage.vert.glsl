#version 460
// Glyphs into the text-shadow atlas, unrotated.
#define UI_COVERAGE
#include "ui_text_vertex.glsl"
