#version 460
// The standard lit shader as one material shader source: the cook compiles it once per stage
// (JX_STAGE_VERTEX, JX_STAGE_FRAGMENT) with the keywords of each variant as defines.
#ifdef JX_STAGE_VERTEX
#include "standard_vs.glsl"
#else
#include "standard_fs.glsl"
#endif
