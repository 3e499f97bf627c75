#version 460
#include "standard_fs.glsl"
