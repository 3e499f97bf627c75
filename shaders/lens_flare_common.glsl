// The draw block of the flare quads and the occlusion records they read.
#ifndef LENS_FLARE_COMMON_GLSL
#define LENS_FLARE_COMMON_GLSL
layout(set = 0, binding = 0, std140) uniform _LensFlareDraw
{
    vec4 source_color[8];
    vec4 color_rotation[32];
    vec4 placement[32];    // position, width, height, rim widening
    vec4 shape_terms[32];  // edge offset, falloff power, L, M
    uvec4 shape_flags[32]; // shape, auto rotate
    float view_aspect, pad0, source_count, element_count;
};
struct FlareRecord {
    vec4 visibility;
    vec4 screen;
    vec4 reserved;
};
layout(set = 0, binding = 32, std430) readonly buffer _LensFlareStateRO { FlareRecord records[]; };
#endif
