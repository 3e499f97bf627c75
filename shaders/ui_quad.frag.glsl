#version 460
// Every field: corner shapes, border styles, clip paths and the shadow modes.
#define UI_GENERAL
#define UI_CLIP
#include "ui_quad_body.glsl"
