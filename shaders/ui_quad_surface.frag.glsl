#version 460
// Plain fills, borders and images.
#include "ui_quad_body.glsl"
