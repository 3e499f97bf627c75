#version 460
// Drop and inner shadows inside clip paths.
#define UI_SHADOW
#define UI_CLIP
#include "ui_quad_body.glsl"
