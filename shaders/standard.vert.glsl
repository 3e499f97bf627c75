#version 460
#include "standard_vs.glsl"
