#version 460
// Painted fills inside clip paths.
#define UI_CLIP
#define UI_PAINT
#include "ui_quad_body.glsl"
