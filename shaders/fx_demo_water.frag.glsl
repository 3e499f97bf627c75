#version 460
#include "fx_demo_water_fs.glsl"
