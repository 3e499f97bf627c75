#version 460
// Fills, borders and images inside clip paths.
#define UI_CLIP
#include "ui_quad_body.glsl"
