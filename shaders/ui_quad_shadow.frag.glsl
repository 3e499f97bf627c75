#version 460
// Drop and inner shadows.
#define UI_SHADOW
#include "ui_quad_body.glsl"
