#version 460
// Fills with gradients, paint layers or a blurred backdrop.
#define UI_PAINT
#include "ui_quad_body.glsl"
